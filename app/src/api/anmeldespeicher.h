#pragma once
// The credential store as the login record uses it: one entry per service and user name, holding a
// text. Windows: a generic credential with target "user.service"; Linux: a Secret Service item with
// the attributes service and user.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace api::speicher {

inline constexpr const char* dienst = "NimboDrive";
inline constexpr const char* dienst_alt = "Nimbo Drive";
inline constexpr const char* benutzer = "geraet";
// The Credential Manager holds at most 2,560 bytes of secret: 1,280 UTF-16 code units. Linux keeps
// the same limit so that a record stored there would fit on Windows too.
inline constexpr std::size_t blob_grenze = 2560;

class Eintrag {
 public:
  // Fails only when the names break the store's limits.
  static tl::expected<Eintrag, std::string> oeffnen(const std::string& dienst, const std::string& benutzer);

  // Creates or replaces the entry; the error is the store's description.
  tl::expected<void, std::string> schreiben(const std::string& text) const;
  // Fails for a missing entry, an unreadable secret or a system error.
  tl::expected<std::string, std::string> lesen() const;
  tl::expected<void, std::string> loeschen() const;

  // "user.service", the Credential Manager's target name.
  std::string ziel() const { return benutzer_ + "." + dienst_; }

 private:
  Eintrag(std::string d, std::string b) : dienst_(std::move(d)), benutzer_(std::move(b)) {}
  std::string dienst_;
  std::string benutzer_;
};

// The description of a text too long for the store, or none when it fits.
std::optional<std::string> zu_lang(const std::string& text);

// The description of a failed CredWriteW.
std::string windows_beschreibung(unsigned long code);

// UTF-8 to UTF-16 little-endian bytes (an invalid sequence becomes U+FFFD) and back; the way back
// refuses an odd byte count and an unpaired surrogate.
std::string utf16le(std::string_view utf8);
std::optional<std::string> aus_utf16le(std::string_view bytes);

}  // namespace api::speicher
