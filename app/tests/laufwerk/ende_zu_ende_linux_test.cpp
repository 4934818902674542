// The drive thread end to end on Linux with real peers: `rclone serve webdav` as the share (HTTPS with
// the test CA), the device-service stand-in of tools/, and the real `rclone mount` through FUSE on the
// letter's folder. Needs root and /dev/fuse.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string_view>
#include <thread>

#include "api/anmeldung.h"
#include "api/dienst.h"
#include "laufwerk/laufwerk.h"
#include "netz/netz.h"
#include "support/hilfen.h"
#include "support/https.h"
#include "support/log_mitschnitt.h"
#include "support/prozess.h"
#include "system/system.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kToken = "dav-token-7f3a9c";

// The steady clock, which the test can move ahead so that the 120-second device check is due at once.
class VerstellbareUhr : public laufwerk::Uhr {
 public:
  laufwerk::Zeitpunkt jetzt() override { return std::chrono::steady_clock::now() + vorlauf.load(); }
  void schlafen(std::chrono::milliseconds dauer) override {
    std::this_thread::sleep_for(dauer);
    ++schlaefe;
  }
  std::atomic<std::chrono::steady_clock::duration> vorlauf{std::chrono::steady_clock::duration::zero()};
  std::atomic<unsigned> schlaefe{0};  // the drive thread's cycles, each ends in one wait
};

bool lebt(unsigned long pid) { return pid != 0 && kill(static_cast<pid_t>(pid), 0) == 0; }

// The pids of the "rclone gestartet" lines, in order.
std::vector<unsigned long> gestartete(const testhilfe::LogMitschnitt& log) {
  std::vector<unsigned long> pids;
  const std::regex muster(R"(\[laufwerk\] rclone gestartet \(pid (\d+), Q:\))");
  for (const auto& z : log.zeilen()) {
    std::smatch treffer;
    if (std::regex_search(z, treffer, muster)) pids.push_back(std::stoul(treffer[1]));
  }
  return pids;
}

