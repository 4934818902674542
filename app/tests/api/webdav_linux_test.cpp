// Folder check and one file's state against real share servers over HTTPS with the test CA: rclone serve
// webdav and Apache httpd with mod_dav, which write their listings differently.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "api/dienst.h"
#include "support/freigabe_linux.h"
#include "support/hilfen.h"
#include "support/https.h"

namespace {

namespace fs = std::filesystem;
using testhilfe::Freigabeserver;

const api::Anmeldung anna{"anna.m", "t\u00f6k-1", "Anna", "Firma", "PC"};

class EchteFreigabe : public testing::TestWithParam<Freigabeserver> {
 protected:
  void SetUp() override {
    fs::create_directories(daten / "tekta");
    freigabe = std::make_unique<testhilfe::Freigabe>(
        testhilfe::FreigabeEinstellung{GetParam(), daten, 0, anna.benutzer, anna.token});
  }

  std::string wurzel(const std::string& pfad = "/tekta/") const { return freigabe->url(pfad); }

  testhilfe::TempOrdner ordner;
  fs::path daten = ordner / "daten";
  std::unique_ptr<testhilfe::Freigabe> freigabe;
  testhilfe::CaVertrauen vertrauen;
};

TEST_P(EchteFreigabe, TheRootAloneIsEmptyAndOneOrTwoEntriesAreNot) {
  EXPECT_TRUE(api::ordner_leer_an(wurzel(), anna)) << freigabe->log();
  fs::create_directory(daten / "tekta/Projekte");
  EXPECT_FALSE(api::ordner_leer_an(wurzel(), anna)) << freigabe->log();
  testhilfe::datei_schreiben(daten / "tekta/notiz.txt", "x");
  EXPECT_FALSE(api::ordner_leer_an(wurzel(), anna)) << freigabe->log();
  fs::remove(daten / "tekta/Projekte");
  EXPECT_FALSE(api::ordner_leer_an(wurzel(), anna)) << freigabe->log();
}

TEST_P(EchteFreigabe, AWrongTokenGivesFalse) {
  auto falsch = anna;
  falsch.token = "anderer-token";
  EXPECT_FALSE(api::ordner_leer_an(wurzel(), falsch));
  EXPECT_TRUE(api::ordner_leer_an(wurzel(), anna)) << freigabe->log();
}

TEST_P(EchteFreigabe, AMissingRootCountsAsEmpty) {
  EXPECT_TRUE(api::ordner_leer_an(wurzel("/gibt-es-nicht/"), anna));
}

TEST_P(EchteFreigabe, AnUntrustedCertificateGivesFalse) {
  // Without the test CA the share's certificate is not trusted: no answer, so false even though
  // the root is empty.
  testhilfe::TempOrdner anderer;
  const std::string befehl =
      "'" + testhilfe::quellen("scripts/test-ca").string() + "' '" + anderer.pfad().string() + "'";
  ASSERT_EQ(std::system(befehl.c_str()), 0);
  testhilfe::CaVertrauen fremd(anderer / "ca.pem");
  EXPECT_FALSE(api::ordner_leer_an(wurzel(), anna));
}

TEST_P(EchteFreigabe, OneFilesStateNamesSizeTimeAndFolderAndAMissingFileIsAbsentEveryTime) {
  using namespace std::chrono_literals;
  fs::create_directory(daten / "tekta/Projekte");
  testhilfe::datei_schreiben(daten / "tekta/Projekte/\u00dcbersicht 1.bin", std::string(1000, 'x'));
  const auto zeit =
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::file_clock::to_sys(fs::last_write_time(daten / "tekta/Projekte/\u00dcbersicht 1.bin"))
              .time_since_epoch())
          .count();

  const auto datei = api::datei_stand_an(wurzel("/tekta/Projekte/%C3%9Cbersicht%201.bin"), anna, 20s);
  ASSERT_EQ(datei.art, api::DateiStand::Art::vorhanden) << datei.grund << freigabe->log();
  EXPECT_FALSE(datei.ordner);
  EXPECT_EQ(datei.groesse, 1000u);
  ASSERT_TRUE(datei.geaendert);
  EXPECT_LE(std::abs(*datei.geaendert - zeit), 1);

  const auto ordner_stand = api::datei_stand_an(wurzel("/tekta/Projekte"), anna, 20s);
  EXPECT_EQ(ordner_stand.art, api::DateiStand::Art::vorhanden) << ordner_stand.grund;
  EXPECT_TRUE(ordner_stand.ordner);

  // Asked often: the answer to a missing file must never turn unclear (rclone's HTTP/2 server reset the
  // stream of a 404 now and then while a request body was still on its way).
  for (int i = 0; i < 200; ++i) {
    const auto fehlt = api::datei_stand_an(wurzel("/tekta/Projekte/nicht-da.bin"), anna, 20s);
    ASSERT_EQ(fehlt.art, api::DateiStand::Art::fehlt) << i << ". Frage: " << fehlt.grund;
  }

  auto falsch = anna;
  falsch.token = "anderer-token";
  const auto abgewiesen = api::datei_stand_an(wurzel("/tekta/Projekte/nicht-da.bin"), falsch, 20s);
  EXPECT_EQ(abgewiesen.art, api::DateiStand::Art::unklar) << "a refused question is no answer";
}

INSTANTIATE_TEST_SUITE_P(BeideServer, EchteFreigabe,
                         testing::Values(Freigabeserver::rclone, Freigabeserver::apache),
                         [](const testing::TestParamInfo<Freigabeserver>& info) {
                           return info.param == Freigabeserver::apache ? "Apache" : "Rclone";
                         });

}  // namespace
