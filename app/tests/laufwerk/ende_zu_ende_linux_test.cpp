// The drive thread end to end on Linux with the real peers of echtes_laufwerk_linux.h: mounted, watched,
// restarted, signed out at the service and stopped.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "laufwerk/echtes_laufwerk_linux.h"

namespace {

using namespace echtes_laufwerk;

std::string variable_von(pid_t pid, const std::string& name) {
  const auto text = testhilfe::datei_lesen("/proc/" + std::to_string(pid) + "/environ");
  std::size_t anfang = 0;
  while (anfang < text.size()) {
    auto ende = text.find('\0', anfang);
    if (ende == std::string::npos) ende = text.size();
    const auto eintrag = text.substr(anfang, ende - anfang);
    if (eintrag.rfind(name + "=", 0) == 0) return eintrag.substr(name.size() + 1);
    anfang = ende + 1;
  }
  return {};
}

class EndeZuEnde : public EchtesLaufwerk {
 protected:
  // Slow uploads of the mount, so that one stays visible.
  EndeZuEnde() : EchtesLaufwerk("1M") {}

  void SetUp() override {
    testhilfe::datei_schreiben(freigabe / "tekta" / "Projekte" / "plan.txt", "Plan");
    EchtesLaufwerk::SetUp();
  }
};

TEST_F(EndeZuEnde, MountsWatchesRestartsSignsOutAndStopsCleanly) {
  const fs::path laufwerk_q = nimbo::system::einhaengepunkt('Q');
  const auto login = anmelden(basis);
  ASSERT_TRUE(api::anmeldung_speichern(login)) << "credential store (run inside scripts/testumgebung)";
  ASSERT_TRUE(api::anmeldung_laden());
  starten(login);

  // Connecting, then connected with the share's files visible and no wrong-company hint.
  ASSERT_TRUE(testhilfe::warte_bis([&] { return phase_ist("verbunden"); }, 60s));
  {
    std::lock_guard halten(sperre);
    EXPECT_EQ(gezeigt.front().phase, "verbinde");
  }
  EXPECT_TRUE(nimbo::system::buchstabe_belegt('Q'));
  EXPECT_EQ(testhilfe::datei_lesen(laufwerk_q / "Projekte" / "plan.txt"), "Plan");
  EXPECT_TRUE(mit([](nimbo::Zustand& z) { return z.hinweis.empty(); }));
  const auto erster = gestartete().at(0);
  const auto rc_passwort = variable_von(erster, "RCLONE_RC_PASS");
  const auto verschleiert = variable_von(erster, "RCLONE_CONFIG_NIMBODRIVE_PASS");
  ASSERT_EQ(rc_passwort.size(), 32u);

  // A file written into the drive reaches the share.
  testhilfe::datei_schreiben(laufwerk_q / "hallo.txt", "Grüße aus dem Laufwerk");
  EXPECT_TRUE(testhilfe::warte_bis(
      [&] {
        return fs::exists(freigabe / "tekta" / "hallo.txt") &&
               testhilfe::datei_lesen(freigabe / "tekta" / "hallo.txt") == "Grüße aus dem Laufwerk";
      },
      90s));

  // A slow upload shows in the counters and they return to 0 when it is done.
  {
    std::ofstream gross(laufwerk_q / "gross.bin", std::ios::binary);
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 6; ++i) gross << block;
  }
  EXPECT_TRUE(
      testhilfe::warte_bis([&] { return mit([](nimbo::Zustand& z) { return z.uploads > 0; }); }, 60s));
  EXPECT_TRUE(
      testhilfe::warte_bis([&] { return mit([](nimbo::Zustand& z) { return z.uploads == 0; }); }, 120s));
  EXPECT_EQ(fs::file_size(freigabe / "tekta" / "gross.bin"), 6u << 20);

