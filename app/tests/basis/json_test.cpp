// The bounded JSON reader: what it reads, and the size and depth at which it stops.

#include "basis/json.h"

#include <gtest/gtest.h>

namespace {

std::string verschachtelt(int tiefe) { return std::string(tiefe, '[') + std::string(tiefe, ']'); }

TEST(JsonLesen, ReadsUpToTheBoundsAndNothingBeyond) {
  EXPECT_EQ(basis::json_lesen(R"({"a":[1,"ä"]})"), (nlohmann::json{{"a", {1, "ä"}}}));
  EXPECT_EQ(basis::json_lesen("  7 "), 7);
  for (const char* kaputt : {"", "{", "[1,]", "{\"a\":1} x", "\"\xff\""})
    EXPECT_TRUE(basis::json_lesen(kaputt).is_null()) << kaputt;

  // 128 levels are read, 129 or a million are not; the reader does not recurse on the way.
  EXPECT_EQ(basis::json_lesen(verschachtelt(128)), nlohmann::json::parse(verschachtelt(128)));
  EXPECT_TRUE(basis::json_lesen(verschachtelt(129)).is_null());
  EXPECT_TRUE(basis::json_lesen(verschachtelt(1000000)).is_null());
  EXPECT_FALSE(basis::json_lesen("{\"a\":" + verschachtelt(127) + "}").is_null());
  EXPECT_TRUE(basis::json_lesen("{\"a\":" + verschachtelt(128) + "}").is_null());
  EXPECT_EQ(basis::json_lesen(verschachtelt(3), 100, 3), nlohmann::json::parse(verschachtelt(3)));
  EXPECT_TRUE(basis::json_lesen(verschachtelt(4), 100, 3).is_null());

  // The size bound counts the text's bytes.
  const std::string text = "\"" + std::string(98, 'x') + "\"";
  EXPECT_EQ(basis::json_lesen(text, 100), std::string(98, 'x'));
  EXPECT_TRUE(basis::json_lesen(text + " ", 100).is_null());
  EXPECT_TRUE(basis::json_lesen("\"" + std::string(basis::json_groesste_laenge, 'x') + "\"").is_null());
}

}  // namespace
