// The state object byte for byte, with the real probes on folders of the test: FUSE's helper on a PATH of
// the test, the autostart file and the older setup's folder under the test's XDG folders, and a letter
// taken by a real mount.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "bau_einstellungen.h"
#include "lib/kern.h"
#include "support/hilfen.h"
#include "system/system.h"

namespace {

namespace fs = std::filesystem;

// Points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and PATH at subfolders of the temporary folder, so
// each probe sees only what a test puts there. Only variables that had a value before the test are
// saved and set back in TearDown.
class Zustandsobjekt : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "PATH"}) {
      if (const char* alt = std::getenv(name)) vorher_[name] = alt;
      setenv(name, (tmp / name).c_str(), 1);
    }
    // Only the PATH folder is created up front. The XDG folders stay absent, so the autostart and
    // older-setup probes read false unless a test writes into them.
    fs::create_directories(tmp / "PATH");
  }
  void TearDown() override {
    for (auto& [name, wert] : vorher_) setenv(name.c_str(), wert.c_str(), 1);
  }
  testhilfe::TempOrdner tmp;

 private:
  std::map<std::string, std::string> vorher_;
};

// With no login, firma, geraet and name come out as null rather than empty text. freie holds the
// 23 letters D to Z, and Q stays in place because it already lies in that range. The expected text
// lists its keys in alphabetical order.
TEST_F(Zustandsobjekt, AbgemeldetMitNullFuerDieDreiTexte) {
  nimbo::Zustand z;
  z.buchstabe = 'Q';
  auto zustand = std::make_shared<nimbo::GeteilterZustand>(z);
  EXPECT_EQ(
      nimbo::zustand_json(zustand).dump(),
      R"({"alte_einrichtung":false,"angemeldet":false,"autostart":false,"buchstabe":"Q","cache_bytes":0,)"
      R"("firma":null,"freie":["D","E","F","G","H","I","J","K","L","M","N","O","P","Q","R","S","T","U",)"
      R"("V","W","X","Y","Z"],"geraet":null,"hinweis":"","meldung":"","name":null,"phase":"getrennt",)"
      R"("soll_verbunden":false,"uploads":0,"version":")" +
          std::string(bau::version) + R"(","winfsp":false})");
}

TEST_F(Zustandsobjekt, AngemeldetMitProbenUndEinemBuchstabenAusserhalbVonDBisZ) {
  // Mounting tmpfs needs root. The FUSE helper probe is only meaningful where /dev/fuse exists.
  if (geteuid() != 0 || !fs::exists("/dev/fuse")) GTEST_SKIP() << "needs root and /dev/fuse";
  testhilfe::datei_schreiben(tmp / "PATH" / "fusermount3", "#!/bin/sh\n");
  // owner_all makes the script executable, which the expected winfsp:true relies on.
  fs::permissions(tmp / "PATH" / "fusermount3", fs::perms::owner_all);
  testhilfe::datei_schreiben(tmp / "XDG_CONFIG_HOME" / "autostart" / "nimbo-drive.desktop",
                             "[Desktop Entry]\n");
  fs::create_directories(tmp / "XDG_DATA_HOME" / "NimboDrive");
  const auto m = nimbo::system::einhaengepunkt('M');
  fs::create_directories(m);
  // The tmpfs on M's mount point marks M as taken, so it drops out of freie below.
  ASSERT_EQ(::mount("none", m.c_str(), "tmpfs", 0, "size=1m"), 0);
  // Unmounts when the scope ends, even when a later ASSERT returns early. MNT_DETACH lets the
  // unmount go through while the mount is still busy.
  struct Aushaengen {
    fs::path p;
    ~Aushaengen() { ::umount2(p.c_str(), MNT_DETACH); }
  } aushaengen{m};

  nimbo::Zustand z;
  z.phase = "verbunden";
  z.hinweis = "Bei M\u00fcller & S\u00f6hne \"GmbH\" sehen Sie noch keine Ordner.";
  z.uploads = 3;
  z.cache_bytes = 12345678901ull;
  z.buchstabe = 'B';
  // Once logged in, the empty fourth field shows up as "firma":"" rather than null.
  z.anmeldung = api::Anmeldung{"anna.m", "geheimes-token", "Anna M\u00fcller", "", "PC-7"};
  z.soll_verbunden = true;
  z.neu_verbinden = true;
  auto zustand = std::make_shared<nimbo::GeteilterZustand>(z);
  const auto text = nimbo::zustand_json(zustand).dump();
  // B lies outside D to Z, yet as the current letter it is listed first. M is missing because it
  // is mounted, which leaves 1 + 22 = 23 entries. The quotes in hinweis are escaped, and the
  // umlauts stay raw UTF-8.
  EXPECT_EQ(
      text,
      "{\"alte_einrichtung\":true,\"angemeldet\":true,\"autostart\":true,\"buchstabe\":\"B\","
      "\"cache_bytes\":12345678901,\"firma\":\"\",\"freie\":[\"B\",\"D\",\"E\",\"F\",\"G\",\"H\",\"I\","
      "\"J\",\"K\",\"L\",\"N\",\"O\",\"P\",\"Q\",\"R\",\"S\",\"T\",\"U\",\"V\",\"W\",\"X\",\"Y\",\"Z\"],"
      "\"geraet\":\"PC-7\",\"hinweis\":\"Bei M\u00fcller & S\u00f6hne \\\"GmbH\\\" sehen Sie noch keine "
      "Ordner.\",\"meldung\":\"\",\"name\":\"Anna M\u00fcller\",\"phase\":\"verbunden\","
      "\"soll_verbunden\":true,\"uploads\":3,\"version\":\"" +
          std::string(bau::version) + "\",\"winfsp\":true}");
  // The login's user and token never leave the core.
  EXPECT_EQ(text.find("anna.m"), std::string::npos);
  EXPECT_EQ(text.find("geheimes-token"), std::string::npos);

  // The current letter stays offered while a drive is mounted on it.
  zustand->mit([](nimbo::Zustand& x) { x.buchstabe = 'M'; });
  // With M as the current letter, freie is D to Z again: 23 entries, with M at index 9 (D=0 …
  // L=8). B is gone because it is no longer current.
  const auto freie = nimbo::zustand_json(zustand)["freie"];
  EXPECT_EQ(freie.size(), 23u);
  EXPECT_EQ(freie[9], "M");
}

TEST(Buchstaben, AlsTextInDerselbenReihenfolge) {
  // The letters keep the order they were given in and are not sorted.
  EXPECT_EQ(nimbo::buchstaben_als_text({'Z', 'B', 'Q'}), (std::vector<std::string>{"Z", "B", "Q"}));
  EXPECT_TRUE(nimbo::buchstaben_als_text({}).empty());
}

}  // namespace
