// Taking over the older setup under Wine, in a profile of the test's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <filesystem>
#include <string>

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
  const auto alt = lokal / "NimboDrive";
  const auto verknuepfung = roaming / "Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Nimbo Drive.lnk";
  const auto neu = lokal / "de.nbm.drive" / "cache";
  const std::string ueber = "info nimbo_drive_lib::system: [alt] Zwischenspeicher uebernommen";
  const std::string ende = "info nimbo_drive_lib::system: [alt] Einrichtung aus der .cmd entfernt";
  ASSERT_EQ(sys::alter_ordner(), alt);
  ASSERT_EQ(sys::autostart_verknuepfung(), verknuepfung);
  EXPECT_FALSE(sys::alte_einrichtung_vorhanden());

  {  // The old cache moves; shortcut and old folder go.
    testhilfe::datei_schreiben(alt / "cache" / "vfs" / "datei.txt", "daten des Nutzers");
    testhilfe::datei_schreiben(alt / "rclone.exe", "alt");
    testhilfe::datei_schreiben(verknuepfung, "lnk");
    EXPECT_TRUE(sys::alte_einrichtung_vorhanden());
    testhilfe::LogMitschnitt log;
    sys::alte_einrichtung_uebernehmen(neu);
    EXPECT_EQ(testhilfe::datei_lesen(neu / "vfs" / "datei.txt"), "daten des Nutzers");
    EXPECT_FALSE(fs::exists(alt));
    EXPECT_FALSE(fs::exists(verknuepfung));
    EXPECT_THAT(log.zeilen(), ElementsAre(ueber, ende));
    EXPECT_FALSE(sys::alte_einrichtung_vorhanden());
  }
  {  // Both caches: the new one is left alone.
    testhilfe::datei_schreiben(alt / "cache" / "alt.txt", "alt");
    testhilfe::LogMitschnitt log;
    sys::alte_einrichtung_uebernehmen(neu);
    EXPECT_FALSE(fs::exists(neu / "alt.txt"));
    EXPECT_FALSE(fs::exists(alt));
    EXPECT_THAT(log.zeilen(), ElementsAre(ende));
  }
  {  // The move fails: the warn line carries the system's text, the shortcut is gone, the folder stays.
    testhilfe::datei_schreiben(alt / "cache" / "bleibt.txt", "bleibt");
    testhilfe::datei_schreiben(verknuepfung, "lnk");
    testhilfe::datei_schreiben(tmp / "datei", "kein Ordner");
    testhilfe::LogMitschnitt log;
    sys::alte_einrichtung_uebernehmen(tmp / "datei" / "cache");
    EXPECT_FALSE(fs::exists(verknuepfung));
    EXPECT_EQ(testhilfe::datei_lesen(alt / "cache" / "bleibt.txt"), "bleibt");
    ASSERT_EQ(log.zeilen().size(), 1u);
    EXPECT_THAT(log.zeilen()[0],
                ::testing::StartsWith("warning nimbo_drive_lib::system: [alt] Zwischenspeicher "
                                      "nicht uebernommen ("));
    // The parent is a file: the path is not found (3).
    EXPECT_THAT(log.zeilen()[0], ::testing::EndsWith(" (os error 3)), alter Ordner bleibt"));
  }
  {  // LOCALAPPDATA not set: only the shortcut counts, and the old folder is left alone.
    umgebung.setzen(L"LOCALAPPDATA", std::nullopt);
    EXPECT_FALSE(sys::alter_ordner());
    EXPECT_FALSE(sys::alte_einrichtung_vorhanden());
    testhilfe::datei_schreiben(verknuepfung, "lnk");
    EXPECT_TRUE(sys::alte_einrichtung_vorhanden());
    testhilfe::LogMitschnitt log;
    sys::alte_einrichtung_uebernehmen(neu);
    EXPECT_FALSE(fs::exists(verknuepfung));
    EXPECT_TRUE(fs::exists(alt / "cache" / "bleibt.txt"));
    EXPECT_THAT(log.zeilen(), ElementsAre(ende));
    umgebung.setzen(L"APPDATA", L"");
    EXPECT_FALSE(sys::autostart_verknuepfung());
  }
}
