// The driver under Wine: its registry keys and its installation through the real msiexec.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/hilfen.h"
#include "support/windows_hilfen.h"
#include "system/paketserver.h"
#include "system/system.h"
#include "system/windows_hilfen.h"

namespace fs = std::filesystem;
namespace sys = nimbo::system;
using nimbo::system::intern::schmal;
using testhilfe::TestSchluessel;
using testhilfe::Umgebung;
using ::testing::ElementsAre;

namespace {

const fs::path stellvertreter = testhilfe::bauordner("testdaten/system/stellvertreter.exe");

// fs::is_empty throws on a missing path, so this is only called on folders that temp_mit_blank has
// already created.
bool leer(const fs::path& ordner) { return fs::is_empty(ordner); }

// The temp folder, with a blank and an umlaut in its path as under many Windows user names, for this
// test only.
fs::path temp_mit_blank(const testhilfe::TempOrdner& tmp, Umgebung& umgebung) {
  const auto temp = tmp.pfad() / L"temp Jürgen mit blank";
  fs::create_directories(temp);
  // Both variables are set because the Windows temp lookup reads TMP first and then TEMP, so the
  // installer code puts its package here either way.
  umgebung.setzen(L"TMP", temp.wstring());
  umgebung.setzen(L"TEMP", temp.wstring());
  return temp;
}

}  // namespace

