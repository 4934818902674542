// The mount process under Wine with a stand-in companion (the real rclone cannot mount here): a small
// program of ours copied as rclone.exe, which maps the letter, records its command line and environment,
// and answers the remote control (see stellvertreter/rclone_stellvertreter.cpp).

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

#include "basis/griff_windows.h"
#include "basis/utf16_windows.h"
#include "laufwerk/intern.h"
#include "laufwerk/laufwerk.h"
#include "laufwerk/rclone_faelle.h"
#include "support/hilfen.h"
#include "support/log_mitschnitt.h"
#include "support/windows_hilfen.h"
#include "system/system.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fake companion from the build folder; a path starting with a slash or backslash gets "Z:"
// put before it, so it becomes a drive path.
fs::path stellvertreter() {
  auto pfad = testhilfe::bauordner("testdaten/laufwerk/rclone_stellvertreter.exe").wstring();
  if (!pfad.empty() && (pfad[0] == L'/' || pfad[0] == L'\\')) pfad = L"Z:" + pfad;
  return pfad;
}

// Opens with SYNCHRONIZE only; a pid that cannot be opened counts as ended, and a wait of 0 only
// checks without blocking.
bool beendet_binnen(DWORD pid, DWORD ms) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return true;  // already gone
  const bool ende = WaitForSingleObject(h, ms) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ende;
}

// Each removal call drops one definition of the letter; repeating until the call fails clears any
// stacked definitions.
void buchstabe_freigeben(char b) {
  const wchar_t name[] = {static_cast<wchar_t>(b), L':', 0};
  while (DefineDosDeviceW(DDD_REMOVE_DEFINITION, name, nullptr)) {
  }
}

// Fixture: the program path contains spaces, the fake companion is copied there, and letter Q is
// freed before and after each test.
class Stellvertreter : public ::testing::Test {
 protected:
  Stellvertreter() {
    pfade.rclone_exe = ordner / "Programm mit Leerzeichen" / "rclone.exe";
    pfade.cache_ordner = ordner / "daten" / "cache";
    pfade.log_datei = ordner / "rclone.log";
    pfade.konfig_datei = ordner / "daten" / "rclone.conf";
    fs::create_directories(pfade.rclone_exe.parent_path());
    fs::copy_file(stellvertreter(), pfade.rclone_exe);
    buchstabe_freigeben('Q');
  }
  // Stops a child still running, frees Q and clears the variable that changes the fake companion's
  // behaviour.
  ~Stellvertreter() override {
    if (prozess && !laufwerk::rclone_beendet(*prozess)) laufwerk::rclone_stoppen(*prozess);
    buchstabe_freigeben('Q');
    SetEnvironmentVariableW(L"NIMBO_STELLVERTRETER", nullptr);
  }

  // Starts on Q and waits until the letter is taken, which happens only once the child has mapped
  // it.
  void starten() {
    auto p = laufwerk::rclone_starten_bei("127.0.0.1:4443", pfade, login, 'Q', std::nullopt);
    ASSERT_TRUE(p) << p.error();
    prozess = std::move(*p);
    ASSERT_TRUE(testhilfe::warte_bis([&] { return nimbo::system::buchstabe_belegt('Q'); }));
  }
  // Returns the rest of each line of "<exe>.aufruf" starting with the given kind and a space; for
  // "arg", the line "arg mount" gives "mount".
  std::vector<std::string> aufruf(const std::string& art) {
    std::vector<std::string> aus;
    std::istringstream ein(testhilfe::datei_lesen(pfade.rclone_exe.string() + ".aufruf"));
    std::string zeile;
    while (std::getline(ein, zeile))
      if (zeile.rfind(art + " ", 0) == 0) aus.push_back(zeile.substr(art.size() + 1));
    return aus;
  }

  testhilfe::TempOrdner ordner;
  laufwerk::Pfade pfade;
  std::optional<laufwerk::RcloneProzess> prozess;
  const api::Anmeldung login{"m.muster", "token-äöü", "Max", "Muster GmbH", "g1"};
};

