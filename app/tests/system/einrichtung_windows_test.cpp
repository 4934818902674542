// Taking over the older setup under Wine, in a profile of the test's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/alte_einrichtung.h"
#include "support/hilfen.h"
#include "support/log_mitschnitt.h"
#include "support/windows_hilfen.h"
#include "system/system.h"
#include "system/windows_hilfen.h"

namespace fs = std::filesystem;
namespace sys = nimbo::system;
using testhilfe::Umgebung;
using ::testing::ElementsAre;

TEST(SystemWindows, TheOlderSetupIsTakenOverAndAFailedMoveKeepsTheOldFolder) {
  testhilfe::TempOrdner tmp;
  Umgebung umgebung;
  const auto lokal = tmp / "Local";
  const auto roaming = tmp / "Roaming";
  umgebung.setzen(L"LOCALAPPDATA", lokal.wstring());
  umgebung.setzen(L"APPDATA", roaming.wstring());
  const testhilfe::AlteEinrichtung e{
      lokal / "NimboDrive", roaming / "Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Nimbo Drive.lnk",
      lokal / "de.nbm.drive" / "cache", "rclone.exe"};
  ASSERT_EQ(sys::alter_ordner(), e.alt);
  ASSERT_EQ(sys::autostart_verknuepfung(), e.verknuepfung);
  EXPECT_FALSE(sys::alte_einrichtung_vorhanden());

  // The cache moves, a new one is left alone, a failed move (the path is not found) keeps the folder.
  e.gemeinsame_faelle(tmp.pfad(), ERROR_PATH_NOT_FOUND);
  {  // LOCALAPPDATA not set: only the shortcut counts, and the old folder is left alone.
    umgebung.setzen(L"LOCALAPPDATA", std::nullopt);
    EXPECT_FALSE(sys::alter_ordner());
    EXPECT_FALSE(sys::alte_einrichtung_vorhanden());
    testhilfe::datei_schreiben(e.verknuepfung, "lnk");
    EXPECT_TRUE(sys::alte_einrichtung_vorhanden());
    testhilfe::LogMitschnitt log;
    sys::alte_einrichtung_uebernehmen(e.neu);
    EXPECT_FALSE(fs::exists(e.verknuepfung));
    EXPECT_TRUE(fs::exists(e.alt / "cache" / "bleibt.txt"));
    EXPECT_THAT(log.zeilen(), ElementsAre(testhilfe::alt_entfernt));
    umgebung.setzen(L"APPDATA", L"");
    EXPECT_FALSE(sys::autostart_verknuepfung());
  }
}
