// The built program under Wine (NIMBO_PROGRAMM_EXE): a real second start, the start without a WebView2
// runtime, a page that cannot be made, and what the executable carries (version record, icon, installer
// marker).
#include "support/shell_windows.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h; initguid gives this file the folder id.
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/win_app_windows.h"
#include "support/hilfen.h"
#include "support/windows_hilfen.h"

using namespace shell;
using namespace shell::win;
using namespace std::chrono_literals;
using testhilfe::app_bauen;
using testhilfe::neue_kennung;
using testhilfe::Prozess;
using testhilfe::pumpen_bis;
using testhilfe::test_kontext;

namespace {

// A window of the class in the given process, or none.
HWND fenster_im_prozess(const std::wstring& klasse, DWORD prozess) {
  struct Suche {
    const std::wstring* klasse;
    DWORD prozess;
    HWND gefunden;
  } suche{&klasse, prozess, nullptr};
  EnumWindows(
      [](HWND h, LPARAM l) -> BOOL {
        auto* s = reinterpret_cast<Suche*>(l);
        wchar_t name[256] = {};
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        GetClassNameW(h, name, 256);
        if (pid == s->prozess && *s->klasse == name) {
          s->gefunden = h;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&suche));
  return suche.gefunden;
}

// The program finds the stand-in runtime through the variable and writes the stand-in's record to a file.
struct StellvertreterLaufzeit {
  std::filesystem::path protokoll;
  testhilfe::Umgebung umgebung;
  explicit StellvertreterLaufzeit(const std::filesystem::path& ordner) : protokoll(ordner / "webview2.json") {
    umgebung.setzen(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", breit(NIMBO_WEBVIEW2_STELLVERTRETER));
    umgebung.setzen(L"NIMBO_WEBVIEW2_PROTOKOLL", protokoll.wstring());
  }
  // The stand-in replaces the file after each step; while it does, opening it may fail for a moment.
  Json gelesen() const {
    const auto bis = std::chrono::steady_clock::now() + 10s;
    do {
      std::error_code f;
      if (!std::filesystem::exists(protokoll, f)) return Json::object();
      std::ifstream ein(protokoll, std::ios::binary);
      if (ein) {
        std::ostringstream inhalt;
        inhalt << ein.rdbuf();
        return Json::parse(inhalt.str(), nullptr, false);
      }
      Sleep(10);
    } while (std::chrono::steady_clock::now() < bis);
    ADD_FAILURE() << "record not readable: " << protokoll;
    return Json::object();
  }
};

// A child's dialog of the class of message boxes, and the texts of its static controls.
std::pair<HWND, std::vector<std::string>> meldung_im_prozess(DWORD prozess) {
  HWND dialog = fenster_im_prozess(L"#32770", prozess);
  std::vector<std::string> texte;
  if (dialog == nullptr) return {nullptr, texte};
  EnumChildWindows(
      dialog,
      [](HWND h, LPARAM l) -> BOOL {
        wchar_t klasse[32] = {}, text[1024] = {};
        GetClassNameW(h, klasse, 32);
        if (CompareStringOrdinal(klasse, -1, L"Static", -1, TRUE) == CSTR_EQUAL &&
            GetWindowTextW(h, text, 1024) > 0)
          reinterpret_cast<std::vector<std::string>*>(l)->push_back(schmal(text));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texte));
  return {dialog, texte};
}

// The profile's local-data folder, as the program finds it.
std::filesystem::path lokale_daten() {
  wchar_t* pfad = nullptr;
  std::filesystem::path aus;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &pfad))) aus = pfad;
  CoTaskMemFree(pfad);
  return aus;
}

}  // namespace

