// Command lines under Wine, read back by the system's own CommandLineToArgvW.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
#include <shellapi.h>  // needs windows.h first
// clang-format on

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/hilfen.h"
#include "support/windows_hilfen.h"
#include "system/system.h"
#include "system/windows_hilfen.h"

namespace sys = nimbo::system;
using nimbo::system::intern::breit;
using nimbo::system::intern::schmal;

TEST(SystemWindows, EveryTextArrivesAsExactlyOneArgumentOfCommandLineToArgvW) {
  // The cases cover empty and blank text, quotes, backslashes before a quote or at the end,
  // control characters and non-ASCII text; CommandLineToArgvW treats backslashes specially only
  // before a quote.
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
    // explorer.exe stands first because CommandLineToArgvW reads the first token by other rules;
    // the text under test is then argv[1].
    const auto zeile = L"explorer.exe " + breit(sys::windows_argument(text));
    int anzahl = 0;
    wchar_t** argv = CommandLineToArgvW(zeile.c_str(), &anzahl);
    ASSERT_NE(argv, nullptr);
    // Exactly two means the text neither split at a blank nor vanished when empty.
    EXPECT_EQ(anzahl, 2) << text;
    if (anzahl == 2) {
      // schmal turns the UTF-16 argument back, so the check also covers the round trip of
      // non-ASCII text.
      EXPECT_EQ(schmal(argv[1]), text);
    }
    // The argv block is one allocation that the caller frees with LocalFree.
    LocalFree(argv);
  }
}
