#pragma once
// The device-registration service client (sign in, device check, sign out) and the WebDAV folder
// check. Every call makes its own HTTP client and holds its caller for at most the time limit.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <variant>

#include "api/anmeldung.h"
#include "bau_einstellungen.h"

namespace api {

inline const std::string user_agent = std::string("Nimbo-Drive/") + bau::version;
// One limit for the whole request: connecting, sending and the answer with its body.
inline constexpr std::chrono::seconds zeitlimit{20};
inline constexpr const char* dienst_pfad = "/api/drive_geraet.php";

struct Angemeldet {
  Anmeldung anmeldung;
};
// The service's company list exactly as received; the page reads it.
struct Auswahl {
  nlohmann::json auswahl;
};
using AnmeldeErgebnis = std::variant<Angemeldet, Auswahl>;

enum class Pruefergebnis { Gueltig, Abgemeldet, Unklar };

// (status, answer as JSON; null when the body is empty, not JSON or incomplete), or the German
// sentence when no HTTP answer came.
tl::expected<std::pair<std::uint16_t, nlohmann::json>, std::string> api_post(const nlohmann::json& koerper);
tl::expected<AnmeldeErgebnis, std::string> api_anmelden(const std::string& login, const std::string& passwort,
                                                        const std::optional<std::string>& firma);
Pruefergebnis geraet_pruefen(const Anmeldung& anmeldung);
void api_abmelden(const Anmeldung& anmeldung);

// True when the share's root shows no entries (or does not exist); false on entries or any failure.
bool ordner_leer(const Anmeldung& anmeldung);

// The same calls aimed at a given service base address / share root address (tests use local servers).
tl::expected<std::pair<std::uint16_t, nlohmann::json>, std::string> api_post_an(
    const std::string& basis, const nlohmann::json& koerper);
tl::expected<AnmeldeErgebnis, std::string> api_anmelden_an(const std::string& basis, const std::string& login,
                                                           const std::string& passwort,
                                                           const std::optional<std::string>& firma);
Pruefergebnis geraet_pruefen_an(const std::string& basis, const Anmeldung& anmeldung);
void api_abmelden_an(const std::string& basis, const Anmeldung& anmeldung);
bool ordner_leer_an(const std::string& adresse, const Anmeldung& anmeldung);

// One path on the share as a PROPFIND (Depth 0) sees it: absent (404), present with what its answer
// names, or unclear (no answer, any other status, an answer that cannot be read).
struct DateiStand {
  enum class Art { fehlt, vorhanden, unklar };
  Art art = Art::unklar;
  bool ordner = false;
  std::optional<std::uint64_t> groesse;
  // Seconds since 1970 (UTC), from getlastmodified.
  std::optional<std::int64_t> geaendert;
  // Why it is unclear, for the log.
  std::string grund;
};
// `adresse` is the file's full URL, its path already percent-encoded; `zeitlimit_gesamt` bounds the
// request (the share's own 20 s at most).
DateiStand datei_stand_an(const std::string& adresse, const Anmeldung& anmeldung,
                          std::chrono::milliseconds zeitlimit_gesamt);
// The properties of a 207 answer's body; unclear when it holds no response element.
DateiStand datei_stand_lesen(std::string_view koerper);

// The device name sent at sign-in: COMPUTERNAME (on Linux the host name when that is unset), and
// "Windows-PC" when there is none or it is not valid Unicode.
std::string geraetename();

}  // namespace api
