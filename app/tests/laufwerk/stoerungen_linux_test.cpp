// Fault runs of the drive thread against real peers on Linux: the companion killed again and again while
// files are written into the drive, the share's server gone for 30 s, the device revoked at the service.
// The share is `rclone serve webdav` (HTTPS with the test CA), the service the stand-in of tools/, the
// mount the real `rclone mount` through FUSE. Needs root and /dev/fuse; long (label "lang").

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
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

constexpr const char* kToken = "dav-token-c41d9e";

// The steady clock, which the test moves past the drive thread's waits.
class VerstellbareUhr : public laufwerk::Uhr {
 public:
  laufwerk::Zeitpunkt jetzt() override { return std::chrono::steady_clock::now() + vorlauf.load(); }
  void schlafen(std::chrono::milliseconds dauer) override { std::this_thread::sleep_for(dauer); }
  std::atomic<std::chrono::steady_clock::duration> vorlauf{std::chrono::steady_clock::duration::zero()};
};

bool lebt(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

std::string zufallsdaten(std::size_t groesse, unsigned saat) {
  std::mt19937 zufall(saat);
  std::string daten(groesse, '\0');
  for (auto& c : daten) c = static_cast<char>(zufall());
  return daten;
}

// The file's content when it has the size expected ("" otherwise, and while there is none).
std::string inhalt_bei(const fs::path& datei, std::size_t groesse) {
  std::error_code f;
  if (fs::file_size(datei, f) != groesse || f) return {};
  std::ifstream ein(datei, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(ein), {});
}

class Stoerungen : public ::testing::Test {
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
    q = nimbo::system::einhaengepunkt('Q');
    fs::create_directories(freigabe / "tekta");
    dav_port = testhilfe::freier_port();
    freigabe_starten();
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
    ASSERT_TRUE(testhilfe::warte_bis([&] { return testhilfe::port_offen(dienst_port); }));
    basis = "https://127.0.0.1:" + std::to_string(dienst_port);
    // The companion's uploads go slowly (set after the share has started), so that some are pending
    // whenever it dies.
    setenv("RCLONE_BWLIMIT", "2M", 1);
  }

  void TearDown() override {
    anhalten();
    unsetenv("RCLONE_BWLIMIT");
    unsetenv("RCLONE_CA_CERT");
    api::anmeldung_loeschen();
  }

  void freigabe_starten() {
    dav.emplace(std::vector<std::string>{"rclone", "serve", "webdav", freigabe.string(), "--addr",
                                         "127.0.0.1:" + std::to_string(dav_port), "--user", "m.muster",
                                         "--pass", kToken, "--cert", testhilfe::test_ca().zertifikat.string(),
                                         "--key", testhilfe::test_ca().schluessel.string()},
                std::map<std::string, std::string>{{"RCLONE_BWLIMIT", "off"}}, (ordner / "dav.log").string());
    ASSERT_TRUE(testhilfe::warte_bis([&] { return testhilfe::port_offen(dav_port); }));
  }

  // Signed in at the stand-in, the login stored, the drive thread started for Q:.
  void starten() {
    auto ergebnis = api::api_anmelden_an(basis, "m.muster", "pw", std::nullopt);
    ASSERT_TRUE(ergebnis) << ergebnis.error();
    const auto login = std::get<api::Angemeldet>(*ergebnis).anmeldung;
    ASSERT_TRUE(api::anmeldung_speichern(login)) << "credential store (run inside scripts/testumgebung)";
    nimbo::Zustand z;
    z.buchstabe = 'Q';
    z.anmeldung = login;
    z.soll_verbunden = true;
    zustand = std::make_shared<nimbo::GeteilterZustand>(z);
    laufwerk::Pfade pfade{testhilfe::bauordner("app/rclone"), ordner / "daten" / "cache",
                          ordner / "rclone.log", ordner / "daten" / "rclone.conf"};
    // What the tray would show is read from the shared record here.
    laufwerk::Ueberwachung u{[](const laufwerk::Anzeige&) {}, pfade, zustand};
    operationen.emplace("127.0.0.1:" + std::to_string(dav_port), basis);
    faden = std::thread([this, u] { laufwerk::ueberwachen(u, uhr, *operationen); });
    ASSERT_TRUE(testhilfe::warte_bis([&] { return phase_ist("verbunden"); }, 60s)) << phase_und_meldung();
  }

  void anhalten() {
    if (!faden.joinable()) return;
    zustand->mit([](nimbo::Zustand& z) { z.beenden = true; });
    faden.join();
  }

  bool phase_ist(const char* phase) {
    return zustand->mit([&](nimbo::Zustand& z) { return z.phase == phase; });
  }
  std::string phase_und_meldung() {
    return zustand->mit([](nimbo::Zustand& z) { return z.phase + " " + z.meldung; });
  }
  // How often the drive thread saw its companion killed.
  unsigned tode() {
    unsigned n = 0;
    for (const auto& z : log.zeilen()) n += z.find("rclone beendet sich (signal: 9)") != std::string::npos;
    return n;
  }
  // The pids of the "rclone gestartet" lines, in order.
  std::vector<pid_t> gestartete() {
    std::vector<pid_t> pids;
    const std::regex muster(R"(\[laufwerk\] rclone gestartet \(pid (\d+), Q:\))");
    for (const auto& z : log.zeilen()) {
      std::smatch treffer;
      if (std::regex_search(z, treffer, muster)) pids.push_back(std::stoi(treffer[1]));
    }
    return pids;
  }
  // Waits until every file is on the share byte for byte; names the first one that is not.
  std::string fehlt_auf_der_freigabe(const std::map<std::string, std::string>& dateien,
                                     std::chrono::seconds grenze) {
    std::string fehlt;
    testhilfe::warte_bis(
        [&] {
          for (const auto& [name, daten] : dateien) {
            if (inhalt_bei(freigabe / "tekta" / name, daten.size()) != daten) {
              fehlt = name;
              return false;
            }
          }
          fehlt.clear();
          return true;
        },
        grenze);
    return fehlt;
  }

  testhilfe::TempOrdner ordner;
  fs::path freigabe = ordner / "freigabe";
  fs::path q;  // the letter's folder, once the data folder points into the test's own
  int dav_port = 0, dienst_port = 0;
  std::string basis;
  std::optional<testhilfe::Hintergrund> dav, dienst;
  testhilfe::CaVertrauen vertrauen;
  testhilfe::LogMitschnitt log;
  VerstellbareUhr uhr;
  std::optional<laufwerk::EchteOperationen> operationen;
  nimbo::ZustandHandle zustand;
  std::thread faden;
};

