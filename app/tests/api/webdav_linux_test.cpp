// Folder check against the real share server: rclone serve webdav over HTTPS with the test CA.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "api/dienst.h"
#include "support/hilfen.h"
#include "support/https.h"
#include "support/prozess.h"

namespace {

namespace fs = std::filesystem;

const api::Anmeldung anna{"anna.m", "t\u00f6k-1", "Anna", "Firma", "PC"};

class EchteFreigabe : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ordner_ = std::make_unique<testhilfe::TempOrdner>();
    fs::create_directories(*ordner_ / "daten/tekta");
    port_ = testhilfe::freier_port();
    const auto& ca = testhilfe::test_ca();
    rclone_ = std::make_unique<testhilfe::Hintergrund>(
        std::vector<std::string>{"rclone", "serve", "webdav", (*ordner_ / "daten").string(), "--addr",
                                 "127.0.0.1:" + std::to_string(port_), "--user", anna.benutzer, "--pass",
                                 anna.token, "--cert", ca.zertifikat.string(), "--key",
                                 ca.schluessel.string(),
                                 // every listing fresh, so entries made by a test show at once
                                 "--dir-cache-time", "0s"},
        std::map<std::string, std::string>{{"RCLONE_CONFIG", (*ordner_ / "rclone.conf").string()},
                                           {"HOME", ordner_->pfad().string()}},
        (*ordner_ / "rclone.log").string());
    ASSERT_TRUE(testhilfe::warte_bis([] { return testhilfe::port_offen(port_); }))
        << testhilfe::datei_lesen(*ordner_ / "rclone.log");
  }
  static void TearDownTestSuite() {
    rclone_.reset();
    ordner_.reset();
  }
  void SetUp() override {
    for (const auto& e : fs::directory_iterator(*ordner_ / "daten/tekta")) fs::remove_all(e.path());
  }

  static std::string wurzel(const std::string& pfad = "/tekta/") {
    return "https://127.0.0.1:" + std::to_string(port_) + pfad;
  }

  static inline std::unique_ptr<testhilfe::TempOrdner> ordner_;
  static inline std::unique_ptr<testhilfe::Hintergrund> rclone_;
  static inline int port_ = 0;
};

TEST_F(EchteFreigabe, AnEmptyShareRootIsEmpty) {
  testhilfe::CaVertrauen vertrauen;
  EXPECT_TRUE(api::ordner_leer_an(wurzel(), anna));
}

TEST_F(EchteFreigabe, OneEntryMakesItNotEmpty) {
  testhilfe::CaVertrauen vertrauen;
  fs::create_directory(*ordner_ / "daten/tekta/Projekte");
  EXPECT_FALSE(api::ordner_leer_an(wurzel(), anna));
  fs::remove(*ordner_ / "daten/tekta/Projekte");
  testhilfe::datei_schreiben(*ordner_ / "daten/tekta/notiz.txt", "x");
  EXPECT_FALSE(api::ordner_leer_an(wurzel(), anna));
}

TEST_F(EchteFreigabe, AWrongTokenGivesFalse) {
  testhilfe::CaVertrauen vertrauen;
  auto falsch = anna;
  falsch.token = "anderer-token";
  EXPECT_FALSE(api::ordner_leer_an(wurzel(), falsch));
  EXPECT_TRUE(api::ordner_leer_an(wurzel(), anna));
}

TEST_F(EchteFreigabe, AMissingRootCountsAsEmpty) {
  testhilfe::CaVertrauen vertrauen;
  EXPECT_TRUE(api::ordner_leer_an(wurzel("/gibt-es-nicht/"), anna));
}

TEST_F(EchteFreigabe, AnUntrustedCertificateGivesFalse) {
  // Without the test CA the share's certificate is not trusted: no answer, so false even though
  // the root is empty.
  testhilfe::TempOrdner anderer;
  const std::string befehl =
      "'" + testhilfe::quellen("scripts/test-ca").string() + "' '" + anderer.pfad().string() + "'";
  ASSERT_EQ(std::system(befehl.c_str()), 0);
  testhilfe::CaVertrauen fremd(anderer / "ca.pem");
  EXPECT_FALSE(api::ordner_leer_an(wurzel(), anna));
}

}  // namespace
