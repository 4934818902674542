// The drive thread's cycle, driven by a test clock with stand-in operations: every sleep of the cycle
// advances the clock at once, and the stand-in records each call it receives with the second it came.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "laufwerk/laufwerk.h"
#include "support/hilfen.h"
#include "support/log_mitschnitt.h"

namespace {

using namespace std::chrono_literals;
using laufwerk::Anzeige;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;

const Anzeige kLeer{};

// Time moves only when the cycle sleeps, so a run of hundreds of seconds takes no real time.
class TestUhr : public laufwerk::Uhr {
 public:
  laufwerk::Zeitpunkt jetzt() override { return t; }
  // Every sleep advances t by its full length. Only a sleep of exactly 1 s counts as a cycle and
  // fires nach_pause with the new count.
  void schlafen(std::chrono::milliseconds dauer) override {
    t += dauer;
    if (dauer == 1s && nach_pause) nach_pause(++zyklus);
  }
  // Whole seconds since anfang. Every call record is stamped with this value.
  long sekunde() const { return std::chrono::duration_cast<std::chrono::seconds>(t - anfang).count(); }

  const laufwerk::Zeitpunkt anfang = laufwerk::Zeitpunkt{} + std::chrono::hours(1000);
  laufwerk::Zeitpunkt t = anfang;
  // Counts cycles over the fixture's whole life, not per run. Tests that run again therefore plan
  // relative to uhr.zyklus.
  int zyklus = 0;
  std::function<void(int)> nach_pause;
};

// Stand-in for rclone, the system probes and the device service. A started child mounts its letter
// when `erscheint` is set; `endet` makes a running child report its exit at the next watch.
class StandIn : public laufwerk::Operationen {
 public:
  explicit StandIn(TestUhr& uhr) : uhr_(uhr) {}

  std::optional<laufwerk::Job> job_erstellen() override { return std::nullopt; }
  // Uses the real laufwerk::cache_leeren, so the cache tests see files really deleted.
  bool cache_leeren(const laufwerk::Pfade& pfade, const std::optional<api::Anmeldung>&) override {
    return laufwerk::cache_leeren(pfade);
  }
  // When startfehler is set, every start fails with that text. Otherwise rc_port gets a running
  // number: 1 for the first child, 2 for the next.
  tl::expected<laufwerk::RcloneProzess, std::string> starten(const laufwerk::Pfade&, const api::Anmeldung&,
                                                             char b, std::optional<laufwerk::Job>) override {
    notiere("starten");
    if (startfehler) return tl::unexpected(*startfehler);
    laufwerk::RcloneProzess p;
    p.gestartet = uhr_.jetzt();
    p.buchstabe = b;
    p.rc_port = static_cast<std::uint16_t>(++kinder);
    // With erscheint, the letter is occupied at once. Without it, a test must insert it, as cycle
    // 2 of the first test does.
    if (erscheint) belegt.insert(b);
    return p;
  }
  // While endet is set, every watch reports an exit and frees the letter. "exit code: 1" then
  // shows up in the warning line.
  std::optional<std::string> beendet(laufwerk::RcloneProzess& p) override {
    if (!endet) return std::nullopt;
    belegt.erase(p.buchstabe);
    return "exit code: 1";
  }
  void stoppen(laufwerk::RcloneProzess& p) override {
    notiere("stoppen");
    belegt.erase(p.buchstabe);
  }
  // Answers every method with statistik. std::nullopt stands for no answer.
  std::optional<nlohmann::json> rc(const laufwerk::RcloneProzess&, const std::string& m) override {
    notiere("rc " + m);
    return statistik;
  }
  bool winfsp_vorhanden() override {
    notiere("winfsp");
    return treiber;
  }
  bool buchstabe_belegt(char b) override { return belegt.count(b) > 0; }
  // Reports no dead mount to detach.
  bool tote_einbindung_loesen(char) override { return false; }
  void fremde_rclone_beenden(const std::filesystem::path&) override { notiere("fremde"); }
  bool alte_einrichtung_vorhanden() override { return alte; }
  void alte_einrichtung_uebernehmen(const std::filesystem::path&) override {
    notiere("alte uebernehmen");
    // Cleared, so the takeover of the old setup happens only once.
    alte = false;
  }
  api::Pruefergebnis geraet_pruefen(const api::Anmeldung&) override {
    notiere("pruefen");
    return pruefung;
  }
  bool ordner_leer(const api::Anmeldung&) override {
    notiere("ordner_leer");
    return leer;
  }
  void anmeldung_loeschen() override { notiere("anmeldung_loeschen"); }
  void explorer_benachrichtigen(char b, bool dazu) override {
    notiere(std::string("explorer ") + b + (dazu ? " +" : " -"));
  }

