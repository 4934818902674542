// The Windows layer under Wine against the real registry, msiexec and process APIs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
#include <shellapi.h>  // needs windows.h first
// clang-format on

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>

#include "support/hilfen.h"
#include "support/log_mitschnitt.h"
#include "system/paketserver.h"
#include "system/system.h"
#include "system/windows_hilfen.h"

namespace fs = std::filesystem;
namespace sys = nimbo::system;
using nimbo::system::intern::breit;
using nimbo::system::intern::Griff;
using nimbo::system::intern::klein;
using nimbo::system::intern::schmal;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Environment variables of this process for the test's life; restored after.
class Umgebung {
 public:
  // Stores only the value seen before the first change of each name, so setting the same variable
  // twice still restores its state from before the test. An empty earlier value is kept as unset,
  // so the destructor deletes the variable rather than writing empty text.
  void setzen(const std::wstring& name, const std::optional<std::wstring>& wert) {
    if (!alt_.count(name)) {
      const auto vorher = nimbo::system::intern::umgebung(name.c_str());
      alt_[name] = vorher.empty() ? std::nullopt : std::optional<std::wstring>(vorher);
    }
    // A null value makes SetEnvironmentVariableW delete the variable.
    SetEnvironmentVariableW(name.c_str(), wert ? wert->c_str() : nullptr);
  }
  // Puts back each remembered variable, deleting those that were unset before.
  ~Umgebung() {
    for (auto& [name, wert] : alt_) SetEnvironmentVariableW(name.c_str(), wert ? wert->c_str() : nullptr);
  }

 private:
  std::map<std::wstring, std::optional<std::wstring>> alt_;
};

// A drive letter occupied through a DOS device while it lives.
class DosLaufwerk {
 public:
  // Builds the device name "X:" from the letter and maps it to C:\windows so the letter reads as
  // occupied; ok_ records whether the mapping took.
  explicit DosLaufwerk(char buchstabe) : name_{static_cast<wchar_t>(buchstabe), L':'} {
    ok_ = DefineDosDeviceW(0, name_.c_str(), L"C:\\windows") != 0;
  }
  ~DosLaufwerk() {
    // Removes the mapping only if the constructor made it, which frees the letter again.
    if (ok_) DefineDosDeviceW(DDD_REMOVE_DEFINITION, name_.c_str(), nullptr);
  }
  bool ok() const { return ok_; }

 private:
  std::wstring name_;
  bool ok_ = false;
};

// A registry key created by the test and removed with everything below it at the end.
class TestSchluessel {
 public:
  // Creates the key, or opens an existing one, and closes the handle at once; later writes reopen
  // it by path.
  TestSchluessel(HKEY wurzel, std::wstring pfad) : wurzel_(wurzel), pfad_(std::move(pfad)) {
    HKEY h = nullptr;
    ok_ = RegCreateKeyExW(wurzel_, pfad_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) ==
          ERROR_SUCCESS;
    if (ok_) RegCloseKey(h);
  }
  ~TestSchluessel() {
    // The comma runs both deletions under the single check, so nothing is deleted when creation
    // failed.
    if (ok_) RegDeleteTreeW(wurzel_, pfad_.c_str()), RegDeleteKeyW(wurzel_, pfad_.c_str());
  }
  bool ok() const { return ok_; }
  // Writes a text value whose size counts the terminating NUL, in bytes. On failure the ASSERT
  // records a fatal failure and returns from this helper only; the calling test goes on.
  void text(const wchar_t* name, const std::wstring& wert, DWORD typ = REG_SZ) {
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExW(wurzel_, pfad_.c_str(), 0, KEY_SET_VALUE, &h), ERROR_SUCCESS);
    RegSetValueExW(h, name, 0, typ, reinterpret_cast<const BYTE*>(wert.c_str()),
                   static_cast<DWORD>((wert.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
  }

 private:
  HKEY wurzel_;
  std::wstring pfad_;
  bool ok_ = false;
};

// Per-user Run key where the autostart value is kept.
const wchar_t* const run_pfad = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The autostart value as read back: its registry type, its raw text and whether it exists at all.
struct RunWert {
  DWORD typ = 0;
  std::wstring text;
  bool da = false;
};
// Reads the "Nimbo Drive" value under HKEY_CURRENT_USER; a missing key or value leaves da false.
RunWert run_wert() {
  RunWert w;
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, run_pfad, 0, KEY_READ, &h) != ERROR_SUCCESS) return w;
  wchar_t puffer[2048] = {};
  // The size passed is one wchar_t below the buffer, so the last character stays zero even for a
  // value stored without a terminator.
  DWORD groesse = sizeof puffer - sizeof(wchar_t);
  if (RegQueryValueExW(h, L"Nimbo Drive", nullptr, &w.typ, reinterpret_cast<BYTE*>(puffer), &groesse) ==
      ERROR_SUCCESS) {
    w.da = true;
    // The text takes the byte count the registry returned, so a terminating NUL stored with the
    // value stays in it; the autostart test expects that trailing L'\0'.
    w.text.assign(puffer, groesse / sizeof(wchar_t));
  }
  RegCloseKey(h);
  return w;
}

