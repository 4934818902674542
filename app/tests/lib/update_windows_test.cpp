// Under Wine: the setup program installs, starts and uninstalls; the updater hands a verified package to
// ShellExecuteW and the process ends with code 0. The programs inside are stand-ins that record how they
// were started (tests/system/stellvertreter).

#include <windows.h>
// windows.h first: shlobj.h needs its types.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstdlib>

#include "basis/utf16_windows.h"
#include "lib/update.h"
#include "support/hilfen.h"
#include "support/http_server.h"

namespace {

namespace fs = std::filesystem;

const fs::path daten = testhilfe::bauordner("testdaten/update");

fs::path bekannter_ordner(REFKNOWNFOLDERID id) {
  PWSTR pfad = nullptr;
  SHGetKnownFolderPath(id, 0, nullptr, &pfad);
  fs::path aus(pfad);
  CoTaskMemFree(pfad);
  return aus;
}

fs::path lokale_appdata() { return bekannter_ordner(FOLDERID_LocalAppData); }

// Starts the command line, waits (bounded) and returns the exit code; -1 when it did not end.
long ausfuehren(std::wstring befehl) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, befehl.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return -2;
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(pi.hProcess, 180000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<long>(code);
}

std::string lesen(const fs::path& p) { return testhilfe::datei_lesen(p); }

std::string b64(const std::string& t) {
  return testhilfe::base64(reinterpret_cast<const unsigned char*>(t.data()), t.size());
}

TEST(Setup, InstallsPerUserStartsTheProgramWithItsArgumentsAndUninstallsLeavingTheUsersData) {
  testhilfe::TempOrdner temp;
  const auto protokoll = temp / "gestartet.txt";
  SetEnvironmentVariableW(L"NIMBO_STELLVERTRETER_PROTOKOLL", protokoll.wstring().c_str());
  const fs::path ordner = lokale_appdata() / "Programs" / "Nimbo Drive";
  const fs::path nutzerdaten = lokale_appdata() / "de.nbm.drive" / "einstellungen.json";
  testhilfe::datei_schreiben(nutzerdaten, "{\"buchstabe\":\"N\"}");

  const auto setup = daten / "Nimbo-Drive-setup-test.exe";
  EXPECT_EQ(ausfuehren(L"\"" + setup.wstring() + L"\" /S /UPDATE /R /ARGS --minimized"), 0);
  for (const char* datei : {"Nimbo-Drive.exe", "rclone.exe", "LIZENZEN.txt", "icons/icon.ico",
                            "icons/32x32.png", "Deinstallieren.exe"})
    EXPECT_TRUE(fs::exists(ordner / datei)) << datei;
  const fs::path verknuepfung = bekannter_ordner(FOLDERID_Programs) / "Nimbo Drive.lnk";
  EXPECT_TRUE(fs::exists(verknuepfung));
  EXPECT_EQ(lesen(ordner / "LIZENZEN.txt").rfind("Nimbo Drive\r\n", 0), 0u);
  EXPECT_NE(lesen(ordner / "LIZENZEN.txt").find("rclone"), std::string::npos);
  HKEY schluessel = nullptr;
  const wchar_t* deinstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NimboDrive";
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, deinstall, 0, KEY_READ, &schluessel), ERROR_SUCCESS);
  if (schluessel) RegCloseKey(schluessel);

  // The started program wrote its raw command line.
  ASSERT_TRUE(testhilfe::warte_bis([&] { return fs::exists(protokoll) && !lesen(protokoll).empty(); }));
  EXPECT_EQ(lesen(protokoll),
            "\"" + utf16::schmal((ordner / "Nimbo-Drive.exe").wstring()) + "\" --minimized");

  EXPECT_EQ(ausfuehren(L"\"" + (ordner / "Deinstallieren.exe").wstring() + L"\" /S"), 0);
  // The uninstaller carries on from a copy of itself in the temporary folder; its last step is the key.
  const auto schluessel_da = [&] {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, deinstall, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
  };
  EXPECT_TRUE(testhilfe::warte_bis([&] { return !fs::exists(ordner) && !schluessel_da(); },
                                   std::chrono::seconds(60)));
  EXPECT_FALSE(fs::exists(ordner));
  EXPECT_FALSE(schluessel_da());
  EXPECT_FALSE(fs::exists(verknuepfung));
  EXPECT_EQ(lesen(nutzerdaten), "{\"buchstabe\":\"N\"}");
  SetEnvironmentVariableW(L"NIMBO_STELLVERTRETER_PROTOKOLL", nullptr);
}

