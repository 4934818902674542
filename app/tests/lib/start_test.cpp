/*
 * Tests the start module's pure helpers and its handlers against testhilfe::ShellStellvertreter,
 * whose protokoll() lists in order the shell actions a call caused. minimiert_gestartet must match
 * "--minimized" only as an exact whole argument. konfiguration_bauen must run its builder on
 * another thread with a large stack and return every failure, thrown or not, as an error text. The
 * window and command handlers are checked by the exact action lists they leave behind.
 */
#include "lib/start.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/shell_stellvertreter.h"

namespace {

// Every position is compared, the first one included, and only an exact, case-sensitive match of
// the whole element counts: a prefix, a suffix, an `=value`, a space or a different number of
// dashes each reject.
TEST(MinimiertGestartet, NurDasGenaueGanzeArgument) {
  struct Fall {
    std::vector<std::string> argumente;
    bool erwartet;
  };
  const Fall faelle[] = {
      {{"/opt/nimbo/Nimbo-Drive"}, false},
      {{"/opt/nimbo/Nimbo-Drive", "--minimized"}, true},
      {{"/opt/nimbo/Nimbo-Drive", "--x", "--minimized", "--y"}, true},
      {{"/opt/nimbo/Nimbo-Drive", "a", "b", "--minimized"}, true},
      {{"--minimized"}, true},  // the first position is compared too
      {{"/opt/nimbo/--minimized"}, false},
      {{"prog", "--MINIMIZED"}, false},
      {{"prog", "--Minimized"}, false},
      {{"prog", "-minimized"}, false},
      {{"prog", "minimized"}, false},
      {{"prog", "--minimized=1"}, false},
      {{"prog", "--minimized", "x"}, true},
      {{"prog", " --minimized"}, false},
      {{"prog", "--minimized "}, false},
      {{"prog", "--minimize"}, false},
      {{"prog", "--minimizedx"}, false},
      {{"prog", ""}, false},
      {{}, false},
  };
  for (const auto& f : faelle) {
    std::string text;
    // Brackets around each argument make empty strings and leading or trailing spaces visible in
    // the failure message.
    for (const auto& a : f.argumente) text += "[" + a + "]";
    EXPECT_EQ(nimbo::minimiert_gestartet(f.argumente), f.erwartet) << text;
  }
}

// Uses about 4 MiB of stack: more than a thread gets by default on Windows, well within 8 MiB.
std::size_t stapel_verbrauchen(int tiefe) {
  // volatile keeps the 64 KiB block in each frame. Writing both of its ends makes the frame's full
  // span actually used.
  volatile char block[64 * 1024];
  block[0] = char(tiefe);
  block[sizeof block - 1] = char(tiefe);
  // Depth 64 gives 65 frames, about 4 MiB. The result is 0 + 1 + … + 64, because each level adds
  // its own depth stored in the last byte.
  return tiefe == 0 ? block[0] : stapel_verbrauchen(tiefe - 1) + std::size_t(block[sizeof block - 1]);
}

TEST(Konfiguration, WirdAufEinemEigenenFadenMitGrossemStapelGebaut) {
  auto haupt = std::this_thread::get_id();
  std::thread::id faden;
  auto k = nimbo::konfiguration_bauen([&]() -> tl::expected<shell::Kontext, std::string> {
    faden = std::this_thread::get_id();
    shell::Kontext k;
    // The sum goes back through csp, so the caller sees that the recursion finished on the
    // builder's thread.
    k.csp = std::to_string(stapel_verbrauchen(64));
    return k;
  });
  ASSERT_TRUE(k);
  // 64 * 65 / 2 = 2080, which fits every char(tiefe) without overflow.
  EXPECT_EQ(k->csp, std::to_string(64 * 65 / 2));
  EXPECT_NE(faden, haupt);
}

TEST(Konfiguration, FehlerKommenAlsFehlerZurueck) {
  auto k = nimbo::konfiguration_bauen([]() -> tl::expected<shell::Kontext, std::string> {
    return tl::unexpected(std::string("Keine semantische Version: x"));
  });
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error(), "Keine semantische Version: x");
  // A thrown std::exception becomes an error holding its what() text.
  auto wurf = nimbo::konfiguration_bauen(
      []() -> tl::expected<shell::Kontext, std::string> { throw std::runtime_error("kaputt"); });
  ASSERT_FALSE(wurf);
  EXPECT_EQ(wurf.error(), "kaputt");
  // Something thrown that is no std::exception still becomes the error, never an empty result.
  auto fremd = nimbo::konfiguration_bauen([]() -> tl::expected<shell::Kontext, std::string> { throw 42; });
  ASSERT_FALSE(fremd);
  EXPECT_EQ(fremd.error(), "Unbekannter Fehler beim Erstellen der Konfiguration");
}