  // The child killed from outside: the drive notices, waits 2 s and mounts again.
  ASSERT_EQ(kill(erster, SIGKILL), 0);
  EXPECT_TRUE(testhilfe::warte_bis(
      [&] {
        return gezeigt_mit([](const laufwerk::Anzeige& a) {
          return a.phase == "fehler" && a.meldung == "Verbindung unterbrochen – neuer Versuch in 2 s.";
        });
      },
      30s));
  ASSERT_TRUE(testhilfe::warte_bis([&] { return gestartete().size() == 2 && phase_ist("verbunden"); }, 60s))
      << phase_und_meldung();
  const auto zweiter = gestartete().at(1);
  EXPECT_NE(variable_von(zweiter, "RCLONE_RC_PASS"), rc_passwort);
  EXPECT_EQ(testhilfe::datei_lesen(laufwerk_q / "hallo.txt"), "Grüße aus dem Laufwerk");
  EXPECT_TRUE(log.enthaelt(
      "warning nimbo_drive_lib::laufwerk: [laufwerk] rclone beendet sich (signal: 9) — neuer Versuch"));

  // Revoked at the service: the next device check signs the drive out and removes the mount.
  ASSERT_TRUE(widerrufen());
  uhr.vorlauf = std::chrono::steady_clock::duration(121s);
  ASSERT_TRUE(testhilfe::warte_bis([&] { return phase_ist("abgemeldet"); }, 60s));
  EXPECT_TRUE(mit([](nimbo::Zustand& z) {
    return !z.anmeldung && !z.soll_verbunden &&
           z.meldung == "Dieses Gerät wurde abgemeldet. Bitte erneut anmelden.";
  }));
  EXPECT_TRUE(
      log.enthaelt("warning nimbo_drive_lib::laufwerk: [laufwerk] Geraet wurde am Server abgemeldet"));
  EXPECT_FALSE(nimbo::system::buchstabe_belegt('Q'));
  EXPECT_FALSE(api::anmeldung_laden());  // the login is gone from the credential store
  EXPECT_TRUE(testhilfe::warte_bis([&] { return !lebt(zweiter); }, 5s));
  // A few more cycles of the drive thread: the state sticks.
  const unsigned bisher = uhr.schlaefe;
  EXPECT_TRUE(testhilfe::warte_bis([&] { return uhr.schlaefe >= bisher + 3; }, 60s));
  EXPECT_TRUE(phase_ist("abgemeldet"));

  // Signed in again from the page; then the quit sequence's stop unmounts and leaves no companion.
  const auto neu = anmelden(basis);
  mit([&](nimbo::Zustand& z) {
    z.anmeldung = neu;
    z.soll_verbunden = true;
    z.phase = "getrennt";
    z.meldung.clear();
  });
  ASSERT_TRUE(testhilfe::warte_bis([&] { return gestartete().size() == 3 && phase_ist("verbunden"); }, 60s))
      << phase_und_meldung();
  const auto dritter = gestartete().at(2);
  const auto gezeigt_vor_stopp = anzahl_gezeigt();
  anhalten();
  EXPECT_TRUE(mit([](nimbo::Zustand& z) { return z.beendet; }));
  EXPECT_FALSE(lebt(dritter));
  EXPECT_FALSE(nimbo::system::buchstabe_belegt('Q'));
  EXPECT_FALSE(log.enthaelt("rclone hart beendet"));
  int sauber = 0;
  for (const auto& z : log.zeilen())
    sauber += z == "info nimbo_drive_lib::laufwerk: [laufwerk] rclone beendet";
  EXPECT_EQ(sauber, 2);                            // the sign-out at the service and the final stop
  EXPECT_EQ(anzahl_gezeigt(), gezeigt_vor_stopp);  // nothing is published on the way out

  // No secret in any log line.
  for (const auto& zeile : log.zeilen()) {
    for (const auto& geheim : {std::string(kToken), rc_passwort, verschleiert}) {
      EXPECT_EQ(zeile.find(geheim), std::string::npos) << zeile;
    }
  }
}

}  // namespace