// winfsp_vorhanden should be true only while InstallDir, under either SOFTWARE\WinFsp or
// SOFTWARE\WOW6432Node\WinFsp, holds a non-empty value of type REG_SZ or REG_EXPAND_SZ.
TEST(SystemWindows, TheDriverCountsWhenEitherKeyHoldsANonEmptyInstallDir) {
  // Clears keys left by earlier runs. The return codes are ignored because the key is often absent
  // already.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WinFsp");
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WinFsp");
  // ASSERT, not EXPECT: if the check does not start out false, none of the later steps prove
  // anything.
  ASSERT_FALSE(sys::winfsp_vorhanden());
  {
    // The check at the end shows that the key is gone once this object leaves its block.
    TestSchluessel zweiter(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WinFsp");
    ASSERT_TRUE(zweiter.ok());
    EXPECT_FALSE(sys::winfsp_vorhanden());
    // A key whose InstallDir is empty still counts as no driver.
    ASSERT_TRUE(zweiter.text(L"InstallDir", L""));
    EXPECT_FALSE(sys::winfsp_vorhanden());
    ASSERT_TRUE(zweiter.text(L"InstallDir", L"C:\\WinFsp\\", REG_EXPAND_SZ));
    EXPECT_TRUE(sys::winfsp_vorhanden());
  }
  {
    // By now the first key is gone, so the WOW6432Node key alone has to make the check true.
    TestSchluessel erster(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\WinFsp");
    ASSERT_TRUE(erster.ok());
    ASSERT_TRUE(erster.text(L"InstallDir", L"C:\\WinFsp\\"));
    EXPECT_TRUE(sys::winfsp_vorhanden());
  }
  EXPECT_FALSE(sys::winfsp_vorhanden());
}

// The real msiexec installs the test MSI after it is fetched from a local Paketserver and its
// SHA-256 is compared with the given digest.
TEST(SystemWindows, TheRealMsiexecInstallsTheCheckedPackageAndTheFileIsDeleted) {
  const auto msi = testhilfe::bauordner("testdaten/system/winfsp-test.msi");
  ASSERT_TRUE(fs::exists(msi)) << msi;
  const auto paket = testhilfe::datei_lesen(msi);
  testhilfe::Paketserver server(paket);
  testhilfe::TempOrdner tmp;
  Umgebung umgebung;
  // The blank and umlaut in the temp path test that the package path reaches msiexec intact.
  const auto temp = temp_mit_blank(tmp, umgebung);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WinFsp");
  ASSERT_FALSE(sys::winfsp_vorhanden());

  // A digest mismatch and a missing file write nothing.
  auto falsch = sys::winfsp_installieren_von(server.url(), testhilfe::sha256_text(paket + "!"));
  ASSERT_FALSE(falsch);
  EXPECT_EQ(falsch.error(), "Die geladene Treiberdatei ist beschädigt (Prüfsumme stimmt nicht).");
  auto fehlt = sys::winfsp_installieren_von(server.url("/fehlt.msi"), testhilfe::sha256_text(paket));
  ASSERT_FALSE(fehlt);
  EXPECT_THAT(fehlt.error(), ::testing::StartsWith("Treiber konnte nicht geladen werden: "));
  // Neither failed attempt may leave a downloaded file behind in TEMP.
  EXPECT_TRUE(leer(temp));
  EXPECT_FALSE(sys::winfsp_vorhanden());

  auto ergebnis = sys::winfsp_installieren_von(server.url(), testhilfe::sha256_text(paket));
  EXPECT_TRUE(ergebnis) << ergebnis.error();
  EXPECT_TRUE(sys::winfsp_vorhanden());
  EXPECT_TRUE(leer(temp));

  // Leave the prefix as it was for the other tests.
  EXPECT_EQ(testhilfe::ausfuehren(L"msiexec /x \"" + msi.wstring() + L"\" /passive /norestart"), 0);
  // Registry entries that the uninstall may leave are removed too, so that later tests start from
  // no driver.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WinFsp");
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WinFsp");
  EXPECT_FALSE(sys::winfsp_vorhanden());
}

TEST(SystemWindows, InstallerExitCodesGiveTheirResultsAndThePackageIsDeletedEveryTime) {
  // Stand-in installer: the real msiexec cannot be made to return these codes on demand. It exits with
  // the number that the package holds and records its arguments.
  testhilfe::TempOrdner tmp;
  Umgebung umgebung;
  const auto temp = temp_mit_blank(tmp, umgebung);
  // The installer writes its arguments to this file, one per line, at the path given through
  // NIMBO_STELLVERTRETER_PROTOKOLL.
  const auto protokoll = tmp / "argumente.txt";
  umgebung.setzen(L"NIMBO_STELLVERTRETER_PROTOKOLL", protokoll.wstring());
  const auto paketpfad = schmal(testhilfe::temp_pfad()) + sys::winfsp_dateiname;
  // With no key at the start, exit code 0 alone cannot count as success.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WinFsp");

  struct Fall {
    int code;
    bool schluessel;
    std::string fehler;  // empty: success
  };
  // The outcome depends on both the exit code and the key. For example, 0 without the key fails as
  // "not findable", while 3010 and 1641 with the key succeed. 1602 gets its own text, and any
  // other code, even a negative one, is quoted in the generic failure text.
  const Fall faelle[] = {
      {0, false, "Der Treiber ist nach der Installation nicht auffindbar."},
      {3010, true, ""},
      {1641, true, ""},
      {1602, false, "Die Installation wurde abgebrochen. Bitte die Windows-Abfrage mit „Ja“ bestätigen."},
      {1603, false, "Die Treiber-Installation ist fehlgeschlagen (Code 1603)."},
      {-2, false, "Die Treiber-Installation ist fehlgeschlagen (Code -2)."},
  };
  for (const auto& f : faelle) {
    // For example, the package for the 3010 case is the four bytes "3010", which the installer
    // reads back as its exit code.
    const std::string paket = std::to_string(f.code);
    testhilfe::Paketserver server(paket);
    // Because of the optional, the key exists only during its own case and is removed when the
    // loop body ends.
    std::optional<TestSchluessel> schluessel;
    if (f.schluessel) {
      schluessel.emplace(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WinFsp");
      schluessel->text(L"InstallDir", L"C:\\WinFsp\\");
    }
    // Removing the old log keeps a previous case's arguments from passing this case's check.
    fs::remove(protokoll);
    auto ergebnis = sys::winfsp_installieren_von(server.url(), testhilfe::sha256_text(paket), stellvertreter);
    if (f.fehler.empty()) {
      EXPECT_TRUE(ergebnis) << f.code << ": " << ergebnis.error();
    } else {
      ASSERT_FALSE(ergebnis) << f.code;
      EXPECT_EQ(ergebnis.error(), f.fehler);
    }
    EXPECT_TRUE(leer(temp)) << f.code;
    std::ifstream ein(protokoll);
    std::vector<std::string> argumente;
    for (std::string zeile; std::getline(ein, zeile);) argumente.push_back(zeile);
    // The package path arrives as a single argument despite its blank, followed by exactly these
    // switches, whatever the exit code.
    EXPECT_THAT(argumente, ElementsAre("/i", paketpfad, "/passive", "/norestart")) << f.code;
  }

  // An installer that cannot be started: the system's text alone, and the package stays.
  testhilfe::Paketserver server("0");
  // This installer path does not exist, so starting it fails before any exit code is produced.
  auto ergebnis = sys::winfsp_installieren_von(server.url(), testhilfe::sha256_text("0"), tmp / "fehlt.exe");
  ASSERT_FALSE(ergebnis);
  EXPECT_THAT(ergebnis.error(), ::testing::EndsWith(" (os error 2)"));
  // Unlike every exit-code case above, the downloaded package is left in the temp folder here.
  EXPECT_TRUE(fs::exists(fs::path(testhilfe::temp_pfad()) / sys::winfsp_dateiname));
}