TEST(Programm, ZweiterStartZeigtDasFensterDesLaufendenUndEndetMitNull) {
  std::wstring exe = breit(NIMBO_PROGRAMM_EXE);
  testhilfe::TempOrdner tmp;
  StellvertreterLaufzeit laufzeit(tmp.pfad());
  Prozess erstes(exe, L"--minimized", tmp.pfad());
  ASSERT_TRUE(erstes.gestartet()) << letzter_os_fehler();
  HWND haupt = nullptr;
  ASSERT_TRUE(pumpen_bis(
      [&] {
        haupt = fenster_im_prozess(L"de.nbm.drive.fenster", erstes.pid());
        return haupt != nullptr && fenster_im_prozess(L"de.nbm.drive.bote", erstes.pid()) != nullptr;
      },
      120s));
  // A first start ever (empty profile) opens the window even with "--minimized"; the shown window makes
  // the page's web view, which navigates to the page. Closing only hides.
  EXPECT_TRUE(pumpen_bis([&] { return IsWindowVisible(haupt) != FALSE; })) << "first start opens the window";
  EXPECT_TRUE(pumpen_bis([&] {
    auto ablauf = laufzeit.gelesen().value("ablauf", Json::array());
    return std::find(ablauf.begin(), ablauf.end(), "Navigate https://app.nimbo.example/index.html") !=
           ablauf.end();
  })) << laufzeit.gelesen().dump(1);
  PostMessageW(haupt, WM_CLOSE, 0, 0);
  ASSERT_TRUE(pumpen_bis([&] { return !IsWindowVisible(haupt); }));

  Prozess zweites(exe, L"--minimized", tmp.pfad());
  ASSERT_TRUE(zweites.gestartet()) << letzter_os_fehler();
  ASSERT_TRUE(pumpen_bis([&] { return zweites.endet_binnen(0); }, 120s));
  EXPECT_EQ(zweites.exit_code(), 0u);
  EXPECT_TRUE(pumpen_bis([&] { return IsWindowVisible(haupt) != FALSE; }));
  // Shown again: the web view of the first show stays, no second one is made.
  EXPECT_EQ(laufzeit.gelesen()["umgebungen"].size(), 1u);

  // Closing only hides; the program runs on.
  PostMessageW(haupt, WM_CLOSE, 0, 0);
  EXPECT_TRUE(pumpen_bis([&] { return !IsWindowVisible(haupt); }));
  EXPECT_TRUE(IsWindow(haupt));
  EXPECT_FALSE(erstes.endet_binnen(0));
}