// Starts a program (no arguments) and ends it at the end if it still runs.
class Prozess {
 public:
  // Passes the path as program and, quoted, as the only command-line token. zeile is used through
  // data() because CreateProcessW needs a writable buffer.
  explicit Prozess(const fs::path& programm) {
    std::wstring zeile = L"\"" + programm.wstring() + L"\"";
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(programm.c_str(), zeile.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
                       &info)) {
      prozess_ = Griff(info.hProcess);
      // The thread handle goes into a local Griff that ends with this block; only the process
      // handle and id are kept.
      Griff faden(info.hThread);
      pid_ = info.dwProcessId;
    }
  }
  ~Prozess() {
    // Ends a still-running child with exit code 9 so no process outlives the test.
    if (prozess_ && laeuft()) TerminateProcess(prozess_.get(), 9);
  }
  bool gestartet() const { return static_cast<bool>(prozess_); }
  DWORD pid() const { return pid_; }
  // A zero timeout only polls: WAIT_TIMEOUT means the process has not ended yet.
  bool laeuft() const { return WaitForSingleObject(prozess_.get(), 0) == WAIT_TIMEOUT; }
  // True only if the process ended within ms milliseconds.
  bool endet_binnen(DWORD ms) const { return WaitForSingleObject(prozess_.get(), ms) == WAIT_OBJECT_0; }
  DWORD exit_code() const {
    DWORD code = 0;
    GetExitCodeProcess(prozess_.get(), &code);
    return code;
  }

 private:
  Griff prozess_;
  DWORD pid_ = 0;
};

// Runs a full command line through the program search and waits up to 300000 ms, five minutes. It
// returns the exit code, or -1 if the program cannot be started. The line is copied because
// CreateProcessW needs a writable buffer.
int ausfuehren(const std::wstring& befehlszeile) {
  std::wstring zeile = befehlszeile;
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, zeile.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &info))
    return -1;
  Griff prozess(info.hProcess), faden(info.hThread);
  WaitForSingleObject(prozess.get(), 300000);
  DWORD code = 0;
  GetExitCodeProcess(prozess.get(), &code);
  return static_cast<int>(code);
}

// GetTempPathW follows TMP and TEMP and returns the length it wrote. The path ends with a
// backslash, so a file name can be appended directly.
std::wstring temp_pfad() {
  wchar_t puffer[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, puffer);
  return std::wstring(puffer, n);
}

bool leer(const fs::path& ordner) { return fs::is_empty(ordner); }

// A small program built with the tests and run here as installer, as rclone.exe and as
// explorer.exe. It records its arguments or command line in the file named by
// NIMBO_STELLVERTRETER_PROTOKOLL, and as installer it exits with the number held in the package.
const fs::path stellvertreter = testhilfe::bauordner("testdaten/system/stellvertreter.exe");

}  // namespace

