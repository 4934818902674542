/*
 * Checks version_lesen against a table. Three dot-separated numbers with an optional suffix
 * introduced by "-" or "+" are accepted; wrong part counts, leading zeros, letters, empty parts, a
 * bare "-" and an eleven-digit part are rejected.
 */
#include "shell/kontext.h"

#include <gtest/gtest.h>

TEST(Version, SemantischeVersionen) {
  struct Fall {
    const char* text;
    bool gueltig;
    shell::Version v;
  };
  const Fall faelle[] = {
      {"0.1.2", true, {0, 1, 2}},
      {"10.20.30", true, {10, 20, 30}},
      {"1.0.0-beta.1", true, {1, 0, 0}},
      {"1.2.3+bau5", true, {1, 2, 3}},
      {"1.2", false, {}},
      {"1.2.3.4", false, {}},
      {"01.2.3", false, {}},
      {"1.2.x", false, {}},
      {"", false, {}},
      {"1..3", false, {}},
      {"1.2.3-", false, {}},
      {"-1.2.3", false, {}},
      {"99999999999.0.0", false, {}},
  };
  for (const auto& f : faelle) {
    auto v = shell::version_lesen(f.text);
    EXPECT_EQ(bool(v), f.gueltig) << f.text;
    if (v && f.gueltig) {
      EXPECT_EQ(*v, f.v) << f.text;
    }
  }
}
