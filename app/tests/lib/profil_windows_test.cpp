// The built program (NIMBO_PROGRAMM_EXE) under Wine for users whose profile folder is named outside
// ASCII: its local-data, roaming and temporary folders lie in `C:\users\<name>`, a stored login and a
// letter let it start the companion (the stand-in, which records what it received) at once.

#include <windows.h>
// windows.h first: tlhelp32.h needs its types.
#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "api/anmeldung.h"
#include "basis/utf16_windows.h"
#include "support/hilfen.h"
#include "support/windows_hilfen.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using utf16::breit;
using utf16::schmal;

fs::path windows_pfad(const std::string& bau) {
  auto pfad = breit(bau);
  if (!pfad.empty() && (pfad[0] == L'/' || pfad[0] == L'\\')) pfad = L"Z:" + pfad;
  return pfad;
}

bool gleich(const fs::path& a, const fs::path& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool enthaelt(const std::wstring& text, const std::wstring& teil) {
  const auto klein = [](std::wstring t) {
    CharLowerBuffW(t.data(), static_cast<DWORD>(t.size()));
    return t;
  };
  return klein(text).find(klein(teil)) != std::wstring::npos;
}

// A value of the user's folder keys pointed elsewhere for the test's life; the old value comes back.
class Ordnerwert {
 public:
  Ordnerwert(const wchar_t* schluessel, const wchar_t* name, const std::wstring& wert, DWORD typ)
      : schluessel_(schluessel), name_(name) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, schluessel_, 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS) return;
    DWORD groesse = 0;
    if (RegQueryValueExW(h, name_, nullptr, &alt_typ_, nullptr, &groesse) == ERROR_SUCCESS) {
      alt_.resize(groesse);
      RegQueryValueExW(h, name_, nullptr, &alt_typ_, alt_.data(), &groesse);
      da_ = true;
    }
    RegSetValueExW(h, name_, 0, typ, reinterpret_cast<const BYTE*>(wert.c_str()),
                   static_cast<DWORD>((wert.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
  }
  ~Ordnerwert() {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, schluessel_, 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS) return;
    if (da_)
      RegSetValueExW(h, name_, 0, alt_typ_, alt_.data(), static_cast<DWORD>(alt_.size()));
    else
      RegDeleteValueW(h, name_);
    RegCloseKey(h);
  }
  Ordnerwert(const Ordnerwert&) = delete;
  Ordnerwert& operator=(const Ordnerwert&) = delete;

 private:
  const wchar_t* schluessel_;
  const wchar_t* name_;
  std::vector<BYTE> alt_;
  DWORD alt_typ_ = REG_SZ;
  bool da_ = false;
};

// The companion's arguments as it recorded them: the value after each option.
std::map<std::string, std::string> optionen(const std::string& aufruf) {
  std::vector<std::string> args;
  std::istringstream zeilen(aufruf);
  for (std::string z; std::getline(zeilen, z);)
    if (z.rfind("arg ", 0) == 0) args.push_back(z.substr(4));
  std::map<std::string, std::string> aus;
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i].rfind("--", 0) == 0) aus[args[i]] = args[i + 1];
  if (args.size() > 2) aus["punkt"] = args[2];
  return aus;
}

// The child of `eltern` started from a program of this name; 0 when there is none.
DWORD kind_von(DWORD eltern, const wchar_t* name) {
  basis::Griff bild(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL weiter = Process32FirstW(bild.get(), &e); weiter; weiter = Process32NextW(bild.get(), &e))
    if (e.th32ParentProcessID == eltern &&
        CompareStringOrdinal(e.szExeFile, -1, name, -1, TRUE) == CSTR_EQUAL)
      return e.th32ProcessID;
  return 0;
}

// The name as a narrow call misreads it: its UTF-8 bytes in the ANSI code page.
std::wstring verstuemmelt(const std::wstring& name) {
  const std::string bytes = schmal(name);
  const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring aus(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), aus.data(), n);
  return aus;
}

// The entries of the folder whose names hold the text.
std::vector<fs::path> namen_mit(const fs::path& ordner, const std::wstring& text) {
  std::vector<fs::path> funde;
  std::error_code f;
  for (fs::directory_iterator it(ordner, f), ende; !f && it != ende; it.increment(f))
    if (it->path().filename().wstring().find(text) != std::wstring::npos) funde.push_back(it->path());
  return funde;
}

void buchstabe_freigeben(wchar_t b) {
  const wchar_t name[] = {b, L':', 0};
  while (DefineDosDeviceW(DDD_REMOVE_DEFINITION, name, nullptr)) {
  }
}