// These six letters must be free in the Wine prefix, since the default and its fallbacks in this
// test are drawn from them.
TEST(SystemWindows, OccupiedAndMappedLettersAreLeftOutAndTheDefaultFollowsItsOrder) {
  for (char b : {'K', 'P', 'Q', 'R', 'S', 'T'})
    ASSERT_FALSE(sys::buchstabe_belegt(b)) << b << " is taken in this prefix";
  EXPECT_EQ(sys::standard_buchstabe(), 'Q');
  {
    DosLaufwerk q('Q');
    ASSERT_TRUE(q.ok());
    EXPECT_TRUE(sys::buchstabe_belegt('Q'));
    EXPECT_TRUE(sys::buchstabe_belegt('q'));
    auto frei = sys::freie_buchstaben();
    EXPECT_EQ(std::count(frei.begin(), frei.end(), 'Q'), 0);
    // Passing the current letter 'Q' puts it back into the list, in sorted order, although it is
    // occupied.
    frei = sys::freie_buchstaben('Q');
    EXPECT_EQ(std::count(frei.begin(), frei.end(), 'Q'), 1);
    EXPECT_TRUE(std::is_sorted(frei.begin(), frei.end()));
    // With Q taken, the preference order moves on to R.
    EXPECT_EQ(sys::standard_buchstabe(), 'R');

    // Remembered network drives block their letter even when not connected; names starting with a
    // digit block nothing.
    TestSchluessel r(HKEY_CURRENT_USER, L"Network\\r"), ziffer(HKEY_CURRENT_USER, L"Network\\1abc");
    ASSERT_TRUE(r.ok() && ziffer.ok());
    // The lowercase key name "r" is reported as 'R', and a name starting with a digit is reported
    // as '1' but matches no letter.
    const auto netz = sys::netzlaufwerk_buchstaben();
    EXPECT_EQ(std::count(netz.begin(), netz.end(), 'R'), 1);
    EXPECT_EQ(std::count(netz.begin(), netz.end(), '1'), 1);
    frei = sys::freie_buchstaben();
    EXPECT_EQ(std::count(frei.begin(), frei.end(), 'R'), 0);
    // A network mapping only keeps R out of the free list; it does not make R occupied.
    EXPECT_FALSE(sys::buchstabe_belegt('R'));
    // R is out of the free list, so the default skips to S.
    EXPECT_EQ(sys::standard_buchstabe(), 'S');

    DosLaufwerk s('S'), t('T');
    ASSERT_TRUE(s.ok() && t.ok());
    // Q, S and T are occupied and R is mapped, so the order's next entry, P, is chosen.
    EXPECT_EQ(sys::standard_buchstabe(), 'P');
  }
  // Leaving the block removes the DOS mappings and test keys, so Q is free and the default again.
  EXPECT_FALSE(sys::buchstabe_belegt('Q'));
  EXPECT_EQ(sys::standard_buchstabe(), 'Q');
}

TEST(SystemWindows, TheRunValueIsWrittenAsQuotedTextAndOtherTypesDoNotCount) {
  // Removing the value when there is none counts as success, and so does doing it again.
  ASSERT_TRUE(sys::autostart_eintragen(false));
  EXPECT_FALSE(sys::autostart_aktiv());
  ASSERT_TRUE(sys::autostart_eintragen(false));  // no value: still success

  // Values are set directly; the Run key itself belongs to Windows and stays.
  const auto setzen = [](DWORD typ, const void* daten, DWORD groesse) {
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, run_pfad, 0, KEY_SET_VALUE, &h), ERROR_SUCCESS);
    RegSetValueExW(h, L"Nimbo Drive", 0, typ, static_cast<const BYTE*>(daten), groesse);
    RegCloseKey(h);
  };
  const DWORD zahl = 1;
  // A REG_DWORD under the autostart name is not counted as active, whatever its data.
  setzen(REG_DWORD, &zahl, sizeof zahl);
  EXPECT_FALSE(sys::autostart_aktiv());

  // Registering writes the own executable's path in quotes, followed by " --minimized", as REG_SZ.
  ASSERT_TRUE(sys::autostart_eintragen(true));
  wchar_t eigenes[1024];
  const DWORD n = GetModuleFileNameW(nullptr, eigenes, 1024);
  auto wert = run_wert();
  EXPECT_EQ(wert.typ, static_cast<DWORD>(REG_SZ));
  // The trailing L'\0' is the stored terminator that run_wert keeps in its text.
  EXPECT_EQ(wert.text, L"\"" + std::wstring(eigenes, n) + L"\" --minimized" + std::wstring(1, L'\0'));
  EXPECT_TRUE(sys::autostart_aktiv());

  const fs::path mit_blanks = L"C:\\Program Files\\Nimbo Drive\\Nimbo-Drive.exe";
  // Writing twice over an existing value gives the same text each time, and the quotes keep the
  // path with blanks as one token.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(sys::autostart_eintragen_fuer(true, mit_blanks));
    wert = run_wert();
    EXPECT_EQ(wert.typ, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(schmal(wert.text),
              std::string("\"C:\\Program Files\\Nimbo Drive\\Nimbo-Drive.exe\" --minimized") + '\0');
  }

  // A text value naming another program still counts.
  const std::wstring anders = L"%ProgramFiles%\\anders.exe";
  // A REG_EXPAND_SZ value naming another program is counted as active, so the program it names is
  // not compared.
  setzen(REG_EXPAND_SZ, anders.c_str(), static_cast<DWORD>((anders.size() + 1) * sizeof(wchar_t)));
  EXPECT_TRUE(sys::autostart_aktiv());

  // Unregistering deletes the value itself, not just its text.
  ASSERT_TRUE(sys::autostart_eintragen(false));
  EXPECT_FALSE(run_wert().da);
  EXPECT_FALSE(sys::autostart_aktiv());
}

