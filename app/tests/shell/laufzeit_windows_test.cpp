// Finding the WebView2 runtime under Wine, with the stand-in runtime of app/tests/shell/stellvertreter
// as the runtime found (the real runtime does not run under Wine).
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "shell/win_webansicht_windows.h"
#include "support/hilfen.h"

using namespace shell::win;

namespace {

// breit turns the build-given path of the runtime folder into a wide path.
const std::filesystem::path stellvertreter_ordner = breit(NIMBO_WEBVIEW2_STELLVERTRETER);
const std::filesystem::path stellvertreter_dll =
    stellvertreter_ordner / L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";

TEST(Laufzeit, WirdNachDenDokumentiertenRegelnGefundenUndFehltSonst) {
  // Two program folders: one empty, and one that will hold a loader DLL.
  testhilfe::TempOrdner leer, mit_lader;
  ASSERT_TRUE(
      CopyFileW(stellvertreter_dll.c_str(), (mit_lader.pfad() / L"WebView2Loader.dll").c_str(), FALSE));
  // The per-user key whose EBWebView value names the installed runtime's folder in these cases.
  const wchar_t* schluessel =
      L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  // Given null, the helper deletes the key; otherwise it writes the folder as the EBWebView value,
  // both in the 32-bit registry view.
  auto registry = [&](const std::filesystem::path* ordner) {
    if (ordner == nullptr) {
      RegDeleteKeyExW(HKEY_CURRENT_USER, schluessel, KEY_WOW64_32KEY, 0);
      return;
    }
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, schluessel, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                              nullptr, &h, nullptr),
              ERROR_SUCCESS);
    auto wert = ordner->wstring();
    RegSetValueExW(h, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(wert.c_str()),
                   static_cast<DWORD>((wert.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
  };
  struct Fall {
    const char* was;
    const std::filesystem::path* programm;
    const std::filesystem::path* variable;
    const std::filesystem::path* eintrag;
    bool ohne_laufzeit;  // the loader finds none
    bool gefunden;
    Laufzeit::Art art;
    int laufzeit_art;
    std::filesystem::path dll;
    std::string fehler_enthaelt;
  } faelle[] = {
      {"loader beside the program", &mit_lader.pfad(), &stellvertreter_ordner, nullptr, false, true,
       Laufzeit::Art::lader, 0, mit_lader.pfad() / L"WebView2Loader.dll", ""},
      {"loader that finds no runtime",
       &mit_lader.pfad(),
       nullptr,
       nullptr,
       true,
       false,
       {},
       0,
       {},
       "keine WebView2-Laufzeit installiert (0x80070002)"},
      {"folder of the variable", &leer.pfad(), &stellvertreter_ordner, &leer.pfad(), false, true,
       Laufzeit::Art::eingebettet, 1, stellvertreter_dll, ""},
      {"variable naming a folder without runtime",
       &leer.pfad(),
       &leer.pfad(),
       &stellvertreter_ordner,
       false,
       false,
       {},
       0,
       {},
       "EmbeddedBrowserWebView.dll fehlt"},
      {"installed runtime of the user", &leer.pfad(), nullptr, &stellvertreter_ordner, false, true,
       Laufzeit::Art::eingebettet, 0, stellvertreter_dll, ""},
      {"nothing at all",
       &leer.pfad(),
       nullptr,
       nullptr,
       false,
       false,
       {},
       0,
       {},
       "keine installierte WebView2-Laufzeit in der Registry"},
  };
  // The environment and the registry are process-wide, so each case sets all three sources afresh;
  // a null value removes a variable.
  for (const auto& f : faelle) {
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                            f.variable ? f.variable->c_str() : nullptr);
    // With this set, the loader beside the program reports no runtime, and the search fails with
    // the loader's error rather than falling back.
    SetEnvironmentVariableW(L"NIMBO_WEBVIEW2_OHNE_LAUFZEIT", f.ohne_laufzeit ? L"1" : nullptr);
    registry(f.eintrag);
    auto l = laufzeit_finden(*f.programm);
    // The message shows the DLL found or the error, whichever there is.
    ASSERT_EQ(l.has_value(), f.gefunden) << f.was << ": " << (l ? l->dll.string() : l.error());
    if (l) {
      EXPECT_EQ(l->art, f.art) << f.was;
      EXPECT_EQ(l->laufzeit_art, f.laufzeit_art) << f.was;
      // Compared with equivalent, not ==, because the two paths may be written differently while
      // naming the same file.
      EXPECT_TRUE(std::filesystem::equivalent(l->dll, f.dll)) << f.was << ": " << l->dll.string();
      // A loader result must carry erzeugen and an embedded one must carry intern.
      EXPECT_TRUE(l->art == Laufzeit::Art::lader ? l->erzeugen != nullptr : l->intern != nullptr) << f.was;
    } else {
      EXPECT_NE(l.error().find(f.fehler_enthaelt), std::string::npos) << f.was << ": " << l.error();
    }
  }
  // Leaves no variable or registry key behind for later tests.
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
  SetEnvironmentVariableW(L"NIMBO_WEBVIEW2_OHNE_LAUFZEIT", nullptr);
  registry(nullptr);
}

}  // namespace
