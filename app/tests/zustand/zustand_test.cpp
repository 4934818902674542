// The shared record's lock discipline.

#include "zustand/zustand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using nimbo::GeteilterZustand;
using nimbo::KaputteInvariante;
using nimbo::Zustand;

TEST(Zustand, StartsDisconnectedWithNothingRequested) {
  const Zustand z;
  EXPECT_EQ(z.phase, "getrennt");
  EXPECT_TRUE(z.meldung.empty() && z.hinweis.empty());
  EXPECT_EQ(z.uploads + z.cache_bytes, 0u);
  EXPECT_FALSE(z.anmeldung);
  EXPECT_FALSE(z.soll_verbunden || z.neu_verbinden || z.cache_leeren || z.beenden || z.beendet);
}

TEST(Zustand, AHolderThatThrowsBreaksTheLockForEveryLaterThreadWhichEndsWhileTheProcessRunsOn) {
  auto zustand = std::make_shared<GeteilterZustand>(Zustand{});
  EXPECT_EQ(zustand->mit([](Zustand& z) { return z.phase; }), "getrennt");
  EXPECT_THROW(zustand->mit([](Zustand& z) -> int {
    z.meldung = "halb";
    throw std::runtime_error("Halter scheitert");
  }),
               std::runtime_error);
  EXPECT_TRUE(zustand->kaputt());

  // A thread shaped like the drive thread: its body catches the broken invariant at the top and ends.
  std::atomic<int> runden{0};
  std::atomic<bool> geendet_an_invariante{false};
  std::thread faden([&] {
    try {
      for (;;) {
        zustand->mit([](Zustand& z) { z.uploads++; });
        ++runden;
      }
    } catch (const KaputteInvariante&) {
      geendet_an_invariante = true;
    }
  });
  faden.join();
  EXPECT_TRUE(geendet_an_invariante);
  EXPECT_EQ(runden, 0);

  // Every later attempt, here on the test's own thread, meets it too; the process goes on.
  EXPECT_THROW(zustand->mit([](Zustand&) {}), KaputteInvariante);
  EXPECT_THROW(zustand->mit([](Zustand&) {}), KaputteInvariante);
}

TEST(Zustand, TakingTheLockTwiceOnOneThreadIsABrokenInvariantNotADeadlock) {
  GeteilterZustand zustand{Zustand{}};
  EXPECT_THROW(zustand.mit([&](Zustand&) { zustand.mit([](Zustand&) {}); }), KaputteInvariante);
  EXPECT_THROW(zustand.mit([](Zustand&) {}), KaputteInvariante);
}

// Runs under ThreadSanitizer too (label nebenlaeufig): every field is only touched under the lock.
TEST(Zustand, ManyThreadsChangeTheRecordWithoutLosingAWrite) {
  auto zustand = std::make_shared<GeteilterZustand>(Zustand{});
  constexpr int faeden = 8;
  constexpr int runden = 2000;
  std::vector<std::thread> alle;
  for (int i = 0; i < faeden; ++i)
    alle.emplace_back([&, i] {
      for (int r = 0; r < runden; ++r)
        zustand->mit([&](Zustand& z) {
          z.uploads++;
          z.cache_bytes += 2;
          z.neu_verbinden = true;
          z.buchstabe = static_cast<char>('A' + i);
          z.meldung = std::to_string(r);
        });
    });
  // Meanwhile a reader takes snapshots, as the drive thread does for the tray.
  std::uint64_t gesehen = 0;
  while (gesehen < static_cast<std::uint64_t>(faeden) * runden) {
    const auto [uploads, bytes] =
        zustand->mit([](Zustand& z) { return std::pair(z.uploads, z.cache_bytes); });
    ASSERT_EQ(bytes, 2 * uploads);
    ASSERT_GE(uploads, gesehen);
    gesehen = uploads;
  }
  for (auto& t : alle) t.join();
  EXPECT_EQ(zustand->mit([](Zustand& z) { return z.uploads; }), static_cast<std::uint64_t>(faeden) * runden);
  EXPECT_FALSE(zustand->kaputt());
}