std::string variable_von(unsigned long pid, const std::string& name) {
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

api::Anmeldung anmelden(const std::string& basis) {
  auto ergebnis = api::api_anmelden_an(basis, "m.muster", "pw", std::nullopt);
  if (!ergebnis) throw std::runtime_error(ergebnis.error());
  return std::get<api::Angemeldet>(*ergebnis).anmeldung;
}

class EndeZuEnde : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || !fs::exists("/dev/fuse") || !nimbo::system::winfsp_vorhanden()) {
      // CI runs as root with FUSE: there a skip would hide that the run never happened.
      const char* ci = std::getenv("CI");
      if (ci && std::string_view(ci) == "true")
        FAIL() << "CI=true, but root, /dev/fuse or fusermount3 is missing";
      GTEST_SKIP() << "needs root, /dev/fuse and fusermount3";
    }
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) setenv(v, (ordner / v).c_str(), 1);
    setenv("RCLONE_CA_CERT", testhilfe::test_ca().ca.c_str(), 1);  // the mount inherits it

    testhilfe::datei_schreiben(freigabe / "tekta" / "Projekte" / "plan.txt", "Plan");
    dav_port = testhilfe::freier_port();
    dav.emplace(std::vector<std::string>{"rclone", "serve", "webdav", freigabe.string(), "--addr",
                                         "127.0.0.1:" + std::to_string(dav_port), "--user", "m.muster",
                                         "--pass", kToken, "--cert", testhilfe::test_ca().zertifikat.string(),
                                         "--key", testhilfe::test_ca().schluessel.string()},
                std::map<std::string, std::string>{}, (ordner / "dav.log").string());
    testhilfe::datei_schreiben(ordner / "konten.json",
                               R"([{"login":"m.muster","passwort":"pw","name":"Max Muster","token":")" +
                                   std::string(kToken) + R"(","firmen":[{"pid":7,"firma":"Muster GmbH"}]}])");
    dienst_port = testhilfe::freier_port();
    dienst.emplace(
        std::vector<std::string>{testhilfe::bauordner("tools/geraetedienst/geraetedienst").string(),
                                 "--konten", (ordner / "konten.json").string(), "--port",
                                 std::to_string(dienst_port), "--zertifikat",
                                 testhilfe::test_ca().zertifikat.string(), "--schluessel",
                                 testhilfe::test_ca().schluessel.string()},
        std::map<std::string, std::string>{}, (ordner / "dienst.log").string());
    ASSERT_TRUE(testhilfe::warte_bis([&] { return testhilfe::port_offen(dav_port); }));
    ASSERT_TRUE(testhilfe::warte_bis([&] { return testhilfe::port_offen(dienst_port); }));
    basis = "https://127.0.0.1:" + std::to_string(dienst_port);
    // Slow uploads of the mount only (set after the share has started), so that one stays visible.
    setenv("RCLONE_BWLIMIT", "1M", 1);
  }

  void TearDown() override {
    anhalten();
    unsetenv("RCLONE_BWLIMIT");
    unsetenv("RCLONE_CA_CERT");
  }

  void starten(const api::Anmeldung& login) {
    nimbo::Zustand z;
    z.buchstabe = 'Q';
    z.anmeldung = login;
    z.soll_verbunden = true;
    zustand = std::make_shared<nimbo::GeteilterZustand>(z);
    laufwerk::Pfade pfade{testhilfe::bauordner("app/rclone"), ordner / "daten" / "cache",
                          ordner / "rclone.log", ordner / "daten" / "rclone.conf"};
    laufwerk::Ueberwachung u{[this](const laufwerk::Anzeige& a) {
                               std::lock_guard halten(sperre);
                               gezeigt.push_back(a);
                             },
                             pfade, zustand};
    operationen.emplace("127.0.0.1:" + std::to_string(dav_port), basis);
    faden = std::thread([this, u] { laufwerk::ueberwachen(u, uhr, *operationen); });
  }

  void anhalten() {
    if (!faden.joinable()) return;
    zustand->mit([](nimbo::Zustand& z) { z.beenden = true; });
    faden.join();
  }

  template <typename F>
  auto mit(F&& f) {
    return zustand->mit(std::forward<F>(f));
  }
  bool gezeigt_mit(const std::function<bool(const laufwerk::Anzeige&)>& test, std::size_t ab = 0) {
    std::lock_guard halten(sperre);
    for (std::size_t i = ab; i < gezeigt.size(); ++i)
      if (test(gezeigt[i])) return true;
    return false;
  }
  std::size_t anzahl_gezeigt() {
    std::lock_guard halten(sperre);
    return gezeigt.size();
  }
  bool phase_ist(const char* phase) {
    return mit([&](nimbo::Zustand& z) { return z.phase == phase; });
  }

  testhilfe::TempOrdner ordner;
  fs::path freigabe = ordner / "freigabe";
  int dav_port = 0, dienst_port = 0;
  std::string basis;
  std::optional<testhilfe::Hintergrund> dav, dienst;
  testhilfe::CaVertrauen vertrauen;
  testhilfe::LogMitschnitt log;
  VerstellbareUhr uhr;
  std::optional<laufwerk::EchteOperationen> operationen;
  nimbo::ZustandHandle zustand;
  std::thread faden;
  std::mutex sperre;
  std::vector<laufwerk::Anzeige> gezeigt;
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
  const auto erster = gestartete(log).at(0);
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
  ASSERT_EQ(kill(static_cast<pid_t>(erster), SIGKILL), 0);
  EXPECT_TRUE(testhilfe::warte_bis(
      [&] {
        return gezeigt_mit([](const laufwerk::Anzeige& a) {
          return a.phase == "fehler" && a.meldung == "Verbindung unterbrochen – neuer Versuch in 2 s.";
        });
      },
      30s));
  ASSERT_TRUE(
      testhilfe::warte_bis([&] { return gestartete(log).size() == 2 && phase_ist("verbunden"); }, 60s));
  const auto zweiter = gestartete(log).at(1);
  EXPECT_NE(variable_von(zweiter, "RCLONE_RC_PASS"), rc_passwort);
  EXPECT_EQ(testhilfe::datei_lesen(laufwerk_q / "hallo.txt"), "Grüße aus dem Laufwerk");
  EXPECT_TRUE(log.enthaelt(
      "warning nimbo_drive_lib::laufwerk: [laufwerk] rclone beendet sich (signal: 9) — neuer Versuch"));

  // Revoked at the service: the next device check signs the drive out and removes the mount.
  netz::Anfrage anfrage;
  anfrage.methode = netz::Methode::post;
  anfrage.url = basis + "/admin/widerrufen";
  anfrage.koerper = R"({"benutzer":"m.muster"})";
  anfrage.zeitlimit = 10s;
  auto widerruf = netz::senden(anfrage);
  ASSERT_TRUE(widerruf && widerruf->status == 200);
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
  ASSERT_TRUE(
      testhilfe::warte_bis([&] { return gestartete(log).size() == 3 && phase_ist("verbunden"); }, 60s))
      << mit([](nimbo::Zustand& z) { return z.phase + " " + z.meldung; });
  const auto dritter = gestartete(log).at(2);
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