  // Seconds at which the call came.
  std::vector<long> zeiten(const std::string& aufruf) const {
    // Seconds of every matching call in order, repeats kept.
    std::vector<long> aus;
    for (const auto& [s, a] : aufrufe)
      if (a == aufruf) aus.push_back(s);
    return aus;
  }
  std::vector<std::string> in_sekunde(long s) const {
    // Calls of that second in the order they were recorded.
    std::vector<std::string> aus;
    for (const auto& [sek, a] : aufrufe)
      if (sek == s) aus.push_back(a);
    return aus;
  }

  bool treiber = true;
  bool erscheint = true;
  bool endet = false;
  bool leer = false;
  bool alte = false;
  std::set<char> belegt;
  std::optional<std::string> startfehler;
  // The empty object lets polls succeed while carrying no counters.
  std::optional<nlohmann::json> statistik = nlohmann::json::object();
  api::Pruefergebnis pruefung = api::Pruefergebnis::Gueltig;
  std::vector<std::pair<long, std::string>> aufrufe;
  int kinder = 0;

 private:
  // Stamps each call with the test clock's current second.
  void notiere(std::string a) { aufrufe.emplace_back(uhr_.sekunde(), std::move(a)); }
  TestUhr& uhr_;
};

const api::Anmeldung kLogin{"m.muster", "tok-123", "Max Muster", "Bäckerei Öz", "geraet-1"};

// One run of the drive thread up to the given cycle, at which `beenden` is raised.
class Lauf : public ::testing::Test {
 protected:
  // Starts with letter Q, a login and soll_verbunden set, so the first cycle goes straight to the
  // device check and a start.
  Lauf() {
    nimbo::Zustand z;
    z.buchstabe = 'Q';
    z.anmeldung = kLogin;
    z.soll_verbunden = true;
    zustand = std::make_shared<nimbo::GeteilterZustand>(z);
    pfade.rclone_exe = ordner / "rclone";
    pfade.cache_ordner = ordner / "cache";
    pfade.log_datei = ordner / "rclone.log";
    pfade.konfig_datei = ordner / "rclone.conf";
  }

  // One action per cycle. A second bei for the same cycle replaces the first.
  void bei(int zyklus, std::function<void()> tun) { plan[zyklus] = std::move(tun); }
  template <typename F>
  auto mit(F&& f) {
    return zustand->mit(std::forward<F>(f));
  }
  std::vector<std::string> meldungen() const {
    std::vector<std::string> aus;
    for (const auto& a : gezeigt) aus.push_back(a.meldung);
    return aus;
  }

  // After the 1 s sleep of each cycle, the planned action runs first. Then, at cycle `ende`,
  // beenden is raised, and ueberwachen returns once it sees it.
  void laufen_bis(int ende) {
    uhr.nach_pause = [this, ende](int zyklus) {
      if (auto it = plan.find(zyklus); it != plan.end()) it->second();
      if (zyklus == ende) zustand->mit([](nimbo::Zustand& z) { z.beenden = true; });
    };
    // Each published Anzeige is appended to gezeigt in order.
    laufwerk::Ueberwachung u{[this](const Anzeige& a) { gezeigt.push_back(a); }, pfade, zustand};
    laufwerk::ueberwachen(u, uhr, ops);
  }

