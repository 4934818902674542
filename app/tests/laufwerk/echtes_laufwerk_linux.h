#pragma once
// The drive thread on Linux against real peers: `rclone serve webdav` as the share (HTTPS with the test
// CA), the device-service stand-in of tools/, and the real `rclone mount` through FUSE on Q:'s folder.
// Needs root and /dev/fuse; without them the test is skipped (and fails under CI=true).

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "api/anmeldung.h"
#include "api/dienst.h"
#include "laufwerk/laufwerk.h"
#include "netz/netz.h"
#include "support/einhaengen_linux.h"
#include "support/hilfen.h"
#include "support/https.h"
#include "support/log_mitschnitt.h"
#include "support/prozess.h"
#include "system/system.h"

namespace echtes_laufwerk {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kToken = "dav-token-7f3a9c";

// The steady clock, which the test moves past the drive thread's waits (the back-off, the 120-second
// device check), and which can hold the drive thread between two cycles.
class VerstellbareUhr : public laufwerk::Uhr {
 public:
  laufwerk::Zeitpunkt jetzt() override { return std::chrono::steady_clock::now() + vorlauf.load(); }
  void schlafen(std::chrono::milliseconds dauer) override {
    std::this_thread::sleep_for(dauer);
    ++schlaefe;
    std::unique_lock halten(tor_);
    wartet_ = halt_;
    wecker_.notify_all();
    wecker_.wait(halten, [&] { return !halt_; });
    wartet_ = false;
  }
  // Holds the drive thread at the end of its next wait, before it reads the shared record; true once it
  // waits there.
  bool anhalten(std::chrono::seconds grenze = std::chrono::seconds(30)) {
    std::unique_lock halten(tor_);
    halt_ = true;
    return wecker_.wait_for(halten, grenze, [&] { return wartet_; });
  }
  void weiter() {
    std::lock_guard halten(tor_);
    halt_ = false;
    wecker_.notify_all();
  }
  std::atomic<std::chrono::steady_clock::duration> vorlauf{std::chrono::steady_clock::duration::zero()};
  std::atomic<unsigned> schlaefe{0};  // the drive thread's cycles, each ends in one wait

