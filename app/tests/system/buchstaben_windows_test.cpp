// Drive letters under Wine: DOS devices and the registry's remembered network drives.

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

namespace sys = nimbo::system;
using testhilfe::DosLaufwerk;
using testhilfe::TestSchluessel;

TEST(SystemWindows, OccupiedAndMappedLettersAreLeftOutAndTheDefaultFollowsItsOrder) {
  // Every later expectation depends on which letters are taken, so these must be free in the Wine
  // prefix.
  for (char b : {'K', 'P', 'Q', 'R', 'S', 'T'})
    ASSERT_FALSE(sys::buchstabe_belegt(b)) << b << " is taken in this prefix";
  EXPECT_EQ(sys::standard_buchstabe(), 'Q');
  {
    DosLaufwerk q('Q');
    ASSERT_TRUE(q.ok());
    EXPECT_TRUE(sys::buchstabe_belegt('Q'));
    // A lower-case letter is checked like its capital.
    EXPECT_TRUE(sys::buchstabe_belegt('q'));
    auto frei = sys::freie_buchstaben();
    EXPECT_EQ(std::count(frei.begin(), frei.end(), 'Q'), 0);
    // The letter passed in stays in the list although it is taken, and the list is in letter
    // order.
    frei = sys::freie_buchstaben('Q');
    EXPECT_EQ(std::count(frei.begin(), frei.end(), 'Q'), 1);
    EXPECT_TRUE(std::is_sorted(frei.begin(), frei.end()));
    EXPECT_EQ(sys::standard_buchstabe(), 'R');

    // Remembered network drives block their letter even when not connected; names starting with a
    // digit block nothing.
    TestSchluessel r(HKEY_CURRENT_USER, L"Network\\r"), ziffer(HKEY_CURRENT_USER, L"Network\\1abc");
    ASSERT_TRUE(r.ok() && ziffer.ok());
    // The key names give their letters, r as 'R'; "1abc" yields '1', which names no drive letter.
    const auto netz = sys::netzlaufwerk_buchstaben();
    EXPECT_EQ(std::count(netz.begin(), netz.end(), 'R'), 1);
    EXPECT_EQ(std::count(netz.begin(), netz.end(), '1'), 1);
    frei = sys::freie_buchstaben();
    EXPECT_EQ(std::count(frei.begin(), frei.end(), 'R'), 0);
    // A remembered network drive is no DOS device, so buchstabe_belegt ignores it, while
    // freie_buchstaben and standard_buchstabe skip it.
    EXPECT_FALSE(sys::buchstabe_belegt('R'));
    EXPECT_EQ(sys::standard_buchstabe(), 'S');

    DosLaufwerk s('S'), t('T');
    ASSERT_TRUE(s.ok() && t.ok());
    // With Q, R, S and T all taken, the default moves on to P.
    EXPECT_EQ(sys::standard_buchstabe(), 'P');
  }
  // Leaving the block removed the devices and keys, so Q is free and the default again.
  EXPECT_FALSE(sys::buchstabe_belegt('Q'));
  EXPECT_EQ(sys::standard_buchstabe(), 'Q');
}
