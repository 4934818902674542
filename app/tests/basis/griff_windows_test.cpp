// The owner of a Windows handle under Wine: one close, handed over by a move, never copied.

#include "basis/griff_windows.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

namespace {

bool offen(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) != 0;
}

static_assert(!std::is_copy_constructible_v<basis::Griff> && !std::is_copy_assignable_v<basis::Griff>);

TEST(Griff, ClosesOnceAfterEveryMove) {
  HANDLE roh = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(roh, nullptr);
  {
    basis::Griff a(roh);
    basis::Griff b(std::move(a));
    EXPECT_FALSE(a);
    basis::Griff c;
    c = std::move(b);
    EXPECT_EQ(c.get(), roh);
    EXPECT_TRUE(offen(roh));
  }
  EXPECT_FALSE(offen(roh));
  EXPECT_FALSE(basis::Griff(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(basis::Griff(nullptr));
}

}  // namespace