TEST_F(Stoerungen, ZehnmalGetoetetWaehrendGeschriebenWirdUndNichtsGehtVerloren) {
  ASSERT_NO_FATAL_FAILURE(starten());
  std::map<std::string, std::string> geschrieben;  // every file whose writing ended without an error
  const std::array<int, 10> pausen = {2, 5, 15, 30, 60, 60, 60, 60, 60, 60};
  for (unsigned runde = 0; runde < pausen.size(); ++runde) {
    SCOPED_TRACE("Runde " + std::to_string(runde));
    ASSERT_TRUE(testhilfe::warte_bis([&] { return phase_ist("verbunden"); }, 90s)) << phase_und_meldung();
    // A file written whole, then another still being written when the companion dies.
    const auto name = "ganz-" + std::to_string(runde) + ".bin";
    const auto daten = zufallsdaten(3 << 20, runde);
    testhilfe::datei_schreiben(q / name, daten);
    geschrieben[name] = daten;

    const auto pid = gestartete().back();
    std::atomic<bool> schreibt{false};
    std::thread schreiber([&, runde] {
      const auto block = zufallsdaten(256 << 10, 100 + runde);
      std::ofstream aus(q / ("halb-" + std::to_string(runde) + ".bin"), std::ios::binary);
      for (int i = 0; i < 400 && aus; ++i) {
        aus.write(block.data(), std::streamsize(block.size()));
        aus.flush();
        schreibt = true;
      }
    });
    testhilfe::warte_bis([&] { return schreibt.load(); }, 30s);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    schreiber.join();  // its writes fail once the mount is gone; that file counts as not written

    // The Part's back-off text, then a new mount once the test's clock has passed the wait.
    const auto erwartet =
        "Verbindung unterbrochen – neuer Versuch in " + std::to_string(pausen[runde]) + " s.";
    ASSERT_TRUE(testhilfe::warte_bis(
        [&] {
          return tode() == runde + 1 && zustand->mit([](nimbo::Zustand& z) { return z.meldung; }) == erwartet;
        },
        60s))
        << phase_und_meldung();
    uhr.vorlauf = uhr.vorlauf.load() + std::chrono::seconds(pausen[runde] + 1);
    ASSERT_TRUE(testhilfe::warte_bis([&] { return gestartete().size() == runde + 2; }, 60s));
    EXPECT_FALSE(lebt(pid));
  }
  ASSERT_TRUE(testhilfe::warte_bis([&] { return phase_ist("verbunden"); }, 90s)) << phase_und_meldung();

  // Every file written whole reaches the share byte for byte, none cut short.
  EXPECT_EQ(fehlt_auf_der_freigabe(geschrieben, 300s), "");
  for (const auto& [name, daten] : geschrieben)
    EXPECT_TRUE(inhalt_bei(q / name, daten.size()) == daten) << name;
}

