// The drive thread: once per second it reads the shared record, starts, watches, restarts and stops the
// mount, checks the device at the service and publishes what it shows.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <thread>

#include "basis/protokoll.h"
#include "laufwerk/intern.h"
#include "laufwerk/laufwerk.h"

namespace laufwerk {

using namespace std::chrono_literals;
using Sekunden = std::chrono::seconds;

namespace {

// Every pass of zyklus sleeps this long before anything else, so each interval below is met only
// to within about one pass.
constexpr auto kZyklusPause = 1s;
constexpr auto kPruefAbstand = 120s;    // device check due after more than this
constexpr auto kStatistikAbstand = 2s;  // counter poll after at least this many whole seconds
// Delay before the next start after an unexpected exit, by min(versuche, 5).
constexpr std::array<Sekunden, 6> kWartezeiten = {2s, 5s, 15s, 30s, 60s, 60s};
// Wait before the next start attempt when the drive letter is already in use.
constexpr auto kWarteBelegt = 10s;
// Wait before the next attempt after ops_.starten returned an error.
constexpr auto kWarteStartfehler = 30s;
constexpr auto kBuchstabenFrist = 60s;  // the letter must appear within this after a start
constexpr auto kWarteNeustart = 5s;     // after a restart for a missing letter
constexpr auto kStabilNach = 120s;      // running with the letter for more than this resets versuche

constexpr const char* kTreiberFehlt = "Der Dateisystem-Treiber (WinFsp) fehlt.";
constexpr const char* kErscheintNicht = "Das Laufwerk erscheint nicht – neuer Versuch.";
constexpr const char* kAbgemeldet = "Dieses Gerät wurde abgemeldet. Bitte erneut anmelden.";

// The real clock: steady_clock, so changes to the wall clock do not move start, check or poll
// times; the three-argument ueberwachen accepts any other Uhr instead.
class SteadyUhr : public Uhr {
 public:
  Zeitpunkt jetzt() override { return std::chrono::steady_clock::now(); }
  void schlafen(std::chrono::milliseconds dauer) override { std::this_thread::sleep_for(dauer); }
};

// A member counts when it is a non-negative integer.
std::optional<std::uint64_t> zahl(const nlohmann::json& objekt, const char* name) {
  auto it = objekt.find(name);
  if (it == objekt.end()) return std::nullopt;
  // Unsigned is tested first so values too large for int64 are read directly; a negative integer,
  // a float, a string or a missing member all yield nullopt.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

// Reads the vfs/stats answer into the display. Without a diskCache object the upload count drops
// to 0, while cache_bytes keeps its previous value.
void zaehler_lesen(const nlohmann::json& antwort, Anzeige& anzeige) {
  const nlohmann::json* cache = nullptr;
  if (antwort.is_object()) {
    auto it = antwort.find("diskCache");
    if (it != antwort.end() && it->is_object()) cache = &*it;
  }
  if (!cache) {
    anzeige.uploads = 0;
    return;
  }
  const auto laufend = zahl(*cache, "uploadsInProgress").value_or(0);
  const auto wartend = zahl(*cache, "uploadsQueued").value_or(0);
  // The sum saturates instead of wrapping: laufend = max and wartend = 1 shows max, not 0.
  anzeige.uploads = laufend > std::numeric_limits<std::uint64_t>::max() - wartend
                        ? std::numeric_limits<std::uint64_t>::max()
                        : laufend + wartend;
  // Only a valid bytesUsed replaces the size, so a missing one leaves the last known size on
  // display.
  if (auto bytes = zahl(*cache, "bytesUsed")) anzeige.cache_bytes = *bytes;
}

namespace {

// The drive thread's state machine. It alone owns the mount process, the retry count and the
// timers, and it reads and writes the shared record only inside u_.zustand->mit.
class Kreislauf {
 public:
  Kreislauf(Ueberwachung u, Uhr& uhr, Operationen& ops)
      : u_(std::move(u)), uhr_(uhr), ops_(ops), log_(protokoll::ziel(protokoll::laufwerk)) {}

  void laufen() {
    // Made once before the loop and handed to every ops_.starten call.
    job_ = ops_.job_erstellen();
    // Now, so the first pass that wants a connection starts at once; the first counter poll comes
    // kStatistikAbstand later.
    naechster_start_ = uhr_.jetzt();
    letzte_statistik_ = naechster_start_;
    while (zyklus()) {
    }
  }

 private:
  // One pass; false once the thread is to end.
  bool zyklus() {
    // Sleeping first paces every pass, including those that return early.
    uhr_.schlafen(std::chrono::duration_cast<std::chrono::milliseconds>(kZyklusPause));

    std::optional<api::Anmeldung> anmeldung;
    bool soll = false, neu = false, leeren = false, beenden = false;
    char buchstabe = 'A';
    // The one-shot requests are read and cleared under a single lock, so a request set by another
    // thread in between is not lost.
    u_.zustand->mit([&](nimbo::Zustand& z) {
      soll = z.soll_verbunden;
      anmeldung = z.anmeldung;
      buchstabe = z.buchstabe;
      neu = z.neu_verbinden;
      leeren = z.cache_leeren;
      beenden = z.beenden;
      z.neu_verbinden = false;
      z.cache_leeren = false;
    });
    // The display as last published; this pass changes only what it decides and publishes the rest
    // unchanged.
    Anzeige a;
    u_.zustand->mit([&](nimbo::Zustand& z) {
      a = Anzeige{z.phase, z.meldung, z.hinweis, z.uploads, z.cache_bytes, z.buchstabe};
    });

    // Ending wins over every other request: the mount stops, beendet tells the rest of the
    // program, and false ends laufen.
    if (beenden) {
      stoppen();
      u_.zustand->mit([](nimbo::Zustand& z) { z.beendet = true; });
      return false;
    }

    const bool gewollt = soll && anmeldung.has_value();
    // A reconnect, a cache clear or no wish to connect each stop the running mount first; the
    // cache is cleared only after that stop.
    if (neu || leeren || !gewollt) {
      stoppen();
      if (leeren) {
        // Judged when the call came; a file saved since then is read from its note here.
        ops_.cache_leeren(u_.pfade, anmeldung);
        // Both requests reset the start time and versuche_, so the next start comes at once
        // without the backoff of earlier failures.
        naechster_start_ = uhr_.jetzt();
        versuche_ = 0;
      } else if (neu) {
        naechster_start_ = uhr_.jetzt();
        versuche_ = 0;
      }
    }

    if (!gewollt) {
      // A sign-out keeps its phase and message; any other reason to be off shows getrennt with no
      // message.
      if (a.phase != "abgemeldet") {
        a.phase = "getrennt";
        a.meldung.clear();
      }
      a.hinweis.clear();
      a.uploads = 0;
      veroeffentlichen(a);
      return true;
    }

    // The check runs on the first wanted pass and then after more than kPruefAbstand; it comes
    // before any start in the same pass.
    if (!letzte_pruefung_ || uhr_.jetzt() - *letzte_pruefung_ > kPruefAbstand) {
      letzte_pruefung_ = uhr_.jetzt();
      // Only a sign-out acts here; any other result lets the mount go on. abgemeldet shows its own
      // display, so veroeffentlichen is skipped.
      if (ops_.geraet_pruefen(*anmeldung) == api::Pruefergebnis::Abgemeldet) {
        abgemeldet();
        return true;
      }
    }

    starten_und_beobachten(*anmeldung, buchstabe, a);
    veroeffentlichen(a);
    return true;
  }

  // Does nothing without a process; otherwise it stops and forgets it, so a later pass may start a
  // new one.
  void stoppen() {
    if (!prozess_) return;
    ops_.stoppen(*prozess_);
    prozess_.reset();
  }

  // The mount stops before the cache is counted, then the stored sign-in is deleted and cleared in
  // the shared record, so later passes see gewollt false.
  void abgemeldet() {
    log_->warn("[laufwerk] Geraet wurde am Server abgemeldet");
    stoppen();
    ungesendete_melden();
    ops_.anmeldung_loeschen();
    Anzeige bild;
    u_.zustand->mit([&](nimbo::Zustand& z) {
      z.anmeldung.reset();
      z.soll_verbunden = false;
      z.phase = "abgemeldet";
      z.meldung = kAbgemeldet;
      z.uploads = 0;
      bild = Anzeige{z.phase, z.meldung, z.hinweis, z.uploads, z.cache_bytes, z.buchstabe};
    });
    zeigen(bild);
  }

  // What the stopped companion left unsent stays in the cache for the next sign-in of this account.
  void ungesendete_melden() {
    const auto anzahl = ungesendete_dateien(u_.pfade.cache_ordner);
    // nullopt means the cache could not be read completely; a count of zero logs nothing.
    if (!anzahl)
      log_->warn(
          "[laufwerk] Cache nicht ganz lesbar; ungesendete Dateien darin werden nach der nächsten Anmeldung "
          "desselben Kontos hochgeladen");
    else if (*anzahl == 1)
      log_->warn(
          "[laufwerk] 1 ungesendete Datei bleibt im Cache; sie wird nach der nächsten Anmeldung desselben "
          "Kontos hochgeladen");
    else if (*anzahl > 1)
      log_->warn(
          "[laufwerk] {} bleiben im Cache; sie werden nach der nächsten Anmeldung desselben Kontos "
          "hochgeladen",
          ungesendete_text(*anzahl));
  }

  // A start is tried only without a process and once naechster_start_ has passed; the checks run
  // in order: driver, dead mount, letter in use, other rclone processes, old setup, then the start
  // itself.
  void starten_und_beobachten(const api::Anmeldung& anmeldung, char buchstabe, Anzeige& a) {
    if (!prozess_) {
      if (uhr_.jetzt() < naechster_start_) return;
      // A missing driver leaves naechster_start_ unchanged, so it is checked again on every pass.
      if (!ops_.winfsp_vorhanden()) {
        a.phase = "fehler";
        a.meldung = kTreiberFehlt;
        return;
      }
      // Runs before the letter test so that a dead mount on the letter is removed before the
      // letter is judged as taken.
      if (ops_.tote_einbindung_loesen(buchstabe))
        log_->warn("[laufwerk] {}: tote Einbindung abgehaengt", buchstabe);
      if (ops_.buchstabe_belegt(buchstabe)) {
        a.phase = "fehler";
        a.meldung =
            fmt::format("Laufwerk {}: ist schon belegt. Bitte einen anderen Buchstaben wählen.", buchstabe);
        naechster_start_ = uhr_.jetzt() + kWarteBelegt;
        return;
      }
      ops_.fremde_rclone_beenden(u_.pfade.rclone_exe);
      if (ops_.alte_einrichtung_vorhanden()) ops_.alte_einrichtung_uebernehmen(u_.pfade.cache_ordner);
      auto neu = ops_.starten(u_.pfade, anmeldung, buchstabe, job_);
      if (!neu) {
        log_->error("[laufwerk] {}", neu.error());
        a.phase = "fehler";
        a.meldung = neu.error();
        naechster_start_ = uhr_.jetzt() + kWarteStartfehler;
        return;
      }
      prozess_ = std::move(*neu);
      prozess_->gestartet = uhr_.jetzt();  // running times are measured on this thread's clock
      a.phase = "verbinde";
      a.meldung.clear();
    }

    // The exit check runs in the same pass as a fresh start.
    if (auto ende = ops_.beendet(*prozess_)) {
      log_->warn("[laufwerk] rclone beendet sich ({}) — neuer Versuch", *ende);
      prozess_.reset();
      // versuche_ 0 gives 2 s, 2 gives 15 s, and 7 is capped at index 5, giving 60 s; versuche_ is
      // raised only after the pause is chosen.
      const auto pause = kWartezeiten[std::min<std::size_t>(versuche_, kWartezeiten.size() - 1)];
      naechster_start_ = uhr_.jetzt() + pause;
      a.phase = "fehler";
      a.meldung = fmt::format("Verbindung unterbrochen – neuer Versuch in {} s.", pause.count());
      ++versuche_;
      a.uploads = 0;
      // Forces a device check at the start of the next pass.
      letzte_pruefung_.reset();
      return;
    }

    const auto gelaufen = uhr_.jetzt() - prozess_->gestartet;
    // A letter that is present counts as the mount being up.
    if (ops_.buchstabe_belegt(buchstabe)) {
      a.phase = "verbunden";
      a.meldung.clear();
      // gemeldet limits the explorer notice and the empty-folder hint to once per process.
      if (!prozess_->gemeldet) {
        prozess_->gemeldet = true;
        ops_.explorer_benachrichtigen(buchstabe, true);
        a.hinweis = ops_.ordner_leer(anmeldung) ? hinweis_falsche_firma(anmeldung.firma) : "";
      }
      // versuche_ resets only after a long run, so a process that keeps failing soon after
      // starting keeps lengthening its pauses.
      if (gelaufen > kStabilNach) versuche_ = 0;
      // duration_cast truncates: 1.9 s counts as 1 s and is not yet due; the poll comes on the
      // first pass after two full seconds.
      if (std::chrono::duration_cast<Sekunden>(uhr_.jetzt() - letzte_statistik_) >= kStatistikAbstand) {
        letzte_statistik_ = uhr_.jetzt();
        if (auto antwort = ops_.rc(*prozess_, "vfs/stats")) {
          zaehler_lesen(*antwort, a);
          // The folder match is retried on each poll until ordner_abgleichen reports success.
          if (!prozess_->ordner_abgeglichen)
            prozess_->ordner_abgeglichen = ordner_abgleichen(u_.pfade, *prozess_, *antwort);
        }
      }
    } else if (gelaufen > kBuchstabenFrist) {
      // A letter that has not appeared within the time limit leads to a restart with the fixed
      // kWarteNeustart pause; versuche_ stays unchanged.
      log_->warn("[laufwerk] {}: erscheint nicht — rclone neu starten", buchstabe);
      stoppen();
      naechster_start_ = uhr_.jetzt() + kWarteNeustart;
      a.phase = "fehler";
      a.meldung = kErscheintNicht;
    }
  }

  // The letter always comes from the shared record. A sign-out recorded while no sign-in exists
  // overrides this pass's phase and message.
  void veroeffentlichen(Anzeige& a) {
    u_.zustand->mit([&](nimbo::Zustand& z) {
      a.buchstabe = z.buchstabe;
      if (z.phase == "abgemeldet" && !z.anmeldung) {
        a.phase = z.phase;
        a.meldung = z.meldung;
      }
      z.phase = a.phase;
      z.meldung = a.meldung;
      z.hinweis = a.hinweis;
      z.uploads = a.uploads;
      z.cache_bytes = a.cache_bytes;
    });
    // The tray is told only when the display differs from what was last shown.
    if (!zuletzt_gezeigt_ || *zuletzt_gezeigt_ != a) zeigen(a);
  }

  void zeigen(const Anzeige& a) {
    if (u_.tray_aktualisieren) u_.tray_aktualisieren(a);
    zuletzt_gezeigt_ = a;
  }

  Ueberwachung u_;
  Uhr& uhr_;
  Operationen& ops_;
  std::shared_ptr<spdlog::logger> log_;

  std::optional<Job> job_;
  std::optional<RcloneProzess> prozess_;
  // Counts unexpected exits since the last reset and picks the pause from kWartezeiten.
  unsigned versuche_ = 0;
  Zeitpunkt naechster_start_{};
  // Empty means a device check is due.
  std::optional<Zeitpunkt> letzte_pruefung_;
  Zeitpunkt letzte_statistik_{};
  std::optional<Anzeige> zuletzt_gezeigt_;
};

}  // namespace

std::string hinweis_falsche_firma(const std::string& firma) {
  return fmt::format("Bei {} sehen Sie im Nimbo Drive noch keine Ordner. Falsche Firma?", firma) +
         std::string(42, ' ') +
         "Unten „Dieses Gerät abmelden“ und mit dem Zugang der richtigen Firma anmelden.";
}

// The program's entry point for the thread: steady clock and the real operations.
void ueberwachen(Ueberwachung ueberwachung) {
  SteadyUhr uhr;
  EchteOperationen operationen;
  ueberwachen(std::move(ueberwachung), uhr, operationen);
}

void ueberwachen(Ueberwachung ueberwachung, Uhr& uhr, Operationen& operationen) {
  // Only KaputteInvariante is caught here; any other exception leaves this function.
  try {
    Kreislauf(std::move(ueberwachung), uhr, operationen).laufen();
  } catch (const nimbo::KaputteInvariante& fehler) {
    // A broken invariant ends this thread alone; the rest of the program runs on.
    protokoll::ziel(protokoll::laufwerk)->error("[laufwerk] Laufwerks-Thread endet: {}", fehler.what());
  }
}

}  // namespace laufwerk
