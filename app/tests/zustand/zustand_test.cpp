// The shared record's lock discipline and the settings file.

#include "zustand/zustand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/hilfen.h"
#include "zustand/einstellungen.h"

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

TEST(Einstellungen, TheReadingRulesJudgeTheWholeFile) {
  struct Fall {
    const char* name;
    std::string text;
    std::optional<char> erwartet;
  };
  const std::vector<Fall> faelle = {
      {"written form", R"({"buchstabe":"Q"})", 'Q'},
      {"two letters give the first", R"({"buchstabe":"QR"})", 'Q'},
      {"a further member", R"({"andere":[1,{"x":null}],"buchstabe":"Z"})", 'Z'},
      {"blanks and line breaks around", " \r\n\t{ \"buchstabe\" : \"A\" }\n", 'A'},
      {"non-ASCII after the letter", "{\"buchstabe\":\"M\xc3\xbc\"}", 'M'},
      {"lower case", R"({"buchstabe":"q"})", std::nullopt},
      {"a digit", R"({"buchstabe":"1"})", std::nullopt},
      {"non-ASCII first", "{\"buchstabe\":\"\xc3\x84\"}", std::nullopt},
      {"empty string", R"({"buchstabe":""})", std::nullopt},
      {"a number", R"({"buchstabe":5})", std::nullopt},
      {"null", R"({"buchstabe":null})", std::nullopt},
      {"missing member", R"({"letter":"Q"})", std::nullopt},
      {"an array", R"(["Q"])", std::nullopt},
      {"a bare string", R"("Q")", std::nullopt},
      {"blanks only", "   \n ", std::nullopt},
      {"empty", "", std::nullopt},
      {"object and further text", R"({"buchstabe":"Q"} x)", std::nullopt},
      {"two objects", R"({"buchstabe":"Q"}{})", std::nullopt},
      {"byte-order mark", "\xef\xbb\xbf{\"buchstabe\":\"Q\"}", std::nullopt},
      {"cut off", R"({"buchstabe":"Q")", std::nullopt},
      {"not JSON", "buchstabe=Q", std::nullopt},
  };
  testhilfe::TempOrdner ordner;
  for (const auto& fall : faelle) {
    EXPECT_EQ(nimbo::einstellungen_aus_text(fall.text), fall.erwartet) << fall.name;
    testhilfe::datei_schreiben(ordner / "einstellungen.json", fall.text);
    EXPECT_EQ(nimbo::einstellungen_lesen(ordner / "einstellungen.json"), fall.erwartet) << fall.name;
  }
  EXPECT_EQ(nimbo::einstellungen_lesen(ordner / "fehlt.json"), std::nullopt);
  EXPECT_EQ(nimbo::einstellungen_lesen(ordner.pfad()), std::nullopt);  // a folder is unreadable
}

TEST(Einstellungen, SavingWritesExactlyTheSeventeenBytesCreatesTheFoldersAndDropsOtherMembers) {
  testhilfe::TempOrdner ordner;
  const auto pfad = ordner.pfad() / "de.nbm.drive" / "tief" / "einstellungen.json";
  nimbo::einstellungen_speichern(pfad, 'Q');
  EXPECT_EQ(testhilfe::datei_lesen(pfad), R"({"buchstabe":"Q"})");
  EXPECT_EQ(std::filesystem::file_size(pfad), 17u);
  nimbo::einstellungen_speichern(pfad, 'Q');
  EXPECT_EQ(testhilfe::datei_lesen(pfad), R"({"buchstabe":"Q"})");
  EXPECT_EQ(nimbo::einstellungen_lesen(pfad), 'Q');

  testhilfe::datei_schreiben(pfad, R"({"buchstabe":"Q","fenster":{"x":1},"alt":"lang und l\u00e4nger"})");
  nimbo::einstellungen_speichern(pfad, 'D');
  EXPECT_EQ(testhilfe::datei_lesen(pfad), R"({"buchstabe":"D"})");
}

TEST(Einstellungen, AFailedSaveReportsNothingAndLeavesNoFile) {
  testhilfe::TempOrdner ordner;
  // The parent is a file: neither the folder nor the settings file can be made.
  testhilfe::datei_schreiben(ordner / "datei", "x");
  const auto pfad = ordner.pfad() / "datei" / "einstellungen.json";
  EXPECT_NO_THROW(nimbo::einstellungen_speichern(pfad, 'Q'));
  EXPECT_FALSE(std::filesystem::exists(pfad));
  EXPECT_EQ(testhilfe::datei_lesen(ordner / "datei"), "x");
}
