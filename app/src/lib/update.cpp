/*
 * Self-update. UpdaterBuilder gathers endpoints, public key, running version, arguments, platform
 * keys, temp folder and installer start from the application context, and bauen validates them
 * into an Updater. pruefen tries the endpoints in order until one answers with a 2xx status, then
 * parses the manifest, compares versions and picks a package. herunterladen_und_installieren
 * downloads the whole package into memory under a size cap, verifies the minisign signature and
 * the signed version, saves the file, runs the before-exit hook and starts the installer.
 * update_runde chains the two, and update_schleife repeats it on a clock, skipping passes while
 * uploads are pending.
 */
#include "lib/update.h"

#include <fmt/format.h>

#include "basis/befehlszeile.h"
#include "basis/pfad.h"
#include "basis/protokoll.h"
#include "lib/start.h"
#include "lib/update_minisign.h"
#include "lib/update_paket.h"
#include "netz/netz.h"

namespace nimbo {

namespace {

// A manifest is a few hundred bytes; a package a few ten MB. Larger answers are refused, not buffered.
constexpr std::size_t manifest_grenze = 1024 * 1024;
// 512 MiB. The error text in herunterladen_und_installieren divides by 1024*1024 to print this in
// MiB.
constexpr std::size_t paket_grenze = 512 * 1024 * 1024;

std::string user_agent(const std::string& version) { return "nimbo-drive-updater/" + version; }

// Only 2xx counts. pruefen tests 204 before calling this, so 204 means "no update" rather than an
// empty body to parse.
bool erfolg(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::string argument_quoten(const std::string& a) {
  // NSIS reads a bare argument holding a slash as one of its own switches.
  return basis::windows_argument(a, "/");
}

// Flag order: mode switch (/P or /S), /UPDATE, /R for passiv and still only, then /ARGS followed
// by each quoted argument. Example: einfach with no arguments gives "/UPDATE /ARGS".
std::string setup_parameter(Installationsmodus modus, const std::vector<std::string>& argumente) {
  std::vector<std::string> teile;
  if (modus == Installationsmodus::passiv) teile.emplace_back("/P");
  if (modus == Installationsmodus::still) teile.emplace_back("/S");
  teile.emplace_back("/UPDATE");
  if (modus != Installationsmodus::einfach) teile.emplace_back("/R");
  teile.emplace_back("/ARGS");
  for (const auto& a : argumente) teile.push_back(argument_quoten(a));
  return fmt::format("{}", fmt::join(teile, " "));
}

std::string msi_parameter(const std::filesystem::path& datei, Installationsmodus modus,
                          const std::vector<std::string>& argumente) {
  // Anything other than passiv or still, i.e. einfach, maps to /qb+.
  const char* ui = modus == Installationsmodus::passiv  ? "/passive"
                   : modus == Installationsmodus::still ? "/quiet"
                                                        : "/qb+";
  // Inside a quoted property value msiexec reads a doubled quote as one.
  std::string wert;
  // The arguments are joined with single spaces before the quotes are doubled, so they are not
  // quoted one by one. Example: {"a", "x\"y"} gives a x""y inside LAUNCHAPPARGS="…".
  for (char c : fmt::format("{}", fmt::join(argumente, " "))) {
    wert.push_back(c);
    if (c == '"') wert.push_back('"');
  }
  return fmt::format("/i {} {} /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"{}\"",
                     argument_quoten(basis::pfad_text(datei)), ui, wert);
}

// A network failure or a non-2xx answer moves on to the next endpoint, and the last such error is
// returned if all fail. Once an endpoint answers with 2xx, any later parse, version or package
// error returns at once without trying the others. With no endpoints the initial text is returned.
tl::expected<std::optional<Aktualisierung>, std::string> Updater::pruefen() const {
  auto log = protokoll::ziel(updater_ziel);
  std::string letzter_fehler = "Keine Update-Adresse eingestellt.";
  for (const auto& endpunkt : konfig_.endpunkte) {
    netz::Anfrage anfrage;
    anfrage.url = endpunkt;
    anfrage.kopfzeilen = {{"Accept", "application/json"}};
    anfrage.user_agent = user_agent(konfig_.version);
    anfrage.koerper_grenze = manifest_grenze;
    auto antwort = netz::senden(anfrage);
    if (!antwort) {
      log->error("failed to check for updates: {}", antwort.error());
      letzter_fehler = antwort.error();
      continue;
    }
    if (antwort->status == 204) return std::nullopt;
    if (!erfolg(antwort->status)) {
      log->error("update endpoint did not respond with a successful status code");
      letzter_fehler = "Could not fetch a valid release JSON from the remote";
      continue;
    }
    // A body cut off at manifest_grenze is rejected rather than parsed.
    if (antwort->abgeschnitten)
      return tl::unexpected(fmt::format("error decoding response body: more than {} bytes", manifest_grenze));
    auto json = json_lesen(antwort->koerper);
    if (!json) return tl::unexpected(json.error());
    auto manifest = manifest_lesen(*json);
    if (!manifest) {
      log->error("failed to deserialize update response: {}", manifest.error());
      return tl::unexpected(manifest.error());
    }
    auto laufend = semver_lesen(konfig_.version);
    if (!laufend) return tl::unexpected(laufend.error());
    // The new version must be strictly greater. An equal or older one returns none further down.
    const bool neuer = manifest->version.vergleichen(*laufend) > 0;
    // The package is looked up also without an update, so a manifest without this platform shows.
    auto paket = paket_waehlen(*manifest, konfig_.plattformen);
    if (!paket) return tl::unexpected(paket.error());
    if (!neuer) return std::nullopt;
    // The version text from the manifest is returned as written, so it can later be compared with
    // the version named in the signature.
    return Aktualisierung{konfig_.version, manifest->version_text, paket->url, paket->signatur};
  }
  return tl::unexpected(letzter_fehler);
}

// The body arrives whole. bei_teil is called once with its full size, and gesamt is only filled
// when Content-Length parses as a number. Both callbacks run before the signature check, so fertig
// marks the end of the download, not a successful install.
tl::expected<void, std::string> Updater::herunterladen_und_installieren(
    const Aktualisierung& a, const std::function<void(std::size_t, std::optional<std::uint64_t>)>& bei_teil,
    const std::function<void()>& fertig) const {
  netz::Anfrage anfrage;
  anfrage.url = a.url;
  anfrage.kopfzeilen = {{"Accept", "application/octet-stream"}};
  anfrage.user_agent = user_agent(konfig_.version);
  anfrage.koerper_grenze = paket_grenze;
  auto antwort = netz::senden(anfrage);
  if (!antwort) return tl::unexpected(antwort.error());
  if (!erfolg(antwort->status))
    return tl::unexpected(
        fmt::format("`Download request failed with status: {}`", netz::status_text(*antwort)));
  if (antwort->abgeschnitten)
    return tl::unexpected(
        fmt::format("Das Update-Paket ist größer als {} MiB.", paket_grenze / (1024 * 1024)));
  std::optional<std::uint64_t> gesamt;
  if (auto laenge = antwort->kopfzeile("Content-Length")) {
    try {
      gesamt = std::stoull(*laenge);
    } catch (const std::exception&) {
    }
  }
  if (bei_teil) bei_teil(antwort->koerper.size(), gesamt);
  if (fertig) fertig();

  auto kommentar = minisign_pruefen(konfig_.oeffentlicher_schluessel, a.signatur, antwort->koerper);
  if (!kommentar) return tl::unexpected(kommentar.error());
  // The check is skipped when the signature comment names no version. Otherwise both sides are
  // compared as semver when both parse, and as plain text when either does not.
  if (auto signiert = signierte_version(*kommentar)) {
    auto s = semver_lesen(*signiert), n = semver_lesen(a.neue_version);
    const bool gleich = s && n ? *s == *n : *signiert == a.neue_version;
    if (!gleich)
      return tl::unexpected(fmt::format(
          "The update was signed for version {} but the update endpoint announced version {}. The endpoint "
          "response may have been tampered with to force installing a different release.",
          *signiert, a.neue_version));
  }

  // Without an installer start, an update that was found and verified still ends as an error
  // carrying the version text. The package is never saved.
  if (!konfig_.installer_starten)
    return tl::unexpected(
        fmt::format("Version {} ist verfügbar; unter Linux kommt das Update über die Pakete des Systems.",
                    a.neue_version));

  auto installer = paket_speichern(antwort->koerper, konfig_.temp_ordner);
  if (!installer) return tl::unexpected(installer.error());
  // The hook runs after the package is saved and just before the installer starts, so a failed
  // save never triggers it.
  if (konfig_.vor_dem_beenden) konfig_.vor_dem_beenden();
  return konfig_.installer_starten(*installer, konfig_.modus, konfig_.argumente);
}

// The first process argument, the program path, is dropped. A failing temp_directory_path leaves
// temp_ordner empty, and bauen rejects that. The mode stays text until bauen maps it.
UpdaterBuilder::UpdaterBuilder(shell::App& app) {
  const auto& k = app.kontext();
  konfig_.endpunkte = k.updater.endpunkte;
  konfig_.oeffentlicher_schluessel = k.updater.oeffentlicher_schluessel;
  modus_text_ = k.updater.installationsmodus;
  konfig_.version = k.identitaet.version_text;
  auto argumente = prozess_argumente();
  if (!argumente.empty()) argumente.erase(argumente.begin());
  konfig_.argumente = std::move(argumente);
  konfig_.plattformen = plattform_schluessel(k.installer_art);
  std::error_code fehler;
  konfig_.temp_ordner = std::filesystem::temp_directory_path(fehler);
  konfig_.installer_starten = standard_installer_start();
  // The shell has no clean-up of its own to run before an installer; the program sets its hook.
  konfig_.vor_dem_beenden = [] {};
}

UpdaterBuilder& UpdaterBuilder::vor_dem_beenden(std::function<void()> aktion) {
  konfig_.vor_dem_beenden = std::move(aktion);
  return *this;
}

tl::expected<Updater, std::string> UpdaterBuilder::bauen() {
  if (konfig_.endpunkte.empty()) return tl::unexpected(std::string("Keine Update-Adresse eingestellt."));
  for (const auto& e : konfig_.endpunkte)
    if (e.rfind("https://", 0) != 0)
      return tl::unexpected(fmt::format("Die Update-Adresse {} ist keine HTTPS-Adresse.", e));
  if (modus_text_ == "passive")
    konfig_.modus = Installationsmodus::passiv;
  else if (modus_text_ == "quiet")
    konfig_.modus = Installationsmodus::still;
  else if (modus_text_ == "basicUi")
    konfig_.modus = Installationsmodus::einfach;
  else
    return tl::unexpected(fmt::format("Unbekannter Installationsmodus „{}“.", modus_text_));
  if (auto v = semver_lesen(konfig_.version); !v) return tl::unexpected(v.error());
  if (konfig_.temp_ordner.empty()) return tl::unexpected(std::string("Kein temporärer Ordner gefunden."));
  return Updater(std::move(konfig_));
}

// Succeeds without doing anything when no newer version exists. The progress and done callbacks
// are no-ops here.
tl::expected<void, std::string> update_runde(const Updater& updater) {
  auto geprueft = updater.pruefen();
  if (!geprueft) return tl::unexpected(geprueft.error());
  if (!*geprueft) return {};
  const auto& a = **geprueft;
  protokoll::ziel(protokoll::lib)->info("[update] {} \u2192 {}", a.aktuelle_version, a.neue_version);
  return updater.herunterladen_und_installieren(
      a, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
}

// Waits 90 s once, then runs one pass every update_abstand. The App state is looked up again on
// each pass, and a missing one throws KaputteInvariante, which ends the thread. A pass is skipped
// whole while uploads are pending. Factory and pass errors are only logged as warnings, and the
// loop goes on. A clock answering false returns.
void update_schleife(shell::App& app, UpdateUhr& uhr, const UpdaterFabrik& fabrik) {
  try {
    if (!uhr.schlafen(update_erste_pause)) return;
    while (true) {
      auto zustand = [&] {
        auto verwaltet = app.verwaltet<App>();
        if (!verwaltet || !verwaltet->zustand) throw KaputteInvariante("App fehlt");
        return verwaltet->zustand;
      }();
      const auto uploads = zustand->mit([](Zustand& z) { return z.uploads; });
      if (uploads == 0) {
        auto updater = fabrik(app, zustand);
        const tl::expected<void, std::string> ergebnis =
            updater ? update_runde(*updater) : tl::unexpected(updater.error());
        if (!ergebnis) protokoll::ziel(protokoll::lib)->warn("[update] {}", ergebnis.error());
      }
      if (!uhr.schlafen(update_abstand)) return;
    }
  } catch (const KaputteInvariante&) {
    // The update thread ends alone; the rest of the program runs on.
  }
}

}  // namespace nimbo
