// Processes under Wine: leftover companions, the file explorer and the shell's notices.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "support/hilfen.h"
#include "support/log_mitschnitt.h"
#include "support/windows_hilfen.h"
#include "system/system.h"
#include "system/windows_hilfen.h"

namespace fs = std::filesystem;
namespace sys = nimbo::system;
using nimbo::system::intern::klein;
using nimbo::system::intern::schmal;
using testhilfe::Prozess;
using testhilfe::Umgebung;

namespace {

const fs::path stellvertreter = testhilfe::bauordner("testdaten/system/stellvertreter.exe");

}  // namespace

TEST(SystemWindows, LeftoverRcloneFromTheKnownFoldersIsEndedWhateverTheLetterCase) {
  ASSERT_TRUE(fs::exists(stellvertreter)) << stellvertreter;
  testhilfe::TempOrdner tmp;
  Umgebung umgebung;
  umgebung.setzen(L"LOCALAPPDATA", (tmp / "Local").wstring());
  // Stand-in rclone.exe: our own small program copied under that name.
  const auto beim_programm = tmp / "Programm" / "rclone.exe";
  const auto im_alten_ordner = tmp / "Local" / "NimboDrive" / "rclone.exe";
  const auto anderswo = tmp / "Nutzer" / "rclone.exe";
  for (const auto& ziel : {beim_programm, im_alten_ordner, anderswo}) {
    fs::create_directories(ziel.parent_path());
    fs::copy_file(stellvertreter, ziel);
  }
  // The caller's path in other letter case still matches.
  std::wstring gross = beim_programm.wstring();
  for (auto& c : gross) c = static_cast<wchar_t>(towupper(c));

  {  // No match: no line, no pause.
    Prozess fremd(anderswo);
    ASSERT_TRUE(fremd.gestartet());
    testhilfe::LogMitschnitt log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sys::fremde_rclone_beenden(gross), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, sys::pause_nach_beenden);
    EXPECT_TRUE(log.zeilen().empty());
    EXPECT_TRUE(fremd.laeuft());
  }
  {  // Two leftovers: two lines, one pause, 2; the user's own copy runs on.
    Prozess eins(beim_programm), zwei(im_alten_ordner), fremd(anderswo);
    ASSERT_TRUE(eins.gestartet() && zwei.gestartet() && fremd.gestartet());
    testhilfe::LogMitschnitt log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sys::fremde_rclone_beenden(gross), 2u);
    const auto dauer = std::chrono::steady_clock::now() - start;
    EXPECT_GE(dauer, sys::pause_nach_beenden);
    EXPECT_LT(dauer, 3 * sys::pause_nach_beenden);
    const auto zeile = [](const Prozess& p, const fs::path& pfad) {
      return "warning nimbo_drive_lib::system: [laufwerk] fremde Einbindung beendet: pid " +
             std::to_string(p.pid()) + " (" + schmal(klein(pfad.wstring())) + ")";
    };
    EXPECT_THAT(log.zeilen(),
                ::testing::UnorderedElementsAre(zeile(eins, beim_programm), zeile(zwei, im_alten_ordner)));
    ASSERT_TRUE(eins.endet_binnen(30000));
    ASSERT_TRUE(zwei.endet_binnen(30000));
    EXPECT_EQ(eins.exit_code(), 1u);
    EXPECT_TRUE(fremd.laeuft());
  }
  {  // A name in capitals in the snapshot still matches; the same file through its short name does not.
    const auto gross_geschrieben = tmp / "Gross Ordner" / "RClone.EXE";
    fs::create_directories(gross_geschrieben.parent_path());
    fs::copy_file(stellvertreter, gross_geschrieben);
    Prozess p(gross_geschrieben);
    ASSERT_TRUE(p.gestartet());
    wchar_t kurz[MAX_PATH];
    const DWORD n = GetShortPathNameW(gross_geschrieben.c_str(), kurz, MAX_PATH);
    if (n > 0 && n < MAX_PATH && klein(std::wstring(kurz, n)) != klein(gross_geschrieben.wstring())) {
      EXPECT_EQ(sys::fremde_rclone_beenden(fs::path(std::wstring(kurz, n))), 0u);
      EXPECT_TRUE(p.laeuft());
    }
    EXPECT_EQ(sys::fremde_rclone_beenden(tmp / "gross ordner" / "rclone.exe"), 1u);
    EXPECT_TRUE(p.endet_binnen(30000));
  }
  {  // LOCALAPPDATA not set: only the caller's path is known.
    Prozess zwei(im_alten_ordner);
    ASSERT_TRUE(zwei.gestartet());
    umgebung.setzen(L"LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(sys::fremde_rclone_beenden(beim_programm), 0u);
    EXPECT_TRUE(zwei.laeuft());
  }
}

TEST(SystemWindows, ExplorerIsStartedByNameWithTheTextAsItsOneArgument) {
  // Stand-in explorer.exe in the working folder, which the program search visits before the system
  // folders; it records its raw command line.
  testhilfe::TempOrdner tmp;
  Umgebung umgebung;
  fs::copy_file(stellvertreter, tmp / "explorer.exe");
  const auto protokoll = tmp / "befehlszeile.txt";
  umgebung.setzen(L"NIMBO_STELLVERTRETER_PROTOKOLL", protokoll.wstring());
  wchar_t vorher[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, vorher);
  ASSERT_TRUE(SetCurrentDirectoryW(tmp.pfad().c_str()));
  const std::pair<std::string, std::string> faelle[] = {
      {"Q:\\", "explorer.exe Q:\\"},
      {"C:\\Program Files\\Nimbo Drive\\Lizenzen.html",
       "explorer.exe \"C:\\Program Files\\Nimbo Drive\\Lizenzen.html\""},
      {"https://example.invalid/a b\"c\\", "explorer.exe \"https://example.invalid/a b\\\"c\\\\\""},
  };
  for (const auto& [ziel, zeile] : faelle) {
    fs::remove(protokoll);
    sys::explorer_oeffnen(ziel);
    // The stand-in renames its record into place; the file may be visible a moment before it can be opened.
    std::string gelesen;
    EXPECT_TRUE(testhilfe::warte_bis([&] {
      try {
        gelesen = testhilfe::datei_lesen(protokoll);
        return true;
      } catch (const std::exception&) {
        return false;
      }
    })) << ziel;
    EXPECT_EQ(gelesen, zeile);
  }
  SetCurrentDirectoryW(vorher);
}

TEST(SystemWindows, ShellNoticesAndAFailedOpenNeverFail) {
  sys::explorer_benachrichtigen('Q', true);
  sys::explorer_benachrichtigen('Q', false);
  EXPECT_THAT(sys::fehlertext_os(ERROR_FILE_NOT_FOUND), ::testing::EndsWith(" (os error 2)"));
  const auto text = sys::fehlertext_os(ERROR_ACCESS_DENIED);
  EXPECT_THAT(text, ::testing::EndsWith(" (os error 5)"));
  EXPECT_GT(text.size(), std::string(" (os error 5)").size());
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
}