  testhilfe::TempOrdner ordner;
  laufwerk::Pfade pfade;
  nimbo::ZustandHandle zustand;
  TestUhr uhr;
  // Declared after uhr: members are built in declaration order, so uhr exists before ops keeps a
  // reference to it.
  StandIn ops{uhr};
  std::map<int, std::function<void()>> plan;
  std::vector<Anzeige> gezeigt;
  testhilfe::LogMitschnitt log;
};

TEST_F(Lauf, FirstCycleChecksStartsAndWatchesThenPublishesOnlyChanges) {
  ops.erscheint = false;
  ops.leer = true;
  ops.statistik = nlohmann::json{{"diskCache", {{"uploadsInProgress", 1}, {"bytesUsed", 4096}}}};
  bei(2, [&] { ops.belegt.insert('Q'); });  // the mount appears before the second cycle
  bei(3, [&] {
    ops.statistik = nlohmann::json{{"diskCache", {{"uploadsInProgress", 0}, {"bytesUsed", 4096}}}};
  });
  laufen_bis(5);

  // The letter appears only through the action at cycle 2. So second 1 ends with the start, and
  // second 2 announces the letter and polls.
  EXPECT_THAT(ops.in_sekunde(1), ElementsAre("pruefen", "winfsp", "fremde", "starten"));
  EXPECT_THAT(ops.in_sekunde(2), ElementsAre("explorer Q +", "ordner_leer", "rc vfs/stats"));
  EXPECT_THAT(ops.in_sekunde(5), ElementsAre("stoppen"));
  ASSERT_EQ(gezeigt.size(), 3u);
  EXPECT_EQ(gezeigt[0], (Anzeige{"verbinde", "", "", 0, 0, 'Q'}));
  EXPECT_EQ(gezeigt[1],
            (Anzeige{"verbunden", "", laufwerk::hinweis_falsche_firma("Bäckerei Öz"), 1, 4096, 'Q'}));
  // Cycle 3 polls nothing (one second since the last poll) and shows the same; cycle 4 polls again and
  // finds the upload done.
  EXPECT_EQ(gezeigt[2].uploads, 0u);
  // The poll at 2 and again at 4 shows that the counters are read every two seconds.
  EXPECT_EQ(ops.zeiten("rc vfs/stats"), (std::vector<long>{2, 4}));
  EXPECT_TRUE(mit([](nimbo::Zustand& z) { return z.beendet; }));
  // The hint must contain "Falsche Firma?", padded with 42 spaces, directly followed by the button
  // text. Both finds then land on the same position.
  EXPECT_EQ(
      gezeigt[1].hinweis.find("Falsche Firma?" + std::string(42, ' ') + "Unten „Dieses Gerät abmelden“"),
      gezeigt[1].hinweis.find("Falsche Firma?"));
}

// With erscheint set by default, the letter is there right after the start, so no "verbinde" phase
// is ever published.
TEST_F(Lauf, FirstPublishedStatusIsConnectedWhenTheLetterIsThereAtOnce) {
  laufen_bis(2);
  ASSERT_EQ(gezeigt.size(), 1u);
  EXPECT_EQ(gezeigt[0].phase, "verbunden");
  EXPECT_EQ(gezeigt[0].hinweis, "");
}

TEST_F(Lauf, ExitsBackOffTwoFiveFifteenThirtyThenSixtyAndAStableChildResetsTheCount) {
  ops.endet = true;
  // After the sixth exit a child runs for good: it has its letter for more than 120 s, then exits.
  bei(114, [&] { ops.endet = false; });
  bei(300, [&] { ops.endet = true; });
  laufen_bis(302);

  // Seven starts for six counted exits, and the last exit (at 301) is followed only by the end of
  // the run.
  EXPECT_EQ(ops.zeiten("starten"), (std::vector<long>{1, 3, 8, 23, 53, 113, 173}));
  // Every exit makes the device check due in the next cycle.
  EXPECT_THAT(ops.zeiten("pruefen"), IsSupersetOf({2, 4, 9, 24, 54, 114, 301}));
  // Six messages for seven exits. After the reset, the exit at 301 gets the first back-off again,
  // 2 s.
  std::vector<std::string> erwartet;
  // The second "60 s" equals the snapshot already shown and is not published again; the start times
  // above show its delay.
  for (int s : {2, 5, 15, 30, 60, 2})
    erwartet.push_back("Verbindung unterbrochen – neuer Versuch in " + std::to_string(s) + " s.");
  std::vector<std::string> fehler;
  for (const auto& a : gezeigt)
    if (a.phase == "fehler") fehler.push_back(a.meldung);
  EXPECT_EQ(fehler, erwartet);
  EXPECT_TRUE(log.enthaelt(
      "warning nimbo_drive_lib::laufwerk: [laufwerk] rclone beendet sich (exit code: 1) — neuer Versuch"));
}

TEST_F(Lauf, ReconnectRestartsInTheSameCycleWithTheCountBackAtZero) {
  // Without a reconnect the third start would come at 8. The request at 5 starts right away, and
  // the one at 8 comes before the 9 that the exit of cycle 7 asked for.
  ops.endet = true;  // exits at 1 (2 s) and 3 (5 s): the next start would wait until 8
  bei(5, [&] {
    ops.endet = false;
    mit([](nimbo::Zustand& z) { z.neu_verbinden = true; });
  });
  bei(7, [&] { ops.endet = true; });
  bei(8, [&] {  // before the 9 that the last exit asked for
    ops.endet = false;
    mit([](nimbo::Zustand& z) { z.neu_verbinden = true; });
  });
  laufen_bis(10);

  EXPECT_EQ(ops.zeiten("starten"), (std::vector<long>{1, 3, 5, 8}));
  EXPECT_EQ(ops.zeiten("stoppen"), (std::vector<long>{10}));  // no child ran at either request
  EXPECT_EQ(gezeigt.back().phase, "verbunden");
  EXPECT_THAT(meldungen(), IsSupersetOf({"Verbindung unterbrochen – neuer Versuch in 5 s.",
                                         "Verbindung unterbrochen – neuer Versuch in 2 s."}));
  // The next-to-last message is "2 s", which shows that the reconnect put the exit count back to
  // zero.
  EXPECT_EQ(meldungen()[meldungen().size() - 2], "Verbindung unterbrochen – neuer Versuch in 2 s.");
  EXPECT_FALSE(mit([](nimbo::Zustand& z) { return z.neu_verbinden; }));
}

TEST_F(Lauf, ReconnectStopsARunningChildFirst) {
  // The running child is stopped and the whole start sequence follows in the same second, with no
  // device check in between.
  bei(3, [&] { mit([](nimbo::Zustand& z) { z.neu_verbinden = true; }); });
  laufen_bis(4);
  EXPECT_THAT(ops.in_sekunde(3),
              ElementsAre("stoppen", "winfsp", "fremde", "starten", "explorer Q +", "ordner_leer"));
}

TEST_F(Lauf, ClearingTheCacheStopsDeletesAndRestartsOnlyWhileWanted) {
  struct Fall {
    bool gewollt;
    std::vector<std::string> aufrufe;
  };
  // When soll_verbunden is false, the cache is deleted with no calls in that second and no start
  // at all.
  for (const Fall& fall :
       {Fall{true, {"stoppen", "winfsp", "fremde", "starten", "explorer Q +", "ordner_leer"}},
        Fall{false, {}}}) {
    SCOPED_TRACE(fall.gewollt);
    testhilfe::datei_schreiben(pfade.cache_ordner / "vfs" / "datei.txt", "zwischengespeichert");
    ops.aufrufe.clear();
    ops.belegt.clear();
    plan.clear();
    mit([&](nimbo::Zustand& z) {
      z = nimbo::Zustand{};
      z.buchstabe = 'Q';
      z.anmeldung = kLogin;
      z.soll_verbunden = fall.gewollt;
    });
    // The clock and cycle count carry on from the previous case, so the plan is set relative to
    // the current cycle.
    const int start = uhr.zyklus;
    bei(start + 3, [&] { mit([](nimbo::Zustand& z) { z.cache_leeren = true; }); });
    laufen_bis(start + 4);
    // The clearing happens in the cycle before the run's last sleep, hence uhr.sekunde() - 1.
    EXPECT_EQ(ops.in_sekunde(uhr.sekunde() - 1), fall.aufrufe);
    EXPECT_FALSE(std::filesystem::exists(pfade.cache_ordner));
    EXPECT_TRUE(log.enthaelt("info nimbo_drive_lib::laufwerk: [laufwerk] Zwischenspeicher geleert"));
    if (!fall.gewollt) {
      EXPECT_TRUE(ops.zeiten("starten").empty());
    }
  }
}

// A file saved after "Cache leeren" was accepted is unsent too: the notes are read again before the
// deletion, once the companion has ended.
TEST_F(Lauf, ClearingTheCacheKeepsItWhenANoteSaysUnsentByThen) {
  const auto daten = pfade.cache_ordner / "vfs" / "nimbodrive{x1Y_-}" / "neu.txt";
  testhilfe::datei_schreiben(daten, "ungesendet");
  // The "Dirty" note appears in the same cycle as the request, so only a read made after the child
  // has stopped can see it.
  bei(3, [&] {
    testhilfe::datei_schreiben(pfade.cache_ordner / "vfsMeta" / "nimbodrive{x1Y_-}" / "neu.txt",
                               R"({"Dirty":true})");
    mit([](nimbo::Zustand& z) { z.cache_leeren = true; });
  });
  laufen_bis(4);
  EXPECT_THAT(ops.in_sekunde(3),
              ElementsAre("stoppen", "winfsp", "fremde", "starten", "explorer Q +", "ordner_leer"));
  EXPECT_EQ(testhilfe::lesen_was_geht(daten), "ungesendet");
  EXPECT_TRUE(log.enthaelt(
      "warning nimbo_drive_lib::laufwerk: [laufwerk] Zwischenspeicher nicht geleert: 1 ungesendete Datei"));
  EXPECT_FALSE(log.enthaelt("Zwischenspeicher geleert"));
}

// With no poll answer, cache_bytes keeps the 777 set here and uploads stays 0 in every
// publication.
TEST_F(Lauf, SignedOutAtTheServerStaysUntilANewSignInAndEmptiesTheHintOneCycleLater) {
  ops.leer = true;
  mit([](nimbo::Zustand& z) { z.cache_bytes = 777; });
  ops.statistik = std::nullopt;
  bei(122, [&] { ops.pruefung = api::Pruefergebnis::Abgemeldet; });
  bei(130, [&] {  // what a sign-in from the page writes
    ops.pruefung = api::Pruefergebnis::Gueltig;
    mit([](nimbo::Zustand& z) {
      z.anmeldung = kLogin;
      z.soll_verbunden = true;
      z.phase = "getrennt";
      z.meldung.clear();
    });
  });
  laufen_bis(132);

  // The check that finds the sign-out stops the child and deletes the login in the same second.
  EXPECT_THAT(ops.in_sekunde(122), ElementsAre("pruefen", "stoppen", "anmeldung_loeschen"));
  EXPECT_TRUE(
      log.enthaelt("warning nimbo_drive_lib::laufwerk: [laufwerk] Geraet wurde am Server abgemeldet"));
  EXPECT_FALSE(log.enthaelt("ungesendete"));  // none waits
  const std::string text = "Dieses Gerät wurde abgemeldet. Bitte erneut anmelden.";
  const std::string hinweis = laufwerk::hinweis_falsche_firma(kLogin.firma);
  // Four publications: connected; signed out with the old hint; the same one cycle later with the
  // hint emptied; connected again after the sign-in at 130.
  ASSERT_EQ(gezeigt.size(), 4u);
  EXPECT_EQ(gezeigt[0], (Anzeige{"verbunden", "", hinweis, 0, 777, 'Q'}));
  EXPECT_EQ(gezeigt[1], (Anzeige{"abgemeldet", text, hinweis, 0, 777, 'Q'}));
  EXPECT_EQ(gezeigt[2], (Anzeige{"abgemeldet", text, "", 0, 777, 'Q'}));
  EXPECT_EQ(gezeigt[3], (Anzeige{"verbunden", "", hinweis, 0, 777, 'Q'}));  // only the new sign-in ends it
  EXPECT_EQ(ops.zeiten("starten"), (std::vector<long>{1, 130}));
  const auto [login_weg, soll] = std::pair{ops.zeiten("anmeldung_loeschen").size() == 1u,
                                           mit([](nimbo::Zustand& z) { return z.soll_verbunden; })};
  EXPECT_TRUE(login_weg);
  EXPECT_TRUE(soll);
}

// What waits unsent in the cache stays there: it goes to the share after the next sign-in of the account.
TEST_F(Lauf, SignedOutAtTheServerSaysHowManyUnsentFilesWait) {
  struct Fall {
    std::vector<std::pair<const char*, const char*>> dateien;  // name, note ("" for none)
    const char* zeile;
  };
  // a.txt (Dirty true) and b/c.txt (no note) both count as unsent, while sauber.txt (Dirty false)
  // does not, which gives 2 and the plural wording.
  const Fall faelle[] = {
      {{{"a.txt", R"({"Dirty":true})"}, {"b/c.txt", ""}, {"sauber.txt", R"({"Dirty":false})"}},
       "warning nimbo_drive_lib::laufwerk: [laufwerk] 2 ungesendete Dateien bleiben im Cache; sie werden "
       "nach "
       "der nächsten Anmeldung desselben Kontos hochgeladen"},
      {{{"a.txt", R"({"Dirty":true})"}},
       "warning nimbo_drive_lib::laufwerk: [laufwerk] 1 ungesendete Datei bleibt im Cache; sie wird nach der "
       "nächsten Anmeldung desselben Kontos hochgeladen"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.zeile);
    // Removes the previous case's cache so the counts do not add up across cases.
    std::filesystem::remove_all(pfade.cache_ordner);
    for (const auto& [name, notiz] : f.dateien) {
      testhilfe::datei_schreiben(pfade.cache_ordner / "vfs" / "nimbodrive{abcde}" / name, "Daten");
      if (*notiz)
        testhilfe::datei_schreiben(pfade.cache_ordner / "vfsMeta" / "nimbodrive{abcde}" / name, notiz);
    }
    ops.pruefung = api::Pruefergebnis::Abgemeldet;
    mit([](nimbo::Zustand& z) {
      z.anmeldung = kLogin;
      z.soll_verbunden = true;
      z.beenden = false;
    });
    // The sign-out is found in the first of the two cycles.
    laufen_bis(uhr.zyklus + 2);
    EXPECT_TRUE(log.enthaelt(f.zeile));
    EXPECT_EQ(testhilfe::datei_lesen(pfade.cache_ordner / "vfs" / "nimbodrive{abcde}" / "a.txt"), "Daten");
  }
}

TEST_F(Lauf, SignedOutStateSurvivesCyclesWithoutANewSignIn) {
  ops.pruefung = api::Pruefergebnis::Abgemeldet;
  mit([](nimbo::Zustand& z) { z.hinweis = "alter Hinweis"; });
  laufen_bis(6);
  // While signed out, no further device check runs through cycle 6.
  EXPECT_EQ(ops.zeiten("pruefen"), (std::vector<long>{1}));
  ASSERT_EQ(gezeigt.size(), 2u);  // the signing-out cycle, then the one that empties the hint
  EXPECT_EQ(gezeigt[0].hinweis, "alter Hinweis");
  EXPECT_EQ(gezeigt[1].hinweis, "");
  EXPECT_TRUE(mit([](nimbo::Zustand& z) {
    return z.phase == "abgemeldet" && !z.anmeldung && !z.soll_verbunden &&
           z.meldung == "Dieses Gerät wurde abgemeldet. Bitte erneut anmelden.";
  }));
}

TEST_F(Lauf, ALetterInUseIsRetriedEveryTenSecondsAndStaleProcessesWaitForIt) {
  ops.belegt.insert('Q');  // e.g. a mount left behind by an earlier run
  bei(25, [&] { ops.belegt.erase('Q'); });
  laufen_bis(33);
  // The letter is tried again every ten seconds, at 1, 11, 21 and 31. It is freed at 25, so the
  // retry at 31 succeeds.
  EXPECT_EQ(ops.zeiten("winfsp"), (std::vector<long>{1, 11, 21, 31}));
  // Stray processes are ended only once the letter is free, just before the start.
  EXPECT_EQ(ops.zeiten("fremde"), (std::vector<long>{31}));
  EXPECT_EQ(gezeigt[0],
            (Anzeige{"fehler", "Laufwerk Q: ist schon belegt. Bitte einen anderen Buchstaben wählen.", "", 0,
                     0, 'Q'}));
  EXPECT_EQ(gezeigt.size(), 2u);
}

TEST_F(Lauf, AMissingDriverIsAskedEveryCycleAndTheStartFollowsAtOnce) {
  ops.treiber = false;
  bei(4, [&] { ops.treiber = true; });
  laufen_bis(5);
  // The driver is asked for in every cycle, and the start comes in the same cycle it appears.
  EXPECT_EQ(ops.zeiten("winfsp"), (std::vector<long>{1, 2, 3, 4}));
  EXPECT_EQ(ops.zeiten("starten"), (std::vector<long>{4}));
  EXPECT_EQ(gezeigt[0].meldung, "Der Dateisystem-Treiber (WinFsp) fehlt.");
  EXPECT_EQ(gezeigt[0].phase, "fehler");
}

TEST_F(Lauf, AFailedStartShowsTheErrorAndWaitsThirtySeconds) {
  ops.startfehler = "rclone fehlt: /nirgends/rclone";
  laufen_bis(33);
  // After a failed start at 1, the next try comes 30 s later, at 31.
  EXPECT_EQ(ops.zeiten("starten"), (std::vector<long>{1, 31}));
  EXPECT_EQ(gezeigt[0], (Anzeige{"fehler", "rclone fehlt: /nirgends/rclone", "", 0, 0, 'Q'}));
  EXPECT_TRUE(log.enthaelt("error nimbo_drive_lib::laufwerk: [laufwerk] rclone fehlt: /nirgends/rclone"));
}

TEST_F(Lauf, ALetterThatNeverAppearsRestartsAfterSixtySecondsWithoutCountingAnExit) {
  ops.erscheint = false;
  ops.alte = true;
  laufen_bis(70);
  // The missing letter makes the child stop at 62 and restart at 67. This counts no exit, so the
  // device check is not moved forward.
  EXPECT_EQ(ops.zeiten("starten"), (std::vector<long>{1, 67}));
  EXPECT_EQ(ops.zeiten("stoppen"), (std::vector<long>{62, 70}));
  EXPECT_EQ(ops.zeiten("alte uebernehmen"), (std::vector<long>{1}));
  EXPECT_EQ(ops.zeiten("pruefen"), (std::vector<long>{1}));  // the device check stays on its 120 s
  EXPECT_EQ(gezeigt[1].meldung, "Das Laufwerk erscheint nicht – neuer Versuch.");
  EXPECT_TRUE(
      log.enthaelt("warning nimbo_drive_lib::laufwerk: [laufwerk] Q: erscheint nicht — rclone neu starten"));
}

TEST_F(Lauf, CounterPollRules) {
  struct Fall {
    const char* name;
    std::optional<nlohmann::json> antwort;
    std::uint64_t uploads, cache_bytes;
  };
  using J = nlohmann::json;
  // The uploads value is uploadsInProgress plus uploadsQueued, where a value that is not a
  // non-negative integer adds 0. Example: 2+3=5, and 1.5+4=4. bytesUsed replaces the old 5 only
  // when it is a non-negative integer. A sum past the top stays at UINT64_MAX. No answer keeps
  // both 9 and 5.
  const std::vector<Fall> faelle = {
      {"in progress only", J::parse(R"({"diskCache":{"uploadsInProgress":2}})"), 2, 5},
      {"both and bytes",
       J::parse(R"({"diskCache":{"uploadsInProgress":2,"uploadsQueued":3,"bytesUsed":1000}})"), 5, 1000},
      {"fractional bytes", J::parse(R"({"diskCache":{"uploadsQueued":1,"bytesUsed":12.5}})"), 1, 5},
      {"negative and text",
       J::parse(R"({"diskCache":{"uploadsInProgress":-1,"uploadsQueued":"3","bytesUsed":-4}})"), 0, 5},
      {"fractional count",
       J::parse(R"({"diskCache":{"uploadsInProgress":1.5,"uploadsQueued":4,"bytesUsed":0}})"), 4, 0},
      {"huge counts saturate",
       J::parse(R"({"diskCache":{"uploadsInProgress":18446744073709551615,"uploadsQueued":1}})"), UINT64_MAX,
       5},
      {"not an object", J::parse("[1,2]"), 0, 5},
      {"diskCache not an object", J::parse(R"({"diskCache":7})"), 0, 5},
      {"no answer", std::nullopt, 9, 5},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    plan.clear();
    ops.statistik = fall.antwort;
    mit([](nimbo::Zustand& z) {
      z.uploads = 9;
      z.cache_bytes = 5;
      z.beenden = false;
    });
    // Three cycles from the current count: start, poll, end.
    laufen_bis(uhr.zyklus + 3);  // start, poll, end
    EXPECT_EQ(mit([](nimbo::Zustand& z) {
                return std::pair{z.uploads, z.cache_bytes};
              }),
              std::pair(fall.uploads, fall.cache_bytes));
  }
}

TEST_F(Lauf, ABrokenLockEndsTheThreadAlone) {
  // The function given to mit throws, and the test catches that throw itself. After this, the
  // drive thread makes no further 1 s sleep.
  bei(3, [&] {
    try {
      mit([](nimbo::Zustand&) -> int { throw std::runtime_error("mitten im Schreiben"); });
    } catch (const std::runtime_error&) {
    }
  });
  // With 1000 as the target, the run can only return because the thread ends by itself.
  laufen_bis(1000);  // would never return if the thread went on
  EXPECT_EQ(uhr.zyklus, 3);
  EXPECT_TRUE(log.enthaelt("[laufwerk] Laufwerks-Thread endet"));
}

}  // namespace
