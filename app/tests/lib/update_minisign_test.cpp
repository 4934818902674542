/*
 * Table-driven checks of two helpers: base64_lesen, which turns standard padded base64 into bytes
 * or returns the decoder's error text, and signierte_version, which takes the version value out of
 * a signed trusted comment. Each row runs under SCOPED_TRACE with its input, so a failure names
 * its row.
 */
#include "lib/update_minisign.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64Lesen, DecodesStandardBase64AndRejectsEverythingElseWithAText) {
  struct Fall {
    std::string text;
    std::optional<std::string> bytes;
    std::string fehler;
  };
  // Padding is required, so three symbols fail on length; '=' may only end the text, so "T===" and
  // "TQ==TWFu" fail at the first misplaced one; the URL-safe '-' and '_' and a newline are
  // refused. The unused low bits of the last symbol must be zero: 'R' (82) in "TR==" sets bits
  // that 'Q' in "TQ==" leaves clear.
  const Fall faelle[] = {
      {"", std::string(), ""},
      {"TQ==", "M", ""},
      {"TWE=", "Ma", ""},
      {"TWFu", "Man", ""},
      {"+/+/", "\xfb\xff\xbf", ""},
      {"TWF", std::nullopt, "Invalid input length 3"},
      {"TW-u", std::nullopt, "Invalid symbol 45, offset 2."},
      {"TW_u", std::nullopt, "Invalid symbol 95, offset 2."},
      {"TWFu\nTWFu", std::nullopt, "Invalid input length 9"},
      {"T===", std::nullopt, "Invalid symbol 61, offset 1."},
      {"TQ=a", std::nullopt, "Invalid symbol 97, offset 3."},
      {"TQ==TWFu", std::nullopt, "Invalid symbol 61, offset 2."},
      {"TR==", std::nullopt, "Invalid last symbol 82, offset 1."},
      {"TWF=", std::nullopt, "Invalid last symbol 70, offset 2."},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.text);
    auto ergebnis = nimbo::base64_lesen(f.text);
    if (f.bytes) {
      ASSERT_TRUE(ergebnis) << ergebnis.error();
      EXPECT_EQ(*ergebnis, *f.bytes);
    } else {
      ASSERT_FALSE(ergebnis);
      EXPECT_EQ(ergebnis.error(), f.fehler);
    }
  }
}

TEST(SignierteVersion, IsTheValueOfTheFirstTabSeparatedVersionField) {
  struct Fall {
    std::string kommentar;
    std::optional<std::string> version;
  };
  // The field must begin with exactly "version:", in case and position, so "file:version:0.1.3"
  // and "Version:" miss; a blank after the colon is dropped, an empty value still counts as a
  // value, and of two version fields the first wins.
  const Fall faelle[] = {
      {"timestamp:1\tfile:setup.exe\tversion:0.1.3", "0.1.3"},
      {"version:0.1.3\tfile:a", "0.1.3"},
      {"version: 0.1.3", "0.1.3"},
      {"timestamp:1\tfile:setup.exe", std::nullopt},
      {"", std::nullopt},
      {"file:version:0.1.3", std::nullopt},
      {"Version:0.1.3", std::nullopt},
      {"version:", ""},
      {"version:0.1.3\tversion:0.1.4", "0.1.3"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.kommentar);
    EXPECT_EQ(nimbo::signierte_version(f.kommentar), f.version);
  }
}

}  // namespace
