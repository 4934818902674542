// The one text of an operating-system error (Linux and under Wine).

#include "basis/os_fehler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

TEST(OsFehler, TheSystemsMessageAndItsNumber) {
  // 2 is "file not found" on both systems, 13 a denied access on Linux and 5 on Windows.
  for (unsigned long code : {2ul, 5ul, 13ul}) {
    const auto text = basis::os_fehler(code);
    EXPECT_THAT(text, ::testing::EndsWith(" (os error " + std::to_string(code) + ")"));
    const auto meldung = basis::os_meldung(code);
    EXPECT_FALSE(meldung.empty()) << code;
    EXPECT_EQ(text, meldung + " (os error " + std::to_string(code) + ")");
    EXPECT_EQ(meldung.find_first_of("\r\n"), std::string::npos) << meldung;
    EXPECT_NE(meldung.back(), ' ');
  }
  // An unknown module falls back to the system's table.
  EXPECT_EQ(basis::os_meldung(2, "kein-solches-modul.dll"), basis::os_meldung(2));
}

}  // namespace
