// The state object's probes under Wine against the real registry, logical drives and folders.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>

#include "lib/kern.h"
#include "support/hilfen.h"

namespace {

namespace fs = std::filesystem;

// A return of 0 means unset or empty. A return of 4096 or more is the size the buffer would need.
// Both cases give nullopt.
std::optional<std::wstring> variable(const wchar_t* name) {
  wchar_t puffer[4096];
  const DWORD n = GetEnvironmentVariableW(name, puffer, 4096);
  if (n == 0 || n >= 4096) return std::nullopt;
  return std::wstring(puffer, n);
}

// Deletes the subtree first and then the key itself. Errors are ignored, so a key that is already
// missing is fine.
void schluessel_weg(HKEY wurzel, const wchar_t* pfad) {
  RegDeleteTreeW(wurzel, pfad);
  RegDeleteKeyW(wurzel, pfad);
}

// Creates the key, or opens it if it already exists. With a null name no value is written, so the
// key merely exists. The size passed includes the terminating null.
void text_setzen(HKEY wurzel, const wchar_t* pfad, const wchar_t* name, const std::wstring& wert) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(wurzel, pfad, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  if (name)
    RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wert.c_str()),
                   static_cast<DWORD>((wert.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
}

// The current user's Run key, which the autostart probe reads.
const wchar_t* const run = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Points LOCALAPPDATA at the temporary folder, checks that all probes read false, then creates
// each thing they look for and checks that they turn true.
TEST(ZustandsobjektWindows, DieProbenLesenRegistryLaufwerkeUndOrdner) {
  testhilfe::TempOrdner tmp;
  const auto lokal_vorher = variable(L"LOCALAPPDATA");
  SetEnvironmentVariableW(L"LOCALAPPDATA", (tmp.pfad() / "Local").wstring().c_str());
  // Runs before and after the test, so leftovers from an aborted earlier run do not make the first
  // probes true.
  auto wegraeumen = [&] {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, run, 0, KEY_SET_VALUE, &h) == ERROR_SUCCESS) {
      RegDeleteValueW(h, L"Nimbo Drive");
      RegCloseKey(h);
    }
    schluessel_weg(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WinFsp");
    // The 32-bit view of the same key is cleared as well, so neither view leaves the probe true.
    schluessel_weg(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\WinFsp");
    schluessel_weg(HKEY_CURRENT_USER, L"Network\\M");
  };
  wegraeumen();

  nimbo::Zustand z;
  z.buchstabe = 'B';
  auto zustand = std::make_shared<nimbo::GeteilterZustand>(z);
  auto vorher = nimbo::zustand_json(zustand);
  EXPECT_EQ(vorher["winfsp"], false);
  EXPECT_EQ(vorher["autostart"], false);
  EXPECT_EQ(vorher["alte_einrichtung"], false);
  ASSERT_FALSE(vorher["freie"].empty());
  EXPECT_EQ(vorher["freie"][0], "B");  // outside D to Z, kept and listed first
  auto enthaelt = [](const shell::Json& liste, const char* b) {
    for (const auto& x : liste)
      if (x == b) return true;
    return false;
  };
  // M and N must start out free, otherwise the later checks that they are missing would prove
  // nothing.
  ASSERT_TRUE(enthaelt(vorher["freie"], "M"));
  ASSERT_TRUE(enthaelt(vorher["freie"], "N"));

  text_setzen(HKEY_CURRENT_USER, run, L"Nimbo Drive", L"\"C:\\Programme\\Nimbo-Drive.exe\" --minimized");
  text_setzen(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WinFsp", L"InstallDir", L"C:\\WinFsp\\");
  // An empty Network\M key under the current user is enough to register M as a mapped network
  // drive.
  text_setzen(HKEY_CURRENT_USER, L"Network\\M", nullptr, L"");
  // Maps N: to a folder, which makes N show up as a logical drive.
  ASSERT_NE(DefineDosDeviceW(0, L"N:", L"C:\\windows"), 0);
  fs::create_directories(tmp.pfad() / "Local" / "NimboDrive");

  auto nachher = nimbo::zustand_json(zustand);
  EXPECT_EQ(nachher["winfsp"], true);
  EXPECT_EQ(nachher["autostart"], true);
  EXPECT_EQ(nachher["alte_einrichtung"], true);
  EXPECT_FALSE(enthaelt(nachher["freie"], "M")) << "a mapped network drive";
  EXPECT_FALSE(enthaelt(nachher["freie"], "N")) << "a logical drive";
  EXPECT_EQ(nachher["freie"][0], "B");

  // Undoes everything in reverse order. A null value deletes LOCALAPPDATA if it was not set
  // before.
  DefineDosDeviceW(DDD_REMOVE_DEFINITION, L"N:", nullptr);
  wegraeumen();
  SetEnvironmentVariableW(L"LOCALAPPDATA", lokal_vorher ? lokal_vorher->c_str() : nullptr);
}

}  // namespace