 private:
  std::mutex tor_;
  std::condition_variable wecker_;
  bool halt_ = false, wartet_ = false;
};

inline bool lebt(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

// Signed in at the device-service stand-in as the one account of the fixture.
inline api::Anmeldung anmelden(const std::string& basis) {
  auto ergebnis = api::api_anmelden_an(basis, "m.muster", "pw", std::nullopt);
  if (!ergebnis) throw std::runtime_error(ergebnis.error());
  return std::get<api::Angemeldet>(*ergebnis).anmeldung;
}

class EchtesLaufwerk : public ::testing::Test {
 protected:
  // The companion's upload limit, set after the share has started so that it slows the mount only.
  explicit EchtesLaufwerk(std::string bandbreite) : bandbreite_(std::move(bandbreite)) {}

  void SetUp() override {
    testhilfe::einhaengen_verlangen();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) setenv(v, (ordner / v).c_str(), 1);
    setenv("RCLONE_CA_CERT", testhilfe::test_ca().ca.c_str(), 1);  // the mount inherits it
    q = nimbo::system::einhaengepunkt('Q');
    // A companion of its own: a drive thread ends every companion started from its image path, and the
    // program's end-to-end test may run one from the build's path beside this one.
    fs::copy_file(testhilfe::bauordner("app/rclone"), ordner / "rclone");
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
    setenv("RCLONE_BWLIMIT", bandbreite_.c_str(), 1);
  }

  void TearDown() override {
    anhalten();
    unsetenv("RCLONE_BWLIMIT");
    unsetenv("RCLONE_CA_CERT");
    api::anmeldung_loeschen();
  }

  // The share on dav_port, again after it was ended; never slowed by the mount's limit.
  void freigabe_starten() {
    dav.emplace(std::vector<std::string>{"rclone", "serve", "webdav", freigabe.string(), "--addr",
                                         "127.0.0.1:" + std::to_string(dav_port), "--user", "m.muster",
                                         "--pass", kToken, "--cert", testhilfe::test_ca().zertifikat.string(),
                                         "--key", testhilfe::test_ca().schluessel.string()},
                std::map<std::string, std::string>{{"RCLONE_BWLIMIT", "off"}}, (ordner / "dav.log").string());
    ASSERT_TRUE(testhilfe::warte_bis([&] { return testhilfe::port_offen(dav_port); }));
  }

  // The drive thread started for Q: with the login; what it shows is kept in `gezeigt`.
  void starten(const api::Anmeldung& login) {
    nimbo::Zustand z;
    z.buchstabe = 'Q';
    z.anmeldung = login;
    z.soll_verbunden = true;
    zustand = std::make_shared<nimbo::GeteilterZustand>(z);
    laufwerk::Ueberwachung u{[this](const laufwerk::Anzeige& a) {
                               std::lock_guard halten(sperre);
                               gezeigt.push_back(a);
                             },
                             pfade(), zustand};
    operationen.emplace(dav_host(), basis);
    faden = std::thread([this, u] { laufwerk::ueberwachen(u, uhr, *operationen); });
  }

  // The companion's paths as the program gives them; its cache lives on from one drive thread to the next.
  laufwerk::Pfade pfade() const {
    return {ordner / "rclone", ordner / "daten" / "cache", ordner / "rclone.log",
            ordner / "daten" / "rclone.conf"};
  }
  std::string dav_host() const { return "127.0.0.1:" + std::to_string(dav_port); }

  // Signed in at the stand-in, the login stored, the drive thread started and connected.
  void starten() {
    const auto login = anmelden(basis);
    ASSERT_TRUE(api::anmeldung_speichern(login)) << "credential store (run inside scripts/testumgebung)";
    starten(login);
    ASSERT_TRUE(testhilfe::warte_bis([&] { return phase_ist("verbunden"); }, 60s)) << phase_und_meldung();
  }

  void anhalten() {
    if (!faden.joinable()) return;
    zustand->mit([](nimbo::Zustand& z) { z.beenden = true; });
    uhr.weiter();  // a test that held it and failed
    faden.join();
  }

  // The device revoked at the stand-in, as an administrator does; true when the service took it.
  bool widerrufen() {
    netz::Anfrage anfrage;
    anfrage.methode = netz::Methode::post;
    anfrage.url = basis + "/admin/widerrufen";
    anfrage.koerper = R"({"benutzer":"m.muster"})";
    anfrage.zeitlimit = 10s;
    auto antwort = netz::senden(anfrage);
    return antwort && antwort->status == 200;
  }

  template <typename F>
  auto mit(F&& f) {
    return zustand->mit(std::forward<F>(f));
  }
  bool phase_ist(const char* phase) {
    return mit([&](nimbo::Zustand& z) { return z.phase == phase; });
  }
  // The state, and the drive thread's own lines, for a failed wait.
  std::string phase_und_meldung() {
    std::string text = mit([](nimbo::Zustand& z) { return z.phase + " " + z.meldung; });
    for (const auto& z : log.zeilen()) text += "\n  " + z;
    return text;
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
  std::mutex sperre;
  std::vector<laufwerk::Anzeige> gezeigt;

 private:
  std::string bandbreite_;
};

// The companion started on its own through rclone_starten_bei, as the drive thread starts it, for Q:.
class EigenerBegleiter : public EchtesLaufwerk {
 protected:
  EigenerBegleiter() : EchtesLaufwerk("off") {}

  // No stored login here: the credential store stays untouched.
  void TearDown() override {
    anhalten();
    if (prozess) laufwerk::rclone_stoppen(*prozess);
    unsetenv("RCLONE_BWLIMIT");
    unsetenv("RCLONE_CA_CERT");
  }

  void hochfahren(const api::Anmeldung& login) {
    auto p = laufwerk::rclone_starten_bei(dav_host(), pfade(), login, 'Q', std::nullopt);
    ASSERT_TRUE(p) << p.error();
    prozess = std::move(*p);
    ASSERT_TRUE(testhilfe::warte_bis([] { return nimbo::system::buchstabe_belegt('Q'); }, 60s))
        << testhilfe::lesen_was_geht(ordner / "rclone.log");
  }
  void herunterfahren() {
    laufwerk::rclone_stoppen(*prozess);
    prozess.reset();
  }

  // The test's log lines, for a failed wait.
  std::string zeilen() {
    std::string text;
    for (const auto& z : log.zeilen()) text += z + "\n";
    return text;
  }

  std::optional<laufwerk::RcloneProzess> prozess;
};

}  // namespace echtes_laufwerk
