// The Windows Credential Manager: a generic credential per target "user.service".

#include <windows.h>

#include "basis/utf16_windows.h"
// after windows.h
#include <wincred.h>

#include <memory>

#include "api/anmeldespeicher.h"
#include "bau_einstellungen.h"

namespace api::speicher {

namespace {

using utf16::breit;

// Returns CredReadW's buffer to CredFree on every return from lesen.
struct CredFreigeben {
  void operator()(CREDENTIALW* c) const { CredFree(c); }
};

// The Credential Manager's own limits on the names.
constexpr std::size_t max_benutzer_bytes = 513;
constexpr std::size_t max_ziel_bytes = 32767;

// Never read back; only says who wrote the entry.
const std::string kommentar = std::string("Nimbo Drive ") + bau::version;

}  // namespace

// Limits are compared in UTF-8 bytes. An empty benutzer is allowed, but an empty dienst is not;
// for example, "geraet" with a 10-byte service gives a 17-byte target.
tl::expected<Eintrag, std::string> Eintrag::oeffnen(const std::string& d, const std::string& b) {
  const std::string ziel = b + "." + d;
  if (b.size() > max_benutzer_bytes || d.empty() || ziel.size() > max_ziel_bytes)
    return tl::unexpected(std::string("Name außerhalb der Grenzen der Anmeldeverwaltung"));
  return Eintrag(d, b);
}

tl::expected<void, std::string> Eintrag::schreiben(const std::string& text) const {
  if (auto zu_gross = zu_lang(text)) return tl::unexpected(*zu_gross);
  // Stored as UTF-16LE because lesen decodes it with aus_utf16le; the two encodings must stay in
  // step.
  std::string blob = utf16le(text);
  std::wstring ziel_w = breit(ziel());
  std::wstring benutzer_w = breit(benutzer_);
  std::wstring kommentar_w = utf16::breit(kommentar);
  // Zero-initialised, so every field not set below stays empty.
  CREDENTIALW c{};
  c.Flags = 0;
  c.Type = CRED_TYPE_GENERIC;
  c.TargetName = ziel_w.data();
  c.Comment = kommentar_w.data();
  c.CredentialBlobSize = static_cast<DWORD>(blob.size());
  // An empty text is written as a null blob of size zero.
  c.CredentialBlob = blob.empty() ? nullptr : reinterpret_cast<BYTE*>(blob.data());
  // Keeps the credential beyond the logon session and lets it roam with the user profile.
  c.Persist = CRED_PERSIST_ENTERPRISE;
  c.AttributeCount = 0;
  c.Attributes = nullptr;
  c.TargetAlias = nullptr;
  c.UserName = benutzer_w.data();
  // c only points into the strings and blob above, so they must outlive this call.
  if (!CredWriteW(&c, 0)) return tl::unexpected(windows_beschreibung(GetLastError()));
  return {};
}

tl::expected<std::string, std::string> Eintrag::lesen() const {
  CREDENTIALW* roh = nullptr;
  if (!CredReadW(breit(ziel()).c_str(), CRED_TYPE_GENERIC, 0, &roh))
    return tl::unexpected(windows_beschreibung(GetLastError()));
  std::unique_ptr<CREDENTIALW, CredFreigeben> c(roh);
  // An odd byte count or an unpaired surrogate in the blob fails the decode below.
  const std::string_view bytes(reinterpret_cast<const char*>(c->CredentialBlob), c->CredentialBlobSize);
  auto text = aus_utf16le(bytes);
  if (!text) return tl::unexpected(std::string("Geheimnis ist kein UTF-16"));
  return *text;
}

tl::expected<void, std::string> Eintrag::loeschen() const {
  // Failures, a missing entry included, are described in the same way as a failed write.
  if (!CredDeleteW(breit(ziel()).c_str(), CRED_TYPE_GENERIC, 0))
    return tl::unexpected(windows_beschreibung(GetLastError()));
  return {};
}

}  // namespace api::speicher