TEST(Programm, OhneWebView2LaufzeitSagtEsDeutschUndEndet) {
  std::wstring exe = breit(NIMBO_PROGRAMM_EXE);
  testhilfe::TempOrdner tmp;
  // Nothing names a runtime: no variable, no loader beside the program, no entry in the test prefix.
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
  ASSERT_FALSE(std::filesystem::exists(std::filesystem::path(exe).parent_path() / L"WebView2Loader.dll"));
  Prozess kind(exe, L"", tmp.pfad());
  ASSERT_TRUE(kind.gestartet()) << letzter_os_fehler();
  std::pair<HWND, std::vector<std::string>> meldung;
  ASSERT_TRUE(pumpen_bis(
      [&] {
        meldung = meldung_im_prozess(kind.pid());
        return !meldung.second.empty() || kind.endet_binnen(0);
      },
      120s));
  ASSERT_NE(meldung.first, nullptr) << "ended without a message, code " << kind.exit_code();
  wchar_t titel[64] = {};
  GetWindowTextW(meldung.first, titel, 64);
  EXPECT_EQ(schmal(titel), "Nimbo Drive");
  std::string alles;
  for (const auto& t : meldung.second) alles += t;
  EXPECT_NE(alles.find("Microsoft Edge WebView2 Runtime"), std::string::npos) << alles;
  EXPECT_NE(alles.find("Bitte installieren Sie"), std::string::npos) << alles;
  EXPECT_FALSE(kind.endet_binnen(0)) << "the message waits for the user";
  EXPECT_EQ(fenster_im_prozess(L"de.nbm.drive.fenster", kind.pid()), nullptr) << "no window before";

  PostMessageW(meldung.first, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(pumpen_bis([&] { return kind.endet_binnen(0); }, 60s));
  EXPECT_EQ(kind.exit_code(), 101u);
}
TEST(Programm, KannDieSeiteNichtEntstehenStehtDasImLogUndDasProgrammLaeuftWeiter) {
  std::wstring exe = breit(NIMBO_PROGRAMM_EXE);
  testhilfe::TempOrdner tmp;
  StellvertreterLaufzeit laufzeit(tmp.pfad());
  laufzeit.umgebung.setzen(L"NIMBO_WEBVIEW2_CONTROLLER_FEHLER", L"80004005");
  // The program's own log in the prefix's profile, without the lines of earlier starts.
  const auto log = lokale_daten() / L"de.nbm.drive" / L"logs" / L"nimbodrive.log";
  std::error_code f;
  std::filesystem::remove(log, f);
  ASSERT_FALSE(std::filesystem::exists(log)) << f.message();
  auto gelesen = [&] { return std::filesystem::exists(log) ? testhilfe::datei_lesen(log) : std::string(); };

  Prozess kind(exe, L"", tmp.pfad());
  ASSERT_TRUE(kind.gestartet()) << letzter_os_fehler();
  // A first start opens the window, whose page asks the runtime for a controller.
  const std::string zeile =
      "[nimbo_drive_lib] [error] [start] Die Seite lässt sich nicht anzeigen: Controller (0x80004005)";
  EXPECT_TRUE(
      pumpen_bis([&] { return gelesen().find(zeile) != std::string::npos || kind.endet_binnen(0); }, 120s))
      << gelesen() << laufzeit.gelesen().dump(1);
  EXPECT_FALSE(kind.endet_binnen(0)) << "ended with " << kind.exit_code();
  EXPECT_EQ(laufzeit.gelesen()["controller"].size(), 1u);
}

TEST(Programm, TraegtVersionsangabeSymbolUndInstallerMarke) {
  EXPECT_EQ(installer_art(), "nsis");
  auto app = app_bauen(test_kontext(neue_kennung()));
  ASSERT_TRUE(app);
  EXPECT_EQ(app->kontext().installer_art, "nsis");

  std::wstring exe = breit(NIMBO_PROGRAMM_EXE);
  DWORD groesse = GetFileVersionInfoSizeW(exe.c_str(), nullptr);
  ASSERT_NE(groesse, 0u) << letzter_os_fehler();
  std::vector<std::uint8_t> info(groesse);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, groesse, info.data()));

  VS_FIXEDFILEINFO* fest = nullptr;
  UINT laenge = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fest), &laenge));
  EXPECT_EQ(fest->dwFileVersionMS, MAKELONG(1, 0));
  EXPECT_EQ(fest->dwFileVersionLS, MAKELONG(0, 2));
  EXPECT_EQ(fest->dwProductVersionMS, MAKELONG(1, 0));
  EXPECT_EQ(fest->dwProductVersionLS, MAKELONG(0, 2));

  auto wert = [&](const wchar_t* name) {
    wchar_t* text = nullptr;
    UINT n = 0;
    std::wstring pfad = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), pfad.c_str(), reinterpret_cast<void**>(&text), &n) || text == nullptr)
      return std::string("<fehlt>");
    return schmal(text);
  };
  struct Fall {
    const wchar_t* name;
    const char* erwartet;
  } faelle[] = {{L"FileDescription", "Nimbo Drive"},
                {L"ProductName", "Nimbo Drive"},
                {L"FileVersion", "0.1.2"},
                {L"ProductVersion", "0.1.2"},
                {L"CompanyName", "NBM GmbH"},
                {L"LegalCopyright", "© 2026 NBM GmbH"},
                {L"OriginalFilename", "Nimbo-Drive.exe"}};
  for (const auto& f : faelle) EXPECT_EQ(wert(f.name), f.erwartet) << schmal(f.name);

  HMODULE modul =
      LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(modul, nullptr) << letzter_os_fehler();
  EXPECT_NE(FindResourceW(modul, MAKEINTRESOURCEW(1), RT_GROUP_ICON), nullptr);
  FreeLibrary(modul);

  auto bytes = testhilfe::datei_lesen(std::filesystem::path(exe));
  EXPECT_NE(bytes.find("__NIMBO_INSTALLER_KIND:nsis"), std::string::npos);
}
