// libgcrypt's one start-up: the tests' main has made it, and later calls change nothing.

#include "basis/gcrypt.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(Gcrypt, StartedOnceBeforeTheTestsAndLaterCallsAgree) {
  EXPECT_TRUE(basis::gcrypt_bereit());
  std::vector<std::thread> faeden;
  std::vector<int> ok(8, 0);
  for (std::size_t i = 0; i < ok.size(); ++i)
    faeden.emplace_back([&ok, i] { ok[i] = basis::gcrypt_starten().has_value(); });
  for (auto& f : faeden) f.join();
  EXPECT_EQ(ok, std::vector<int>(8, 1));
}

}  // namespace
