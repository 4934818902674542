// The window handlers and the quit sequence against the shell stand-in, with a thread that plays the
// drive thread's side of the two flags.

#include <gtest/gtest.h>

#include <thread>

#include "lib/kern.h"
#include "support/hilfen.h"
#include "support/shell_stellvertreter.h"

namespace {

using namespace std::chrono_literals;

class Beenden : public testing::Test {
 protected:
  Beenden() {
    zustand = std::make_shared<nimbo::GeteilterZustand>(nimbo::Zustand{});
    shell.verwalten(std::make_shared<nimbo::App>(nimbo::App{tmp / "einstellungen.json", zustand}));
  }
  ~Beenden() override {
    // A std::thread that is destroyed while still joinable ends the program, and the thread also
    // reads zustand, which must outlive it.
    if (antwortet.joinable()) antwortet.join();
  }
  // Answers `beenden` with `beendet` after the delay, as the drive thread does once its mount is stopped.
  void laufwerk_antwortet(std::chrono::milliseconds nach) {
    // Polls every 5 ms, each time under the state lock, until beenden is set, waits the delay,
    // then sets beendet.
    antwortet = std::thread([this, nach] {
      while (!zustand->mit([](nimbo::Zustand& z) { return z.beenden; })) std::this_thread::sleep_for(5ms);
      std::this_thread::sleep_for(nach);
      zustand->mit([](nimbo::Zustand& z) { z.beendet = true; });
    });
  }
  void uploads(std::uint64_t n) {
    zustand->mit([&](nimbo::Zustand& z) { z.uploads = n; });
  }
  bool beenden_verlangt() {
    return zustand->mit([](nimbo::Zustand& z) { return z.beenden; });
  }

  testhilfe::TempOrdner tmp;
  testhilfe::ShellStellvertreter shell{tmp.pfad()};
  nimbo::ZustandHandle zustand;
  std::thread antwortet;
};

// Only a close request is prevented and hides the window. Focus and resize events pass through
// untouched. vergessen clears the log before each case.
TEST(Fenster, SchliessenVerstecktUndVerhindertNurDieSchliessanfrage) {
  testhilfe::TempOrdner tmp;
  testhilfe::ShellStellvertreter shell(tmp.pfad());
  auto* fenster = shell.fenster("main");
  for (auto art : {shell::FensterEreignis::Art::schliessen_angefragt, shell::FensterEreignis::Art::fokus,
                   shell::FensterEreignis::Art::groesse}) {
    shell.vergessen();
    shell::FensterEreignis e{art};
    nimbo::fenster_schliessen(*fenster, e);
    const bool schliessen = art == shell::FensterEreignis::Art::schliessen_angefragt;
    EXPECT_EQ(e.verhindert, schliessen);
    EXPECT_EQ(shell.protokoll(),
              schliessen ? std::vector<std::string>{"verstecken"} : std::vector<std::string>{});
  }
  shell.vergessen();
  nimbo::fenster_zeigen(shell);
  // Showing the window logs these three steps in exactly this order.
  EXPECT_EQ(shell.protokoll(), (std::vector<std::string>{"zeigen", "entminimieren", "fokussieren"}));
}

TEST(Fenster, OhneFensterZeigtNichtsUndFragtTrotzdem) {
  testhilfe::TempOrdner tmp;
  testhilfe::ShellStellvertreter shell(tmp.pfad(), false);
  nimbo::Zustand z;
  z.uploads = 1;
  shell.verwalten(
      std::make_shared<nimbo::App>(nimbo::App{tmp / "e.json", std::make_shared<nimbo::GeteilterZustand>(z)}));
  nimbo::beenden_anfragen(shell);
  EXPECT_EQ(shell.protokoll(), (std::vector<std::string>{"ereignis frage"}));
  EXPECT_EQ(shell.ereignisse()[0].nutzlast, "beenden");
}

TEST_F(Beenden, MitUploadsVerweigertOhneTrotzdem) {
  // With pending uploads and trotzdem false, beenden refuses. No flag is set, no exit happens (the
  // code stays -1) and the shell is not called.
  uploads(2);
  EXPECT_FALSE(nimbo::beenden(shell, false));
  EXPECT_FALSE(beenden_verlangt());
  EXPECT_EQ(shell.exit_code.load(), -1);
  EXPECT_TRUE(shell.protokoll().empty());

  laufwerk_antwortet(0ms);
  EXPECT_TRUE(nimbo::beenden(shell, true));
  ASSERT_TRUE(testhilfe::warte_bis([&] { return shell.exit_code.load() == 0; }));
}

TEST_F(Beenden, DerProzessEndetErstNachDemLaufwerk) {
  // With a 600 ms delay on the drive side, an exit code of 0 before 600 ms would show that the
  // exit did not wait for beendet.
  laufwerk_antwortet(600ms);
  const auto anfang = std::chrono::steady_clock::now();
  EXPECT_TRUE(nimbo::beenden(shell, false));
  // The call answers at once; the exit waits for the drive thread.
  EXPECT_EQ(shell.exit_code.load(), -1);
  ASSERT_TRUE(testhilfe::warte_bis([&] { return shell.exit_code.load() == 0; }));
  const auto dauer = std::chrono::steady_clock::now() - anfang;
  EXPECT_GE(dauer, 600ms);
  EXPECT_LT(dauer, 5s);
  EXPECT_TRUE(zustand->mit([](nimbo::Zustand& z) { return z.beendet; }));
}

// When beendet is already set, herunterfahren still sets beenden, but it returns within 200 ms
// instead of waiting.
TEST_F(Beenden, HerunterfahrenKehrtBeimErstenBlickZurueckWennDasLaufwerkSchonEndete) {
  zustand->mit([](nimbo::Zustand& z) { z.beendet = true; });
  const auto anfang = std::chrono::steady_clock::now();
  nimbo::herunterfahren(zustand);
  EXPECT_LT(std::chrono::steady_clock::now() - anfang, 200ms);
  EXPECT_TRUE(beenden_verlangt());
}

// No thread answers here, so the hook sets beenden and gives up after its 20 s wait. The 25 s
// bound catches a wait that hangs.
TEST_F(Beenden, OhneAntwortEndetDasWartenNachZwanzigSekunden) {
  const auto anfang = std::chrono::steady_clock::now();
  nimbo::vor_dem_beenden(zustand)();
  const auto dauer = std::chrono::steady_clock::now() - anfang;
  EXPECT_GE(dauer, 20s);
  EXPECT_LT(dauer, 25s);
  EXPECT_TRUE(beenden_verlangt());
  // The hook stops the drive but does not end the program.
  EXPECT_EQ(shell.exit_code.load(), -1);
}

// Both calls wait on the same beendet flag, which one answer sets. Each call then logs its own
// "beenden 0".
TEST_F(Beenden, ZweiQuitsWartenAufDieselbenFlaggen) {
  laufwerk_antwortet(300ms);
  EXPECT_TRUE(nimbo::beenden(shell, true));
  EXPECT_TRUE(nimbo::beenden(shell, true));
  ASSERT_TRUE(testhilfe::warte_bis([&] {
    auto p = shell.protokoll();
    return std::count(p.begin(), p.end(), "beenden 0") == 2;
  }));
}

}  // namespace