TEST_F(Stoerungen, FreigabeDreissigSekundenFortUndDasLaufwerkKommtOhneNeueAnmeldungZurueck) {
  ASSERT_NO_FATAL_FAILURE(starten());
  std::map<std::string, std::string> dateien = {{"vorher.bin", zufallsdaten(1 << 20, 1)}};
  testhilfe::datei_schreiben(q / "vorher.bin", dateien["vorher.bin"]);
  ASSERT_EQ(fehlt_auf_der_freigabe(dateien, 120s), "");

  // Written just before the server goes: its upload meets the outage.
  dateien["waehrenddessen.bin"] = zufallsdaten(2 << 20, 2);
  testhilfe::datei_schreiben(q / "waehrenddessen.bin", dateien["waehrenddessen.bin"]);
  const auto anmeldungen = testhilfe::datei_lesen(ordner / "dienst.log");
  dav->beenden();
  // The outage itself lasts 30 s: that is the fault, not a wait for something.
  std::this_thread::sleep_for(30s);
  ASSERT_NO_FATAL_FAILURE(freigabe_starten());

  EXPECT_TRUE(testhilfe::warte_bis([&] { return phase_ist("verbunden"); }, 120s)) << phase_und_meldung();
  EXPECT_EQ(fehlt_auf_der_freigabe(dateien, 180s), "");
  EXPECT_TRUE(inhalt_bei(q / "vorher.bin", 1 << 20) == dateien["vorher.bin"]);
  // No new sign-in: the service saw no second one, and the login is the one stored.
  const auto log_dienst = testhilfe::datei_lesen(ordner / "dienst.log");
  EXPECT_EQ(log_dienst.find("anmelden", anmeldungen.size()), std::string::npos) << log_dienst;
  EXPECT_TRUE(zustand->mit([](nimbo::Zustand& z) { return z.anmeldung.has_value(); }));
}

TEST_F(Stoerungen, WiderrufenHeisstBinnen125SekundenAbgemeldet) {
  ASSERT_NO_FATAL_FAILURE(starten());
  const auto pid = gestartete().back();
  netz::Anfrage anfrage;
  anfrage.methode = netz::Methode::post;
  anfrage.url = basis + "/admin/widerrufen";
  anfrage.koerper = R"({"benutzer":"m.muster"})";
  anfrage.zeitlimit = 10s;
  const auto widerrufen = std::chrono::steady_clock::now();
  auto antwort = netz::senden(anfrage);
  ASSERT_TRUE(antwort && antwort->status == 200);

  // Real time: the device check runs every 120 s.
  ASSERT_TRUE(testhilfe::warte_bis([&] { return phase_ist("abgemeldet"); }, 130s)) << phase_und_meldung();
  EXPECT_LE(std::chrono::steady_clock::now() - widerrufen, 125s);
  EXPECT_TRUE(zustand->mit([](nimbo::Zustand& z) {
    return !z.anmeldung && !z.soll_verbunden &&
           z.meldung == "Dieses Gerät wurde abgemeldet. Bitte erneut anmelden.";
  }));
  EXPECT_FALSE(api::anmeldung_laden());
  EXPECT_TRUE(testhilfe::warte_bis([&] { return !nimbo::system::buchstabe_belegt('Q') && !lebt(pid); }, 30s));
}

}  // namespace