TEST(SystemWindows, TheOlderSetupIsTakenOverAndAFailedMoveKeepsTheOldFolder) {
  testhilfe::TempOrdner tmp;
  Umgebung umgebung;
  const auto lokal = tmp / "Local";
  const auto roaming = tmp / "Roaming";
  // LOCALAPPDATA and APPDATA point into the temporary folder, so the old folder, the startup
  // shortcut and the new cache all live there.
  umgebung.setzen(L"LOCALAPPDATA", lokal.wstring());
  umgebung.setzen(L"APPDATA", roaming.wstring());
  const auto alt = lokal / "NimboDrive";
  const auto verknuepfung = roaming / "Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Nimbo Drive.lnk";
  const auto neu = lokal / "de.nbm.drive" / "cache";
  const std::string ueber = "info nimbo_drive_lib::system: [alt] Zwischenspeicher uebernommen";
  const std::string ende = "info nimbo_drive_lib::system: [alt] Einrichtung aus der .cmd entfernt";
  // Both paths are derived from the variables just set: the old folder as LOCALAPPDATA\NimboDrive,
  // the shortcut in the Startup folder under APPDATA.
  ASSERT_EQ(sys::alter_ordner(), alt);
  ASSERT_EQ(sys::autostart_verknuepfung(), verknuepfung);
  EXPECT_FALSE(sys::alte_einrichtung_vorhanden());

  {  // The old cache moves; shortcut and old folder go.
    testhilfe::datei_schreiben(alt / "cache" / "vfs" / "datei.txt", "daten des Nutzers");
    testhilfe::datei_schreiben(alt / "rclone.exe", "alt");
    testhilfe::datei_schreiben(verknuepfung, "lnk");
    EXPECT_TRUE(sys::alte_einrichtung_vorhanden());
    testhilfe::LogMitschnitt log;
    // Moves the old cache to the new path, then deletes the old folder and the shortcut, logging
    // one line for the move and one for the removal, in that order.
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
    // The new cache already exists, so the old one is deleted with its folder instead of being
    // merged, and only the removal line is logged.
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
    // The target's parent is a file, so the move fails. The shortcut is still removed, but the old
    // folder with its cache stays, and the only line is the warning.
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
    // Without LOCALAPPDATA there is no old folder to look at, so only the shortcut makes an old
    // setup present, and the folder from the last block survives.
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
    // An empty APPDATA also yields no shortcut path.
    umgebung.setzen(L"APPDATA", L"");
    EXPECT_FALSE(sys::autostart_verknuepfung());
  }
}

