// The owner of a file descriptor: one close, handed over by a move, never copied.

#include "basis/fd_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

namespace {

bool offen(int fd) { return fcntl(fd, F_GETFD) != -1; }

static_assert(!std::is_copy_constructible_v<basis::Fd> && !std::is_copy_assignable_v<basis::Fd>);
static_assert(std::is_nothrow_move_constructible_v<basis::Fd>);

TEST(Fd, ClosesOnceAfterEveryMove) {
  int roh = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(roh, 0);
  {
    basis::Fd a(roh);
    basis::Fd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), roh);
    basis::Fd c;
    c = std::move(b);
    EXPECT_EQ(c.get(), roh);
    EXPECT_TRUE(offen(roh));
  }
  EXPECT_FALSE(offen(roh));

  // A failed open makes an empty owner; moving onto a full owner closes what it held.
  EXPECT_FALSE(basis::Fd(-5));
  int erster = open("/dev/null", O_RDONLY | O_CLOEXEC);
  basis::Fd voll(erster);
  voll = basis::Fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
  // The new descriptor was opened while the first was still open, so its number differs.
  EXPECT_FALSE(offen(erster));
  EXPECT_TRUE(voll);
  int gelassen = voll.loslassen();
  EXPECT_FALSE(voll);
  EXPECT_TRUE(offen(gelassen));
  close(gelassen);
}

}  // namespace