TEST(ProfilOhneAscii, DasProgrammStartetUndLegtLogEinstellungenUndDieWegeDesBegleitersInDasProfil) {
  const wchar_t* const benutzer_ordner =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  const wchar_t* const ordner_fest = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  // One name the ANSI code page holds (read back garbled by a narrow call), one it cannot hold at all.
  for (const std::wstring name : {L"Jürgen", L"Łukasz 李"}) {
    SCOPED_TRACE(schmal(name));
    testhilfe::TempOrdner tmp;
    const fs::path profil = fs::path(L"C:\\users") / name;
    std::error_code f;
    fs::remove_all(profil, f);
    const fs::path lokal = profil / L"AppData" / L"Local", roaming = profil / L"AppData" / L"Roaming",
                   temp = lokal / L"Temp";
    fs::create_directories(temp);
    fs::create_directories(roaming / L"de.nbm.drive");
    testhilfe::datei_schreiben(roaming / L"de.nbm.drive" / L"einstellungen.json", "{\"buchstabe\":\"R\"}");
    {
      Ordnerwert l1(benutzer_ordner, L"Local AppData", lokal.wstring(), REG_EXPAND_SZ);
      Ordnerwert l2(ordner_fest, L"Local AppData", lokal.wstring(), REG_SZ);
      Ordnerwert r1(benutzer_ordner, L"AppData", roaming.wstring(), REG_EXPAND_SZ);
      Ordnerwert r2(ordner_fest, L"AppData", roaming.wstring(), REG_SZ);
      testhilfe::Umgebung umgebung;
      umgebung.setzen(L"TMP", temp.wstring());
      umgebung.setzen(L"TEMP", temp.wstring());
      umgebung.setzen(L"USERPROFILE", profil.wstring());
      umgebung.setzen(L"LOCALAPPDATA", lokal.wstring());
      umgebung.setzen(L"APPDATA", roaming.wstring());
      umgebung.setzen(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", breit(NIMBO_WEBVIEW2_STELLVERTRETER));
      umgebung.setzen(L"NIMBO_WEBVIEW2_PROTOKOLL", (tmp.pfad() / "webview2.json").wstring());
      testhilfe::TestSchluessel winfsp(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WinFsp");
      ASSERT_TRUE(winfsp.text(L"InstallDir", L"C:\\Program Files (x86)\\WinFsp\\"));
      ASSERT_TRUE(api::anmeldung_speichern({"jürgen@nbm.de", "token", "Jürgen", "nbm", "geraet-1"}));
      buchstabe_freigeben(L'R');

      const fs::path programm = tmp.pfad() / L"Programm" / L"Nimbo-Drive.exe";
      fs::create_directories(programm.parent_path());
      fs::copy_file(windows_pfad(NIMBO_PROGRAMM_EXE), programm);
      fs::copy_file(windows_pfad(NIMBO_RCLONE_STELLVERTRETER), programm.parent_path() / L"rclone.exe");
      const fs::path aufruf_datei = programm.parent_path() / L"rclone.exe.aufruf";

      testhilfe::Prozess laeuft(programm, L"--minimized", tmp.pfad());
      ASSERT_TRUE(laeuft.gestartet());
      ASSERT_TRUE(testhilfe::warte_bis([&] { return fs::exists(aufruf_datei) || !laeuft.laeuft(); }, 120s));
      ASSERT_TRUE(laeuft.laeuft()) << "ended with " << laeuft.exit_code();
      DWORD begleiter = 0;
      ASSERT_TRUE(
          testhilfe::warte_bis([&] { return (begleiter = kind_von(laeuft.pid(), L"rclone.exe")) != 0; }));
      std::string aufruf;
      ASSERT_TRUE(testhilfe::warte_bis([&] {
        aufruf = testhilfe::datei_lesen(aufruf_datei);
        return aufruf.find("env RCLONE_RC_PASS=") != std::string::npos;
      }));

      // The paths as the companion received them.
      const fs::path daten = lokal / L"de.nbm.drive";
      auto o = optionen(aufruf);
      EXPECT_EQ(o["punkt"], "R:") << aufruf;
      struct Fall {
        const char* option;
        fs::path erwartet;
      } faelle[] = {{"--cache-dir", daten / L"cache"},
                    {"--log-file", daten / L"logs" / L"rclone.log"},
                    {"--config", daten / L"rclone.conf"}};
      for (const auto& fall : faelle) {
        EXPECT_TRUE(gleich(breit(o[fall.option]), fall.erwartet)) << fall.option << " " << o[fall.option];
        EXPECT_TRUE(fs::is_directory(fall.erwartet.parent_path())) << fall.erwartet.parent_path().string();
      }

      // The log in its folder, the settings read from theirs (the letter above came from them).
      const fs::path log = daten / L"logs" / L"nimbodrive.log";
      EXPECT_TRUE(testhilfe::warte_bis([&] {
        return fs::exists(log) && testhilfe::datei_lesen(log).find("Laufwerk R:") != std::string::npos;
      })) << "no log in "
          << log.parent_path().string();

      // The companion holds nothing of the program's: no handle into the profile (log, settings, cache).
      const auto offen_bei_ihm = testhilfe::offene_dateien(begleiter);
      ASSERT_TRUE(offen_bei_ihm);
      for (const auto& offen : *offen_bei_ihm)
        EXPECT_FALSE(enthaelt(offen, name) || enthaelt(offen, verstuemmelt(name))) << schmal(offen);

      TerminateProcess(laeuft.handle(), 9);
      laeuft.endet_binnen(10000);
      if (basis::Griff rest(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, begleiter)); rest) {
        TerminateProcess(rest.get(), 9);
        WaitForSingleObject(rest.get(), 10000);
      }
      buchstabe_freigeben(L'R');
      api::anmeldung_loeschen();
    }
    // No folder with the misread name: a narrow call misreads the profile's part of every path it gets,
    // so such a folder starts among the users' folders. (Their own folders link into the host's home,
    // too large to walk.)
    EXPECT_EQ(namen_mit(L"C:\\users", verstuemmelt(name)), std::vector<fs::path>{});
    fs::remove_all(profil, f);
  }
}

}  // namespace