TEST(SystemWindows, TheDriverCountsWhenEitherKeyHoldsANonEmptyInstallDir) {
  // Clears any WinFsp key left behind so the check starts from an absent driver.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WinFsp");
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WinFsp");
  ASSERT_FALSE(sys::winfsp_vorhanden());
  {
    TestSchluessel zweiter(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WinFsp");
    ASSERT_TRUE(zweiter.ok());
    // An existing key without InstallDir, or with an empty one, does not count.
    EXPECT_FALSE(sys::winfsp_vorhanden());
    zweiter.text(L"InstallDir", L"");
    EXPECT_FALSE(sys::winfsp_vorhanden());
    // An InstallDir of type REG_EXPAND_SZ is accepted like REG_SZ.
    zweiter.text(L"InstallDir", L"C:\\WinFsp\\", REG_EXPAND_SZ);
    EXPECT_TRUE(sys::winfsp_vorhanden());
  }
  {
    // The WOW6432Node key alone is enough; the first block's key was deleted when that block
    // ended.
    TestSchluessel erster(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\WinFsp");
    ASSERT_TRUE(erster.ok());
    erster.text(L"InstallDir", L"C:\\WinFsp\\");
    EXPECT_TRUE(sys::winfsp_vorhanden());
  }
  // Both keys are gone, so the driver is absent again.
  EXPECT_FALSE(sys::winfsp_vorhanden());
}

TEST(SystemWindows, TheRealMsiexecInstallsTheCheckedPackageAndTheFileIsDeleted) {
  const auto msi = testhilfe::bauordner("testdaten/system/winfsp-test.msi");
  ASSERT_TRUE(fs::exists(msi)) << msi;
  const auto paket = testhilfe::datei_lesen(msi);
  testhilfe::Paketserver server(paket);
  testhilfe::TempOrdner tmp;
  Umgebung umgebung;
  // A temp folder with a blank in its name checks that the package path reaches msiexec as one
  // argument.
  const auto temp = tmp / "temp mit blank";
  fs::create_directories(temp);
  umgebung.setzen(L"TMP", temp.wstring());
  umgebung.setzen(L"TEMP", temp.wstring());
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WinFsp");
  ASSERT_FALSE(sys::winfsp_vorhanden());

  // A digest mismatch and a missing file write nothing.
  auto falsch = sys::winfsp_installieren_von(server.url(), testhilfe::sha256_text(paket + "!"));
  ASSERT_FALSE(falsch);
  EXPECT_EQ(falsch.error(), "Die geladene Treiberdatei ist beschädigt (Prüfsumme stimmt nicht).");
  auto fehlt = sys::winfsp_installieren_von(server.url("/fehlt.msi"), testhilfe::sha256_text(paket));
  ASSERT_FALSE(fehlt);
  EXPECT_THAT(fehlt.error(), ::testing::StartsWith("Treiber konnte nicht geladen werden: "));
  // Neither the digest mismatch nor the 404 leaves a package in the temp folder.
  EXPECT_TRUE(leer(temp));
  EXPECT_FALSE(sys::winfsp_vorhanden());

  // With the right digest, the package is saved, installed by msiexec, found through the registry
  // and deleted afterwards.
  auto ergebnis = sys::winfsp_installieren_von(server.url(), testhilfe::sha256_text(paket));
  EXPECT_TRUE(ergebnis) << ergebnis.error();
  EXPECT_TRUE(sys::winfsp_vorhanden());
  EXPECT_TRUE(leer(temp));

  // Leave the prefix as it was for the other tests.
  EXPECT_EQ(ausfuehren(L"msiexec /x \"" + msi.wstring() + L"\" /passive /norestart"), 0);
  // The key is removed as well so later tests start without the driver.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WinFsp");
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WinFsp");
  EXPECT_FALSE(sys::winfsp_vorhanden());
}

TEST(SystemWindows, InstallerExitCodesGiveTheirResultsAndThePackageIsDeletedEveryTime) {
  // Stand-in installer: the real msiexec cannot be made to return these codes on demand. It exits with
  // the number that the package holds and records its arguments.
  testhilfe::TempOrdner tmp;
  Umgebung umgebung;
  const auto temp = tmp / "temp mit blank";
  fs::create_directories(temp);
  umgebung.setzen(L"TMP", temp.wstring());
  umgebung.setzen(L"TEMP", temp.wstring());
  const auto protokoll = tmp / "argumente.txt";
  // The helper program writes each argument it receives on its own line into this file.
  umgebung.setzen(L"NIMBO_STELLVERTRETER_PROTOKOLL", protokoll.wstring());
  // temp_pfad reads TMP and TEMP as set above and ends with a backslash, so appending the file
  // name gives the exact path the installer is passed.
  const auto paketpfad = schmal(temp_pfad()) + sys::winfsp_dateiname;
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WinFsp");

  struct Fall {
    int code;
    bool schluessel;
    std::string fehler;  // empty: success
  };
  // Only 3010 and 1641 get the registry key, so the 0 row without it shows that success also needs
  // the driver to be found.
  const Fall faelle[] = {
      {0, false, "Der Treiber ist nach der Installation nicht auffindbar."},
      {3010, true, ""},
      {1641, true, ""},
      {1602, false, "Die Installation wurde abgebrochen. Bitte die Windows-Abfrage mit „Ja“ bestätigen."},
      {1603, false, "Die Treiber-Installation ist fehlgeschlagen (Code 1603)."},
      {-2, false, "Die Treiber-Installation ist fehlgeschlagen (Code -2)."},
  };
  for (const auto& f : faelle) {
    // The package body is the exit code in decimal, which the helper program returns.
    const std::string paket = std::to_string(f.code);
    testhilfe::Paketserver server(paket);
    // Held in an optional so the key exists only during its row and is deleted before the next
    // one.
    std::optional<TestSchluessel> schluessel;
    if (f.schluessel) {
      schluessel.emplace(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WinFsp");
      schluessel->text(L"InstallDir", L"C:\\WinFsp\\");
    }
    // Removing the record first ensures the arguments read below come from this row's run.
    fs::remove(protokoll);
    auto ergebnis = sys::winfsp_installieren_von(server.url(), testhilfe::sha256_text(paket), stellvertreter);
    if (f.fehler.empty()) {
      EXPECT_TRUE(ergebnis) << f.code << ": " << ergebnis.error();
    } else {
      ASSERT_FALSE(ergebnis) << f.code;
      EXPECT_EQ(ergebnis.error(), f.fehler);
    }
    // The package is deleted after every exit code, failing ones included.
    EXPECT_TRUE(leer(temp)) << f.code;
    std::ifstream ein(protokoll);
    std::vector<std::string> argumente;
    for (std::string zeile; std::getline(ein, zeile);) argumente.push_back(zeile);
    // The installer gets /i, the package path, /passive and /norestart, in that order.
    EXPECT_THAT(argumente, ElementsAre("/i", paketpfad, "/passive", "/norestart")) << f.code;
  }

  // An installer that cannot be started: the system's text alone, and the package stays.
  testhilfe::Paketserver server("0");
  auto ergebnis = sys::winfsp_installieren_von(server.url(), testhilfe::sha256_text("0"), tmp / "fehlt.exe");
  ASSERT_FALSE(ergebnis);
  // If the installer cannot be started, the error is the system text ending in the code (2 for a
  // missing file), and the package is not deleted.
  EXPECT_THAT(ergebnis.error(), ::testing::EndsWith(" (os error 2)"));
  EXPECT_TRUE(fs::exists(paketpfad));
}

TEST(SystemWindows, EveryTextArrivesAsExactlyOneArgumentOfCommandLineToArgvW) {
  const std::string texte[] = {"Q:\\",
                               "",
                               " ",
                               "C:\\Program Files\\Nimbo Drive\\Lizenzen.html",
                               "C:\\Ordner mit Blank\\",
                               "C:\\Ordner\\\\",
                               "ein \"Zitat\" darin",
                               "\"",
                               "\\\"",
                               "a\\\\\"b c",
                               "https://example.invalid/?a=1&b=\"2\"",
                               "tab\tund\nzeile",
                               "Ä ö ü 漢字 \\",
                               "ende mit \\\\\\"};
  for (const auto& text : texte) {
    // Prefixing a program name makes the quoted text the second token, as on a real command line.
    const auto zeile = L"explorer.exe " + breit(sys::windows_argument(text));
    int anzahl = 0;
    wchar_t** argv = CommandLineToArgvW(zeile.c_str(), &anzahl);
    ASSERT_NE(argv, nullptr);
    // Exactly two tokens shows the quoting neither split the text nor merged it with a neighbour;
    // only then is the text compared.
    EXPECT_EQ(anzahl, 2) << text;
    if (anzahl == 2) {
      EXPECT_EQ(schmal(argv[1]), text);
    }
    // CommandLineToArgvW returns the array as one block that LocalFree releases.
    LocalFree(argv);
  }
}

TEST(SystemWindows, LeftoverRcloneFromTheKnownFoldersIsEndedWhateverTheLetterCase) {
  ASSERT_TRUE(fs::exists(stellvertreter)) << stellvertreter;
  testhilfe::TempOrdner tmp;
  Umgebung umgebung;
  // LOCALAPPDATA decides where the old folder's rclone.exe is looked for.
  umgebung.setzen(L"LOCALAPPDATA", (tmp / "Local").wstring());
  // Stand-in rclone.exe: our own small program copied under that name.
  const auto beim_programm = tmp / "Programm" / "rclone.exe";
  const auto im_alten_ordner = tmp / "Local" / "NimboDrive" / "rclone.exe";
  const auto anderswo = tmp / "Nutzer" / "rclone.exe";
  // Three copies of the helper run under the name rclone.exe: beside the program, in the old
  // folder, and elsewhere.
  for (const auto& ziel : {beim_programm, im_alten_ordner, anderswo}) {
    fs::create_directories(ziel.parent_path());
    fs::copy_file(stellvertreter, ziel);
  }
  // The caller's path in other letter case still matches.
  std::wstring gross = beim_programm.wstring();
  // The path is passed upper-cased, so matching must ignore letter case.
  for (auto& c : gross) c = static_cast<wchar_t>(towupper(c));

  {  // No match: no line, no pause.
    Prozess fremd(anderswo);
    ASSERT_TRUE(fremd.gestartet());
    testhilfe::LogMitschnitt log;
    const auto start = std::chrono::steady_clock::now();
    // Only the copy elsewhere runs, and it matches neither known path. Nothing is ended or logged,
    // and the call returns before the pause.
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
    // Both known copies are ended and counted. The single pause after ending keeps the time at or
    // above pause_nach_beenden, but below three times it.
    EXPECT_EQ(sys::fremde_rclone_beenden(gross), 2u);
    const auto dauer = std::chrono::steady_clock::now() - start;
    EXPECT_GE(dauer, sys::pause_nach_beenden);
    EXPECT_LT(dauer, 3 * sys::pause_nach_beenden);
    // Builds the expected warning, with the process id and the path in lower case.
    const auto zeile = [](const Prozess& p, const fs::path& pfad) {
      return "warning nimbo_drive_lib::system: [laufwerk] fremde Einbindung beendet: pid " +
             std::to_string(p.pid()) + " (" + schmal(klein(pfad.wstring())) + ")";
    };
    EXPECT_THAT(log.zeilen(),
                ::testing::UnorderedElementsAre(zeile(eins, beim_programm), zeile(zwei, im_alten_ordner)));
    ASSERT_TRUE(eins.endet_binnen(30000));
    ASSERT_TRUE(zwei.endet_binnen(30000));
    // The ended copy reports exit code 1, while the copy elsewhere keeps running.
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
    // This check runs only where a short name exists and differs from the long one. The same file
    // reached through its 8.3 form is not recognised.
    if (n > 0 && n < MAX_PATH && klein(std::wstring(kurz, n)) != klein(gross_geschrieben.wstring())) {
      EXPECT_EQ(sys::fremde_rclone_beenden(fs::path(std::wstring(kurz, n))), 0u);
      EXPECT_TRUE(p.laeuft());
    }
    // The snapshot holds the name in capitals and the argument is in lower case, yet they match.
    EXPECT_EQ(sys::fremde_rclone_beenden(tmp / "gross ordner" / "rclone.exe"), 1u);
    EXPECT_TRUE(p.endet_binnen(30000));
  }
  {  // LOCALAPPDATA not set: only the caller's path is known.
    Prozess zwei(im_alten_ordner);
    ASSERT_TRUE(zwei.gestartet());
    // Unset after the copy in the old folder has started. Without the variable, that folder is
    // unknown, and its copy runs on.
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
  // The copy in the working folder is found before the system's explorer.exe, because the program
  // search visits the working folder first.
  fs::copy_file(stellvertreter, tmp / "explorer.exe");
  const auto protokoll = tmp / "befehlszeile.txt";
  umgebung.setzen(L"NIMBO_STELLVERTRETER_PROTOKOLL", protokoll.wstring());
  wchar_t vorher[MAX_PATH];
  // The working folder is remembered here and restored at the end.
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
    // Only the file name explorer.exe is used, with the target quoted by windows_argument; in the
    // third row, a backslash before the closing quote is doubled.
    sys::explorer_oeffnen(ziel);
    // The stand-in renames its record into place; the file may be visible a moment before it can be opened.
    std::string gelesen;
    // warte_bis retries the read until it succeeds; an exception while the record is not yet
    // readable counts as not yet done.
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
  // Notices for adding and removing Q return nothing to check; the test only requires that the
  // calls come back without throwing.
  sys::explorer_benachrichtigen('Q', true);
  sys::explorer_benachrichtigen('Q', false);
  // fehlertext_os gives the system message followed by " (os error N)", with N in decimal.
  EXPECT_THAT(sys::fehlertext_os(ERROR_FILE_NOT_FOUND), ::testing::EndsWith(" (os error 2)"));
  const auto text = sys::fehlertext_os(ERROR_ACCESS_DENIED);
  EXPECT_THAT(text, ::testing::EndsWith(" (os error 5)"));
  EXPECT_GT(text.size(), std::string(" (os error 5)").size());
  // The text holds no CR or LF, so it fits in one log line.
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
}
