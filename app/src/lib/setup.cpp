// The start-up hook: log, folders, login, settings, the shared record, the tray, the drive thread and
// the window, in this order.

#include <spdlog/sinks/rotating_file_sink.h>

#include <thread>

#include "api/anmeldung.h"
#include "api/dienst.h"
#include "basis/protokoll.h"
#include "bau_einstellungen.h"
#include "lib/start.h"
#include "system/system.h"
#include "zustand/einstellungen.h"

namespace nimbo {

namespace {

// The log file's size limit in bytes.
constexpr std::size_t log_grenze = 40'000;
// Over the limit the file starts afresh: one log file, no numbered copies beside it.
constexpr std::size_t log_kopien = 0;

// Fails with the folder's error or with the sink's exception text. On success every later log line
// also goes to the file.
tl::expected<void, std::string> log_einrichten(shell::App& app) {
  auto ordner = app.ordner(shell::Ordner::log);
  if (!ordner) return tl::unexpected(ordner.error());
  try {
    // The path's own form: UTF-16 on Windows (spdlog's wide file names), bytes on Linux.
    auto datei = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((*ordner / "nimbodrive.log").native(),
                                                                        log_grenze, log_kopien);
    protokoll::ausgaben()->add_sink(std::move(datei));
  } catch (const std::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
  return {};
}

}  // namespace

Gegenstellen Gegenstellen::eingebaut() {
  return {bau::api_basis, [] { return system::winfsp_installieren(); }, bau::webdav_host};
}

void alte_anmeldung_abmelden(api::Anmeldung anmeldung, std::string api_basis) {
  api::api_abmelden_an(api_basis, anmeldung);
}

tl::expected<std::filesystem::path, std::string> cache_ordner(shell::App& app) {
  return app.ordner(shell::Ordner::lokale_daten).map([](auto daten) { return daten / "cache"; });
}

tl::expected<void, std::string> setup(shell::App& app) {
  // Logging comes first so that the messages of every later step are written.
  if (auto log = log_einrichten(app); !log) return log;
  auto log = protokoll::ziel(protokoll::lib);

  auto lokale_daten = app.ordner(shell::Ordner::lokale_daten);
  if (!lokale_daten) return tl::unexpected(lokale_daten.error());
  auto cache = cache_ordner(app);
  if (!cache) return tl::unexpected(cache.error());
  auto konfiguration = app.ordner(shell::Ordner::konfiguration);
  if (!konfiguration) return tl::unexpected(konfiguration.error());
  auto log_ordner = app.ordner(shell::Ordner::log);
  if (!log_ordner) return tl::unexpected(log_ordner.error());
  const auto einstellungen_pfad = *konfiguration / "einstellungen.json";

  // Creation errors are ignored, so an existing or uncreatable folder does not stop start-up here.
  std::error_code ignoriert;
  std::filesystem::create_directories(*lokale_daten, ignoriert);
  std::filesystem::create_directories(*log_ordner, ignoriert);

  auto programm = programm_pfad();
  if (!programm) return tl::unexpected(programm.error());

  auto anmeldung = api::anmeldung_laden();
  const auto gelesen = einstellungen_lesen(einstellungen_pfad);
  char buchstabe;
  bool soll_verbunden = false;
  // With settings, the drive is to connect only when a login exists and WinFsp is installed.
  if (gelesen) {
    buchstabe = *gelesen;
    soll_verbunden = anmeldung.has_value() && system::winfsp_vorhanden();
  } else {
    // Without settings, a stored login is discarded locally at once. Its sign-out at the service
    // runs on a detached thread, so start-up never waits on the network.
    if (anmeldung) {
      log->info("[start] keine Einstellungen — alte Anmeldung {} wird verworfen", anmeldung->benutzer);
      api::anmeldung_loeschen();
      std::thread(alte_anmeldung_abmelden, std::move(*anmeldung), gegenstellen(app).api_basis).detach();
      anmeldung.reset();
    }
    buchstabe = system::standard_buchstabe();
  }
  log->info("[start] Version {}, angemeldet={}, Laufwerk {}:", version, anmeldung.has_value(), buchstabe);

  Zustand anfang;
  anfang.buchstabe = buchstabe;
  anfang.anmeldung = std::move(anmeldung);
  anfang.soll_verbunden = soll_verbunden;
  // The record's first display, as the drive thread's first pass publishes it.
  const laufwerk::Anzeige erste_anzeige{anfang.phase,   anfang.meldung,     anfang.hinweis,
                                        anfang.uploads, anfang.cache_bytes, anfang.buchstabe};
  auto zustand = std::make_shared<GeteilterZustand>(std::move(anfang));
  // The record is registered before the signal handlers and the tray, since anything reaching
  // app_zustand throws without it.
  app.verwalten(std::make_shared<App>(App{einstellungen_pfad, zustand}));
  bei_signalen_beenden(app);

  auto tray = app.tray_anlegen(tray_vorlage(erste_anzeige));
  if (!tray) return tl::unexpected(tray.error());
  // The status entry is captured by the monitor's callback, which refreshes it on each display.
  auto status_eintrag = (*tray)->eintrag("status");

  laufwerk::Ueberwachung ueberwachung{
      [&app, status_eintrag](const laufwerk::Anzeige& a) { tray_aktualisieren(app, status_eintrag, a); },
      laufwerk::Pfade{rclone_neben(*programm), *cache, *log_ordner / "rclone.log",
                      *lokale_daten / "rclone.conf"},
      zustand};
  // The drive thread owns its monitor and is detached; the shutdown waits on it through the
  // record's flags.
  std::thread([u = std::move(ueberwachung)]() mutable { laufwerk::ueberwachen(std::move(u)); }).detach();

  // The window stays hidden only when connecting and started minimised. For example, with no login
  // it is always shown.
  if (!(soll_verbunden && minimiert_gestartet())) fenster_zeigen(app);

  // The update thread starts last, once the record, tray and drive thread exist.
  update_faden_starten(app);
  return {};
}

}  // namespace nimbo
