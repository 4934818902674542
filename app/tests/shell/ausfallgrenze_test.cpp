/*
 * Checks when Ausfallgrenze lets a failure be recovered from: wiederholen takes each failure's
 * time and refuses a fourth within a sliding minute, after which it refuses for good and
 * aufgegeben() reports true.
 */
#include "shell/ausfallgrenze.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using shell::Ausfallgrenze;

TEST(Ausfallgrenze, DreiErholungenJeMinuteDieVierteHoertFuerImmerAuf) {
  struct Fall {
    const char* name;
    std::vector<int> sekunden;  // failures, seconds after the first
    std::string erwartet;       // per failure: + brought back, - not
  } faelle[] = {
      {"four in a row", {0, 1, 2, 3}, "+++-"},
      {"stopped stays stopped", {0, 1, 2, 3, 200, 400}, "+++---"},
      {"the first leaves the minute exactly as the fourth comes", {0, 30, 59, 60}, "++++"},
      {"one second short of it", {0, 30, 59, 59, 61}, "+++--"},
      {"spread over weeks", {0, 50, 100, 150, 200, 250, 300, 350}, "++++++++"},
      {"a burst, a quiet minute, another burst", {0, 1, 2, 61, 62, 63, 64}, "++++++-"},
  };
  for (const auto& f : faelle) {
    Ausfallgrenze g;
    const auto anfang = Ausfallgrenze::Uhr::now();
    std::string ist;
    // Times are offsets from one fixed start; in "{0, 30, 59, 60}" the failure at 0 is exactly a
    // minute old at 60 and no longer counts, so the fourth is allowed, while in the burst case 61
    // finds only 2 still inside.
    for (int s : f.sekunden) ist += g.wiederholen(anfang + std::chrono::seconds(s)) ? '+' : '-';
    EXPECT_EQ(ist, f.erwartet) << f.name;
    EXPECT_EQ(g.aufgegeben(), f.erwartet.back() == '-') << f.name;
  }
}

}  // namespace
