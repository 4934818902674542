// The portable rules of a companion start (Linux and Wine alike).

#include <gtest/gtest.h>

#include "laufwerk/intern.h"
#include "laufwerk/laufwerk.h"

namespace {

using namespace std::string_literals;

// Each case adds one entry beside a fixed valid RCLONE_RC_USER. Values may hold '=', ';', spaces,
// tabs, non-ASCII or nothing; only a NUL is refused, naming the variable. A name fails if empty or
// holding '=' or NUL. The s suffix keeps an embedded NUL inside the string.
TEST(Umgebung, OnlyWholeEntriesGoIntoTheBlock) {
  struct Fall {
    std::string name;
    std::string wert;
    std::string fehler;  // empty: accepted
  };
  const Fall faelle[] = {
      {"RCLONE_CONFIG_NIMBODRIVE_USER", "anna", ""},
      {"RCLONE_CONFIG_NIMBODRIVE_USER", "a=b;c d\tÄ€", ""},
      {"RCLONE_CONFIG_NIMBODRIVE_USER", "", ""},
      {"RCLONE_CONFIG_NIMBODRIVE_USER", "anna\0X=1"s,
       "Die Umgebungsvariable RCLONE_CONFIG_NIMBODRIVE_USER enthält ein unzulässiges Zeichen."},
      {"RCLONE_RC_PASS", "\0"s, "Die Umgebungsvariable RCLONE_RC_PASS enthält ein unzulässiges Zeichen."},
      {"A=B", "x", "Ungültiger Name einer Umgebungsvariable."},
      {"A\0B"s, "x", "Ungültiger Name einer Umgebungsvariable."},
      {"", "x", "Ungültiger Name einer Umgebungsvariable."},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    const auto r = laufwerk::umgebung_pruefen({{"RCLONE_RC_USER", "nimbodrive"}, {fall.name, fall.wert}});
    if (fall.fehler.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), fall.fehler);
    }
  }
}

}  // namespace