TEST_F(Stellvertreter, StartWatchCountersAndCleanStop) {
  testhilfe::LogMitschnitt log;
  starten();
  const auto pid = laufwerk::rclone_pid(*prozess);
  const auto erwartet = rclone_fall::argumente(pfade, "Q:", prozess->rc_port);
  EXPECT_EQ(aufruf("arg"), erwartet);
  const auto umgebung = aufruf("env");
  // Seven entries in a fixed order; the password entry at index 4 is checked only by length here
  // and by value in the inherited-settings test.
  ASSERT_EQ(umgebung.size(), 7u);
  EXPECT_EQ(umgebung[1], "RCLONE_CONFIG_NIMBODRIVE_URL=https://127.0.0.1:4443/tekta/");
  EXPECT_EQ(umgebung[4].size(), std::string("RCLONE_CONFIG_NIMBODRIVE_PASS=").size() +
                                    laufwerk::verschleiern(login.token).size());
  EXPECT_EQ(umgebung[5], "RCLONE_RC_USER=nimbodrive");
  EXPECT_EQ(umgebung[6], "RCLONE_RC_PASS=" + prozess->rc_passwort);
  EXPECT_TRUE(log.enthaelt("info nimbo_drive_lib::laufwerk: [laufwerk] rclone gestartet (pid " +
                           std::to_string(pid) + ", Q:)"));

  // Watch: still running; the counters answer only to this child's password.
  EXPECT_FALSE(laufwerk::rclone_beendet(*prozess));
  // The counters answer with this child's password; a record with the same port and a fresh random
  // password gets nothing.
  const auto statistik = laufwerk::rc_aufruf(*prozess, "vfs/stats");
  ASSERT_TRUE(statistik);
  EXPECT_EQ((*statistik)["diskCache"]["bytesUsed"], 12345);
  laufwerk::RcloneProzess falsch;
  falsch.rc_port = prozess->rc_port;
  falsch.rc_passwort = laufwerk::zufalls_passwort();
  EXPECT_FALSE(laufwerk::rc_aufruf(falsch, "vfs/stats"));

  laufwerk::rclone_stoppen(*prozess);
  EXPECT_TRUE(log.enthaelt("info nimbo_drive_lib::laufwerk: [laufwerk] rclone beendet"));
  EXPECT_FALSE(log.enthaelt("hart beendet"));
  // A clean stop: exit code 0 and the letter Q freed again.
  EXPECT_EQ(laufwerk::rclone_beendet(*prozess), "exit code: 0");
  EXPECT_FALSE(nimbo::system::buchstabe_belegt('Q'));
  // An ended child answers nothing, at once.
  const auto anfang = std::chrono::steady_clock::now();
  EXPECT_FALSE(laufwerk::rc_aufruf(*prozess, "vfs/stats"));
  EXPECT_LT(std::chrono::steady_clock::now() - anfang, 2500ms);
  for (const auto& zeile : log.zeilen()) {
    EXPECT_EQ(zeile.find(login.token), std::string::npos) << zeile;
    EXPECT_EQ(zeile.find(prozess->rc_passwort), std::string::npos) << zeile;
  }
}

// Names set on the system match case-insensitively, so the lowercase bearer-token name must be
// dropped too; the check uses a case-insensitive ordinal comparison, leaving only the other
// remote's URL.
TEST_F(Stellvertreter, TheUsersOwnSettingsOfTheRemoteNeverReachTheChild) {
  // Each would change the name of the companion's cache folder; the system's names know no case.
  const std::pair<const wchar_t*, const wchar_t*> erbe[] = {
      {L"RCLONE_WEBDAV_HEADERS", L"X-A,1"},
      {L"rclone_webdav_bearer_token", L"fremd"},
      {L"RCLONE_CONFIG_NIMBODRIVE_BEARER_TOKEN", L"fremd"},
      {L"RCLONE_CONFIG_ANDERE_URL", L"https://andere/"}};
  for (const auto& [name, wert] : erbe) SetEnvironmentVariableW(name, wert);
  starten();
  // Cleared right after the start, before any assertion.
  for (const auto& [name, wert] : erbe) SetEnvironmentVariableW(name, nullptr);
  std::vector<std::string> geerbt;
  for (const auto& zeile : aufruf("erbe")) {
    const auto name = zeile.substr(0, zeile.find('='));
    for (const auto& [gesetzt, wert] : erbe)
      if (CompareStringOrdinal(utf16::breit(name).c_str(), -1, gesetzt, -1, TRUE) == CSTR_EQUAL)
        geerbt.push_back(zeile);
  }
  EXPECT_EQ(geerbt, std::vector<std::string>{"RCLONE_CONFIG_ANDERE_URL=https://andere/"});
  EXPECT_EQ(aufruf("env")[4], "RCLONE_CONFIG_NIMBODRIVE_PASS=" + laufwerk::verschleiern(login.token));
}

