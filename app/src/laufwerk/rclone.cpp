// The mount process: command line, environment, remote control and stop; the platform layer creates
// and ends the child.

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <system_error>
#include <thread>

#include "basis/base64.h"
#include "basis/protokoll.h"
#include "bau_einstellungen.h"
#include "laufwerk/intern.h"
#include "laufwerk/laufwerk.h"
#include "netz/netz.h"
#include "system/system.h"

namespace laufwerk {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Decimal, not MiB: a file of exactly this size stays.
constexpr std::uintmax_t kLogGrenze = 5'000'000;
// rclone's own default remote-control port, used when the system hands out none.
constexpr std::uint16_t kErsatzPort = 53682;
constexpr const char* kRcBenutzer = "nimbodrive";
constexpr auto kRcZeitlimit = 3s;
// About ten seconds for the child to unmount and end after "core/quit".
constexpr int kStopAbfragen = 40;
constexpr auto kStopPause = 250ms;
// Answers of the remote control are small; more is not read.
constexpr std::size_t kRcAntwortGrenze = 1 << 20;

}  // namespace

std::string exit_status_text(std::uint32_t code) {
  if (code & 0x80000000u) return fmt::format("exit code: 0x{:x}", code);
  return fmt::format("exit code: {}", code);
}

tl::expected<void, std::string> umgebung_pruefen(
    const std::vector<std::pair<std::string, std::string>>& umgebung) {
  // The block joins name=value entries with NULs: a NUL inside would end the entry and begin another,
  // so the sign-in answer could set any variable of the companion.
  for (const auto& [name, wert] : umgebung) {
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos)
      return tl::unexpected(std::string("Ungültiger Name einer Umgebungsvariable."));
    if (wert.find('\0') != std::string::npos)
      return tl::unexpected(fmt::format("Die Umgebungsvariable {} enthält ein unzulässiges Zeichen.", name));
  }
  return {};
}

bool remote_einstellung(std::string_view name) {
  const auto beginnt_mit = [&](std::string_view praefix) {
    return name.size() >= praefix.size() &&
           std::equal(praefix.begin(), praefix.end(), name.begin(),
                      [](char p, char n) { return p == std::toupper(static_cast<unsigned char>(n)); });
  };
  return beginnt_mit("RCLONE_WEBDAV_") || beginnt_mit("RCLONE_CONFIG_NIMBODRIVE_");
}

std::vector<std::string> rclone_argumente(const Pfade& pfade, const std::string& einhaengepunkt,
                                          std::uint16_t rc_port) {
  return {"mount",
          "nimbodrive:",
          einhaengepunkt,
          "--network-mode",
          "--volname",
          "\\\\nbm\\Nimbo Drive",
          "--vfs-cache-mode",
          "full",
          "--vfs-cache-max-size",
          "20G",
          "--vfs-cache-max-age",
          "72h",
          "--dir-cache-time",
          "30s",
          "--no-console",
          "--log-level",
          "NOTICE",
          "--cache-dir",
          pfad_text(pfade.cache_ordner),
          "--log-file",
          pfad_text(pfade.log_datei),
          "--config",
          pfad_text(pfade.konfig_datei),
          "--rc",
          "--rc-addr",
          fmt::format("127.0.0.1:{}", rc_port)};
}

std::vector<std::pair<std::string, std::string>> rclone_umgebung(const std::string& webdav_host,
                                                                 const api::Anmeldung& anmeldung,
                                                                 const std::string& rc_passwort) {
  return {{"RCLONE_CONFIG_NIMBODRIVE_TYPE", "webdav"},
          {"RCLONE_CONFIG_NIMBODRIVE_URL", "https://" + webdav_host + "/tekta/"},
          {"RCLONE_CONFIG_NIMBODRIVE_VENDOR", "other"},
          {"RCLONE_CONFIG_NIMBODRIVE_USER", anmeldung.benutzer},
          {"RCLONE_CONFIG_NIMBODRIVE_PASS", verschleiern(anmeldung.token)},
          {"RCLONE_RC_USER", kRcBenutzer},
          {"RCLONE_RC_PASS", rc_passwort}};
}

tl::expected<RcloneProzess, std::string> rclone_starten(const Pfade& pfade, const api::Anmeldung& anmeldung,
                                                        char buchstabe, std::optional<Job> job) {
  return rclone_starten_bei(bau::webdav_host, pfade, anmeldung, buchstabe, job);
}

