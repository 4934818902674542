// Fault runs of the drive thread against real peers on Linux: the companion killed again and again while
// files are written into the drive, the share's server gone for 30 s, the device revoked at the service.
// The peers are those of echtes_laufwerk_linux.h; long (label "lang").

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "laufwerk/echtes_laufwerk_linux.h"

namespace {

using namespace echtes_laufwerk;

using testhilfe::zufallsdaten;

// The file's content when it has the size expected ("" otherwise, and while there is none).
std::string inhalt_bei(const fs::path& datei, std::size_t groesse) {
  std::error_code f;
  if (fs::file_size(datei, f) != groesse || f) return {};
  return testhilfe::lesen_was_geht(datei);
}

class Stoerungen : public EchtesLaufwerk {
 protected:
  // The companion's uploads go slowly, so that some are pending whenever it dies.
  Stoerungen() : EchtesLaufwerk("2M") {}

  // How often the drive thread saw its companion killed.
  unsigned tode() {
    unsigned n = 0;
    for (const auto& z : log.zeilen()) n += z.find("rclone beendet sich (signal: 9)") != std::string::npos;
    return n;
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

TEST_F(Stoerungen, NachDemTodDesProgrammsOderDesBegleitersWirdDerUploadNachgeholt) {
  const auto login = anmelden(basis);
  ASSERT_TRUE(api::anmeldung_speichern(login)) << "credential store (run inside scripts/testumgebung)";
  // The program's death ends its companion by SIGTERM, sent as the thread that started it ends: the
  // companion unmounts itself. One ended by SIGKILL (by hand, by the kernel's OOM killer, after it hung on
  // SIGTERM) leaves its mount dead, and the next drive thread detaches it.
  struct Fall {
    const char* name;
    bool getoetet;
  };
  for (const auto& fall : {Fall{"beendet.bin", false}, Fall{"getoetet.bin", true}}) {
    SCOPED_TRACE(fall.name);
    // The companion, started from a thread that then ends, as the program's death ends it; a file written
    // into the drive not yet uploaded.
    const auto daten = zufallsdaten(3 << 20, fall.getoetet ? 8 : 7);
    pid_t pid = 0;
    std::thread([&] {
      auto p = laufwerk::rclone_starten_bei(dav_host(), pfade(), login, 'Q', std::nullopt);
      ASSERT_TRUE(p) << p.error();
      pid = static_cast<pid_t>(laufwerk::rclone_pid(*p));
      ASSERT_TRUE(testhilfe::warte_bis([] { return nimbo::system::buchstabe_belegt('Q'); }, 60s));
      testhilfe::datei_schreiben(q / fall.name, daten);
      // Queued once its cache file is closed; a kill while rclone still writes its note loses the file.
      ASSERT_TRUE(testhilfe::warte_bis(
          [&] {
            const auto stats = laufwerk::rc_aufruf(*p, "vfs/stats");
            return stats && stats->value("/diskCache/uploadsQueued"_json_pointer, 0) == 1;
          },
          30s));
      if (fall.getoetet) {
        ASSERT_EQ(kill(pid, SIGKILL), 0);
      }
    }).join();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(testhilfe::warte_bis([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 30s));
    std::error_code f;
    if (fall.getoetet) {
      EXPECT_FALSE(fs::exists(q, f));
      ASSERT_EQ(f, std::errc::not_connected) << "a dead mount on Q:";
    } else {
      EXPECT_TRUE(fs::is_directory(q, f)) << f.message();
      EXPECT_FALSE(nimbo::system::buchstabe_belegt('Q'));
    }
    ASSERT_FALSE(fs::exists(freigabe / "tekta" / fall.name));

    // The next drive thread detaches a dead mount and says so, mounts again, and the companion's cache
    // finishes the upload.
    starten(login);
    ASSERT_TRUE(testhilfe::warte_bis([&] { return phase_ist("verbunden"); }, 60s)) << phase_und_meldung();
    EXPECT_EQ(log.enthaelt("warning nimbo_drive_lib::laufwerk: [laufwerk] Q: tote Einbindung abgehaengt"),
              fall.getoetet);
    EXPECT_EQ(fehlt_auf_der_freigabe({{fall.name, daten}}, 120s), "")
        << testhilfe::datei_lesen(ordner / "rclone.log");
    anhalten();
  }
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
  const auto widerrufen_um = std::chrono::steady_clock::now();
  ASSERT_TRUE(widerrufen());

  // Real time: the device check runs every 120 s.
  ASSERT_TRUE(testhilfe::warte_bis([&] { return phase_ist("abgemeldet"); }, 130s)) << phase_und_meldung();
  EXPECT_LE(std::chrono::steady_clock::now() - widerrufen_um, 125s);
  EXPECT_TRUE(zustand->mit([](nimbo::Zustand& z) {
    return !z.anmeldung && !z.soll_verbunden &&
           z.meldung == "Dieses Gerät wurde abgemeldet. Bitte erneut anmelden.";
  }));
  EXPECT_FALSE(api::anmeldung_laden());
  EXPECT_TRUE(testhilfe::warte_bis([&] { return !nimbo::system::buchstabe_belegt('Q') && !lebt(pid); }, 30s));
}

}  // namespace