TEST_F(Stellvertreter, TheChildHoldsNoHandleOfOursAndOurLogCanBeRenamedWhileItRuns) {
  // A log as the C runtime opens it (inheritable, no delete sharing) and a handle made inheritable.
  const auto log = ordner / "nimbodrive.log";
  FILE* datei = _wfopen(log.c_str(), L"ab");
  ASSERT_NE(datei, nullptr);
  std::fputs("offen\n", datei);
  std::fflush(datei);
  // bInheritHandle is TRUE, so this handle would pass to children started with inheritance; the
  // file is shared for reading only.
  SECURITY_ATTRIBUTES erbbar{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  basis::Griff einstellungen(CreateFileW((ordner / "einstellungen.json").c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ, &erbbar, CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(einstellungen);
  starten();
  // The child's open files must include neither our log nor the settings file.
  const auto offen = testhilfe::offene_dateien(static_cast<DWORD>(laufwerk::rclone_pid(*prozess)));
  ASSERT_TRUE(offen);
  for (const auto& pfad : *offen) {
    const auto name = fs::path(pfad).filename();
    EXPECT_TRUE(name != L"nimbodrive.log" && name != L"einstellungen.json") << utf16::schmal(pfad);
  }
  // A rename fails while any handle to the file lacks delete sharing, so success after closing
  // ours shows the child held none.
  std::fclose(datei);
  auto alt = log;
  alt += ".alt";
  EXPECT_TRUE(MoveFileExW(log.c_str(), alt.c_str(), 0)) << GetLastError();
  laufwerk::rclone_stoppen(*prozess);
}

// "taub" makes the fake companion ignore quit; the forced end gives exit code 1 after at least 9
// seconds, and the hard-end warning is the last log line.
TEST_F(Stellvertreter, AChildThatIgnoresQuitIsEndedWithExitCodeOne) {
  SetEnvironmentVariableW(L"NIMBO_STELLVERTRETER", L"taub");
  testhilfe::LogMitschnitt log;
  starten();
  const auto anfang = std::chrono::steady_clock::now();
  laufwerk::rclone_stoppen(*prozess);
  EXPECT_GE(std::chrono::steady_clock::now() - anfang, 9s);
  EXPECT_EQ(laufwerk::rclone_beendet(*prozess), "exit code: 1");
  ASSERT_FALSE(log.zeilen().empty());
  EXPECT_EQ(log.zeilen().back(), "warning nimbo_drive_lib::laufwerk: [laufwerk] rclone hart beendet");
  EXPECT_FALSE(log.enthaelt("[laufwerk] rclone beendet"));
}

// A missing program is named by its path text; a file that is not a program gives the system's
// message and an os error number, whose value the pattern leaves open.
TEST_F(Stellvertreter, AMissingCompanionIsNamedWithItsPath) {
  fs::remove(pfade.rclone_exe);
  auto p = laufwerk::rclone_starten(pfade, login, 'Q', std::nullopt);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "rclone fehlt: " + laufwerk::pfad_text(pfade.rclone_exe));
  EXPECT_FALSE(fs::exists(pfade.cache_ordner));

  testhilfe::datei_schreiben(pfade.rclone_exe, "kein Programm");
  auto startet_nicht = laufwerk::rclone_starten(pfade, login, 'Q', std::nullopt);
  ASSERT_FALSE(startet_nicht);
  EXPECT_TRUE(
      std::regex_match(startet_nicht.error(), std::regex("rclone startet nicht: .+ \\(os error [0-9]+\\)")))
      << startet_nicht.error();
}

TEST_F(Stellvertreter, ANulInTheRecordStartsNoCompanion) {
  // The environment block joins entries with NULs: the user name must not become two variables.
  auto p =
      laufwerk::rclone_starten_bei("127.0.0.1:4443", pfade, rclone_fall::nul_anmeldung(), 'Q', std::nullopt);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), rclone_fall::nul_fehler);
  // No ".aufruf" file exists and Q is free, so the child never ran.
  EXPECT_FALSE(fs::exists(pfade.rclone_exe.string() + ".aufruf"));
  EXPECT_FALSE(nimbo::system::buchstabe_belegt('Q'));
}