tl::expected<RcloneProzess, std::string> rclone_starten_bei(const std::string& webdav_host,
                                                            const Pfade& pfade,
                                                            const api::Anmeldung& anmeldung, char buchstabe,
                                                            std::optional<Job> job) {
  std::error_code fehler;
  const auto status = fs::status(pfade.rclone_exe, fehler);
  if (fehler || !fs::exists(status)) return tl::unexpected("rclone fehlt: " + pfad_text(pfade.rclone_exe));

  fs::create_directories(pfade.cache_ordner,
                         fehler);  // errors ignored: rclone makes it itself or fails loudly

  const auto groesse = fs::file_size(pfade.log_datei, fehler);
  if (!fehler && groesse > kLogGrenze) fs::remove(pfade.log_datei, fehler);

  std::string passwort = zufalls_passwort();
  const auto umgebung = rclone_umgebung(webdav_host, anmeldung, passwort);
  if (auto geprueft = umgebung_pruefen(umgebung); !geprueft)
    return tl::unexpected("rclone startet nicht: " + geprueft.error());
  // Unsent work of the account's earlier folders first, so that the check sees it where the child
  // reads it; while the rules rest, the check looks at every folder as before.
  auto ordner = remote_ordner(umgebung);
  const bool geordnet = cache_ordnen(pfade, ordner, {webdav_host, anmeldung.benutzer});
  // Before the child reads the cache: notes a kill damaged would make it drop or overwrite unsent data.
  cache_pruefen(webdav_host, pfade, anmeldung, geordnet ? ordner : std::string());

  const std::uint16_t port = freier_rc_port().value_or(kErsatzPort);

  const auto punkt = pfad_text(nimbo::system::einhaengepunkt(buchstabe));
  auto kind = kind_starten(pfade.rclone_exe, rclone_argumente(pfade, punkt, port), umgebung, job, punkt);
  if (!kind) return tl::unexpected("rclone startet nicht: " + kind.error());

  RcloneProzess prozess;
  prozess.remote_ordner = std::move(ordner);
  prozess.kind = std::move(*kind);
  prozess.gestartet = std::chrono::steady_clock::now();
  prozess.rc_passwort = std::move(passwort);
  prozess.buchstabe = buchstabe;
  prozess.rc_port = port;
  prozess.gemeldet = false;
  protokoll::ziel(protokoll::laufwerk)
      ->info("[laufwerk] rclone gestartet (pid {}, {}:)", kind_pid(prozess.kind), buchstabe);
  return prozess;
}

std::optional<nlohmann::json> rc_aufruf(const RcloneProzess& prozess, const std::string& methode) {
  netz::Anfrage anfrage;
  anfrage.methode = netz::Methode::post;
  anfrage.url = fmt::format("http://127.0.0.1:{}/{}", prozess.rc_port, methode);
  anfrage.kopfzeilen = {
      {"Authorization", "Basic " + basis::base64(std::string(kRcBenutzer) + ":" + prozess.rc_passwort)},
      {"Content-Type", "application/json"}};
  anfrage.koerper = "{}";
  anfrage.zeitlimit = std::chrono::duration_cast<std::chrono::milliseconds>(kRcZeitlimit);
  anfrage.verbindungs_zeitlimit = std::chrono::duration_cast<std::chrono::milliseconds>(kRcZeitlimit);
  anfrage.weiterleitungen = 0;
  anfrage.koerper_grenze = kRcAntwortGrenze;
  const auto antwort = prozess.rc_sitzung ? prozess.rc_sitzung->senden(anfrage) : netz::senden(anfrage);
  // A redirect comes back as an answer (none is followed): only a 2xx carries the call's result.
  if (!antwort || antwort->status < 200 || antwort->status >= 300 || antwort->abgeschnitten)
    return std::nullopt;
  auto wert = nlohmann::json::parse(antwort->koerper, nullptr, false);
  if (wert.is_discarded()) return std::nullopt;
  return wert;
}

void rclone_stoppen(RcloneProzess& prozess) {
  auto log = protokoll::ziel(protokoll::laufwerk);
  rc_aufruf(prozess, "core/quit");
  for (int i = 0; i < kStopAbfragen; ++i) {
    if (kind_beendet(prozess.kind)) {
      log->info("[laufwerk] rclone beendet");
      nimbo::system::explorer_benachrichtigen(prozess.buchstabe, false);
      return;
    }
    std::this_thread::sleep_for(kStopPause);
  }
  kind_toeten(prozess.kind);
  nimbo::system::explorer_benachrichtigen(prozess.buchstabe, false);
  log->warn("[laufwerk] rclone hart beendet");
}

std::optional<std::string> rclone_beendet(RcloneProzess& prozess) { return kind_beendet(prozess.kind); }

unsigned long rclone_pid(const RcloneProzess& prozess) { return kind_pid(prozess.kind); }

}  // namespace laufwerk