TEST(Fenster, SchliessenVersteckt) {
  testhilfe::ShellStellvertreter shell;
  auto& f = *shell.fenster("main");
  shell::FensterEreignis schliessen{shell::FensterEreignis::Art::schliessen_angefragt};
  // A close request is marked as prevented, and the window is only hidden.
  nimbo::fenster_schliessen(f, schliessen);
  EXPECT_TRUE(schliessen.verhindert);
  EXPECT_EQ(shell.protokoll(), std::vector<std::string>{"verstecken"});

  // Focus and resize events pass through unprevented and add nothing to the protocol.
  for (auto art : {shell::FensterEreignis::Art::fokus, shell::FensterEreignis::Art::groesse}) {
    shell::FensterEreignis e{art};
    nimbo::fenster_schliessen(f, e);
    EXPECT_FALSE(e.verhindert);
  }
  EXPECT_EQ(shell.protokoll().size(), 1u);
}

TEST(Fenster, ZweiterStartZeigtEntminimiertUndFokussiert) {
  testhilfe::ShellStellvertreter app;
  // Even with "--minimized" among the arguments, a second start shows, unminimises and focuses the
  // window, in that order.
  nimbo::zweiter_start(app, {"prog", "--minimized"}, "/tmp");
  EXPECT_EQ(app.protokoll(), (std::vector<std::string>{"zeigen", "entminimieren", "fokussieren"}));
  // With no window, fenster_zeigen does nothing, so the protocol keeps its three entries.
  app.mit_fenster = false;
  nimbo::fenster_zeigen(app);
  EXPECT_EQ(app.protokoll().size(), 3u);
}

TEST(Befehle, ZustandAntwortetUnbekanntesBleibtUnbeantwortet) {
  testhilfe::ShellStellvertreter app;
  app.k.identitaet.version_text = "0.1.2";
  auto zustand = std::make_shared<nimbo::GeteilterZustand>(nimbo::Zustand{});
  app.verwalten(std::make_shared<nimbo::App>(nimbo::App{"einstellungen.json", zustand}));
  EXPECT_EQ(nimbo::befehl_namen().size(), 12u);
  int antworten = 0;
  shell::Json wert;
  shell::Antwort antwort([&](bool ok, shell::Json w) {
    ++antworten;
    EXPECT_TRUE(ok);
    wert = std::move(w);
  });
  // A known name returns true and answers exactly once, with ok set and the same JSON that
  // zustand_json gives for the shared state.
  EXPECT_TRUE(nimbo::befehl_ausfuehren(app, "zustand", shell::Json::object(), antwort));
  EXPECT_EQ(wert, nimbo::zustand_json(zustand));
  EXPECT_EQ(wert["phase"], "getrennt");
  EXPECT_EQ(wert["version"], "0.1.2");
  int unbekannt = 0;
  shell::Antwort nie([&](bool, shell::Json) { ++unbekannt; });
  // Names are matched exactly. A different case, a suffix, an empty name or a namespaced name
  // returns false and never calls the answer.
  for (const char* name : {"Zustand", "zustand2", "", "fenster:zeigen"})
    EXPECT_FALSE(nimbo::befehl_ausfuehren(app, name, shell::Json::object(), nie)) << name;
  EXPECT_EQ(antworten, 1);
  EXPECT_EQ(unbekannt, 0);
}

}  // namespace