// Run as a separate process by the test below: starts the companion inside a kill-on-close job, writes
// its pid and waits to be killed.
TEST_F(Stellvertreter, DISABLED_ElternMitJob) {
  // Creates the job and starts the child inside it, writes the child's pid to the file named by
  // NIMBO_PID_DATEI, then sleeps until killed from outside.
  const auto job = laufwerk::job_erstellen();
  ASSERT_TRUE(job);
  auto p = laufwerk::rclone_starten_bei("127.0.0.1:4443", pfade, login, 'Q', job);
  ASSERT_TRUE(p);
  testhilfe::datei_schreiben(std::getenv("NIMBO_PID_DATEI"), std::to_string(laufwerk::rclone_pid(*p)));
  Sleep(INFINITE);
}

// Runs this executable with a filter selecting only the disabled test, waits up to 60 seconds for
// the pid, kills that process outright and expects the child gone within 20 seconds.
TEST_F(Stellvertreter, TheJobEndsTheChildWhenTheProgramIsKilled) {
  const fs::path pid_datei = ordner / "kind.pid";
  SetEnvironmentVariableW(L"NIMBO_PID_DATEI", pid_datei.wstring().c_str());
  wchar_t selbst[MAX_PATH];
  GetModuleFileNameW(nullptr, selbst, MAX_PATH);
  std::wstring zeile =
      L"\"" + std::wstring(selbst) +
      L"\" --gtest_also_run_disabled_tests --gtest_filter=Stellvertreter.DISABLED_ElternMitJob";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION eltern{};
  ASSERT_TRUE(
      CreateProcessW(nullptr, zeile.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &eltern));
  const bool gestartet =
      testhilfe::warte_bis([&] { return fs::exists(pid_datei) && fs::file_size(pid_datei) > 0; }, 60s);
  // Without a pid the parent is terminated, so it does not sleep on after the assertion fails.
  if (!gestartet) TerminateProcess(eltern.hProcess, 1);
  ASSERT_TRUE(gestartet);
  const DWORD kind = static_cast<DWORD>(std::stoul(testhilfe::datei_lesen(pid_datei)));
  // A wait of 0 only checks: the child must still be running before the parent is killed.
  EXPECT_FALSE(beendet_binnen(kind, 0));

  TerminateProcess(eltern.hProcess, 9);
  WaitForSingleObject(eltern.hProcess, INFINITE);
  CloseHandle(eltern.hThread);
  CloseHandle(eltern.hProcess);
  const bool beendet = beendet_binnen(kind, 20000);
  EXPECT_TRUE(beendet);
  if (!beendet) {  // do not leave the child behind when the job failed
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, kind)) {
      TerminateProcess(h, 1);
      CloseHandle(h);
    }
  }
}

}  // namespace

namespace {

// A cache file without the sparse attribute reports all of itself as allocated, holes too: its ranges
// count as unknown, so that no hole is ever taken for written bytes. A rescue copy is made sparse.
TEST(CacheBereicheWindows, AFileWithoutTheSparseAttributeHasNoKnownRanges) {
  testhilfe::TempOrdner ordner;
  const auto dicht = ordner.pfad() / L"dicht \u00fc.bin";
  // 64 KiB written as a normal file: belegte_bereiche gives no ranges for it.
  testhilfe::datei_schreiben(dicht, std::string(64 * 1024, 'x'));
  EXPECT_FALSE(laufwerk::belegte_bereiche(dicht));

  const auto duenn = ordner.pfad() / L"d\u00fcnn.bin";
  // duenn_anlegen creates a new file; a second call on the same path fails.
  ASSERT_TRUE(laufwerk::duenn_anlegen(duenn));
  EXPECT_FALSE(laufwerk::duenn_anlegen(duenn)) << "an existing file is never taken over";
  const auto attribute = GetFileAttributesW(duenn.c_str());
  ASSERT_NE(attribute, INVALID_FILE_ATTRIBUTES);
  if (attribute & FILE_ATTRIBUTE_SPARSE_FILE) {
    // Where the system keeps the attribute, the file's ranges are asked for; Wine may still not answer.
    testhilfe::datei_schreiben(duenn, std::string(4096, 'y'));
    if (const auto bereiche = laufwerk::belegte_bereiche(duenn)) {
      EXPECT_TRUE(laufwerk::enthalten(*bereiche, {{0, 4096}}));
    }
  }
  // The probe answers for each file on its own here.
  EXPECT_TRUE(laufwerk::loecher_erkennbar(ordner.pfad()));
  // datei_info reports the 64 KiB size of the normal file and gives nothing for a folder.
  const auto info = laufwerk::datei_info(dicht);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->groesse, 64u * 1024);
  EXPECT_FALSE(laufwerk::datei_info(ordner.pfad())) << "a folder is no data file";
}

}  // namespace