// The side of the hand-off that runs in its own process: it ends with code 0 when the installer started.
TEST(UebergabeKind, RunsOnlyAsTheChildOfTheHandOffTest) {
  const char* url = std::getenv("NIMBO_UEBERGABE_URL");
  if (!url) GTEST_SKIP() << "only as a child process";
  nimbo::UpdaterKonfig k;
  k.endpunkte = {url};
  k.oeffentlicher_schluessel = b64(lesen(daten / "schluessel.pub"));
  k.version = "0.1.2";
  k.argumente = {"--minimized", "C:\\Mit Leerzeichen\\"};
  k.plattformen = nimbo::plattform_schluessel("nsis");
  k.temp_ordner = _wgetenv(L"NIMBO_UEBERGABE_TEMP");
  k.vor_dem_beenden = [&] { testhilfe::datei_schreiben(k.temp_ordner / "hook.txt", "ja"); };
  k.installer_starten = nimbo::standard_installer_start();
  auto ergebnis = nimbo::update_runde(nimbo::Updater(k));
  std::fprintf(stderr, "update_runde returned: %s\n", ergebnis ? "ok" : ergebnis.error().c_str());
  std::fflush(stderr);
  std::_Exit(3);
}

TEST(Uebergabe, AVerifiedSetupIsStartedThroughTheShellAndTheProcessEndsWithZero) {
  const std::string paket = lesen(daten / "paket.exe");
  const std::string signatur = b64(lesen(daten / "paket.exe.minisig"));
  std::string manifest;
  testhilfe::RohServer server([&](const testhilfe::RohAnfrage& a) {
    testhilfe::RohAntwort antwort;
    antwort.koerper = a.pfad == "/dl/drive/latest.json" ? manifest : paket;
    return antwort;
  });
  manifest = R"({"version":"0.1.3","platforms":{"windows-x86_64-nsis":{"url":")" + server.url("/paket") +
             R"(","signature":")" + signatur + "\"}}}";
  testhilfe::TempOrdner ordner;
  // The temporary folder of a user named outside ASCII.
  const fs::path temp = ordner.pfad() / L"Jürgen 李" / L"Temp";
  fs::create_directories(temp);
  const auto protokoll = temp / "gestartet.txt";
  SetEnvironmentVariableW(L"NIMBO_STELLVERTRETER_PROTOKOLL", protokoll.wstring().c_str());
  SetEnvironmentVariableW(L"NIMBO_UEBERGABE_URL", utf16::breit(server.url("/dl/drive/latest.json")).c_str());
  SetEnvironmentVariableW(L"NIMBO_UEBERGABE_TEMP", temp.wstring().c_str());
  wchar_t selbst[MAX_PATH];
  GetModuleFileNameW(nullptr, selbst, MAX_PATH);
  const long code = ausfuehren(L"\"" + std::wstring(selbst) + L"\" --gtest_filter=UebergabeKind.*");
  SetEnvironmentVariableW(L"NIMBO_UEBERGABE_URL", nullptr);
  SetEnvironmentVariableW(L"NIMBO_STELLVERTRETER_PROTOKOLL", nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(fs::exists(temp / "hook.txt"));
  ASSERT_TRUE(testhilfe::warte_bis([&] { return fs::exists(protokoll) && !lesen(protokoll).empty(); }));
  const auto zeile = lesen(protokoll);
  // The saved setup in a fresh folder of the temporary folder, with the switches and quoted arguments.
  EXPECT_NE(zeile.find(utf16::schmal(temp.wstring())), std::string::npos) << zeile;
  const std::string ende =
      "\\Nimbo-Drive-setup.exe\" /P /UPDATE /R /ARGS --minimized \"C:\\Mit Leerzeichen\\\\\"";
  ASSERT_GE(zeile.size(), ende.size());
  EXPECT_EQ(zeile.substr(zeile.size() - ende.size()), ende) << zeile;
  ASSERT_EQ(server.anfragen().size(), 2u);
  EXPECT_EQ(server.anfragen()[1].kopfzeile("Accept"), "application/octet-stream");
}

}  // namespace
