// The autostart entry under Wine against the real registry.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/hilfen.h"
#include "support/windows_hilfen.h"
#include "system/system.h"
#include "system/windows_hilfen.h"

namespace fs = std::filesystem;
namespace sys = nimbo::system;
using nimbo::system::intern::schmal;

namespace {

const wchar_t* const run_pfad = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct RunWert {
  DWORD typ = 0;
  std::wstring text;
  bool da = false;
};
RunWert run_wert() {
  RunWert w;
  HKEY h = nullptr;
  // With no Run key or no value, da stays false.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, run_pfad, 0, KEY_READ, &h) != ERROR_SUCCESS) return w;
  wchar_t puffer[2048] = {};
  // One wchar_t is kept back so the buffer stays terminated; groesse comes back as the bytes read,
  // which include the stored null, hence the '\0' the checks append.
  DWORD groesse = sizeof puffer - sizeof(wchar_t);
  if (RegQueryValueExW(h, L"Nimbo Drive", nullptr, &w.typ, reinterpret_cast<BYTE*>(puffer), &groesse) ==
      ERROR_SUCCESS) {
    w.da = true;
    w.text.assign(puffer, groesse / sizeof(wchar_t));
  }
  RegCloseKey(h);
  return w;
}

}  // namespace

TEST(SystemWindows, TheRunValueIsWrittenAsQuotedTextAndOtherTypesDoNotCount) {
  // Starts from no value, whatever an earlier run left.
  ASSERT_TRUE(sys::autostart_eintragen(false));
  EXPECT_FALSE(sys::autostart_aktiv());
  ASSERT_TRUE(sys::autostart_eintragen(false));  // no value: still success

  // Values are set directly; the Run key itself belongs to Windows and stays.
  const auto setzen = [](DWORD typ, const void* daten, DWORD groesse) {
    HKEY h = nullptr;
    // ASSERT_EQ works here because the lambda returns void.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, run_pfad, 0, KEY_SET_VALUE, &h), ERROR_SUCCESS);
    RegSetValueExW(h, L"Nimbo Drive", 0, typ, static_cast<const BYTE*>(daten), groesse);
    RegCloseKey(h);
  };
  const DWORD zahl = 1;
  // A DWORD under the name is not taken as an autostart entry.
  setzen(REG_DWORD, &zahl, sizeof zahl);
  EXPECT_FALSE(sys::autostart_aktiv());

  ASSERT_TRUE(sys::autostart_eintragen(true));
  wchar_t eigenes[1024];
  const DWORD n = GetModuleFileNameW(nullptr, eigenes, 1024);
  auto wert = run_wert();
  EXPECT_EQ(wert.typ, static_cast<DWORD>(REG_SZ));
  // The value is the test binary's own path in quotes plus --minimized, its terminating null
  // included in the bytes read.
  EXPECT_EQ(wert.text, L"\"" + std::wstring(eigenes, n) + L"\" --minimized" + std::wstring(1, L'\0'));
  EXPECT_TRUE(sys::autostart_aktiv());

  const fs::path mit_blanks = L"C:\\Program Files\\Nimbo Drive\\Nimbo-Drive.exe";
  // Writing twice gives the same single value, so a second call replaces the entry.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(sys::autostart_eintragen_fuer(true, mit_blanks));
    wert = run_wert();
    EXPECT_EQ(wert.typ, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(schmal(wert.text),
              std::string("\"C:\\Program Files\\Nimbo Drive\\Nimbo-Drive.exe\" --minimized") + '\0');
  }

  // A text value naming another program still counts.
  const std::wstring anders = L"%ProgramFiles%\\anders.exe";
  // The size is in bytes and includes the null.
  setzen(REG_EXPAND_SZ, anders.c_str(), static_cast<DWORD>((anders.size() + 1) * sizeof(wchar_t)));
  EXPECT_TRUE(sys::autostart_aktiv());

  ASSERT_TRUE(sys::autostart_eintragen(false));
  // Disabling deletes the value itself rather than emptying it.
  EXPECT_FALSE(run_wert().da);
  EXPECT_FALSE(sys::autostart_aktiv());
}
