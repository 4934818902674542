/*
 * Tests for shell::Bruecke, which routes a page's calls by name: names in its own list go to the
 * dispatcher callback, names the shell itself answers are checked against the permission list in
 * app.k.erlaubt, and everything else is answered as unknown or not allowed. Every call gets one
 * answer through a shell::Antwort. nachricht parses raw JSON message text and hands the answer
 * back to the given sender as a script string.
 */
#include "shell/bruecke.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/shell_stellvertreter.h"

namespace {

// anzahl counts how often the answer fired, so tests can check there was exactly one answer.
struct Ergebnis {
  int anzahl = 0;
  bool ok = false;
  shell::Json wert;
};

class Bruecke : public ::testing::Test {
 protected:
  // Exactly three shell calls are permitted. version_text is what app:version returns, and the
  // visible window makes fenster:sichtbar answer true.
  Bruecke() {
    app.k.identitaet.version_text = "0.1.2";
    app.k.erlaubt = {"app:version", "ereignis:abonnieren", "fenster:sichtbar"};
    app.fenster_sichtbar = true;
  }

  // Builds a fresh Bruecke for every call with "zustand" and "beenden" as its own names. The
  // dispatcher records each name it receives. The result sits in a shared_ptr so that the
  // Antwort's callback can hold it. Reading it right after aufruf relies on every answer here
  // being given synchronously.
  Ergebnis rufen(const std::string& name, shell::Json argumente = shell::Json::object()) {
    shell::Bruecke b(app.k, {"zustand", "beenden"},
                     [this](shell::App&, const std::string& n, const shell::Json&, shell::Antwort a) {
                       dispatcher.push_back(n);
                       if (n == "beenden") return false;  // declines, as for a name it does not know
                       a.erfuellen({{"phase", "getrennt"}});
                       return true;
                     });
    auto e = std::make_shared<Ergebnis>();
    b.aufruf(app, name, argumente, shell::Antwort([e](bool ok, shell::Json w) {
               ++e->anzahl;
               e->ok = ok;
               e->wert = std::move(w);
             }));
    return *e;
  }

  testhilfe::ShellStellvertreter app;
  std::vector<std::string> dispatcher;
};

// Only "zustand" reaches the dispatcher, and its value {"phase":"getrennt"} comes back unchanged.
TEST_F(Bruecke, NurDieEigenenAufrufeErreichenDenDispatcher) {
  auto r = rufen("zustand");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.wert, (shell::Json{{"phase", "getrennt"}}));
  EXPECT_EQ(dispatcher, std::vector<std::string>{"zustand"});
}

// Names match exactly and by case, so "Zustand" and "zustand " with a trailing space are unknown.
// Shell calls missing from erlaubt get "Nicht erlaubt". Each case yields one failed answer.
TEST_F(Bruecke, FremdeUndGesperrteAufrufeWerdenAbgelehntUndSonstGeschiehtNichts) {
  struct Fall {
    std::string name;
    std::string fehler;
  };
  const Fall faelle[] = {
      {"Zustand", "Unbekannter Aufruf: Zustand"},
      {"zustand ", "Unbekannter Aufruf: zustand "},
      {"anmelden", "Unbekannter Aufruf: anmelden"},  // not among the names registered here
      {"", "Unbekannter Aufruf: "},
      {"fenster:zeigen", "Nicht erlaubt: fenster:zeigen"},
      {"fenster:verstecken", "Nicht erlaubt: fenster:verstecken"},
      {"fenster:schliessen", "Nicht erlaubt: fenster:schliessen"},
      {"fenster:verschieben", "Nicht erlaubt: fenster:verschieben"},
      {"app:beenden", "Nicht erlaubt: app:beenden"},
      {"updater:pruefen", "Nicht erlaubt: updater:pruefen"},
      {"updater:installieren", "Nicht erlaubt: updater:installieren"},
      {"log:schreiben", "Nicht erlaubt: log:schreiben"},
  };
  for (const auto& f : faelle) {
    auto r = rufen(f.name, {{"x", 1}});
    EXPECT_EQ(r.anzahl, 1) << f.name;
    EXPECT_FALSE(r.ok) << f.name;
    EXPECT_EQ(r.wert, f.fehler);
  }
  EXPECT_TRUE(dispatcher.empty());
  // exit_code stays at -1, its value when nothing has asked the app to exit.
  EXPECT_TRUE(app.protokoll().empty());  // no window call, event or exit
  EXPECT_EQ(app.exit_code, -1);
}

TEST_F(Bruecke, EinAbgelehnterEigenerAufrufWirdAlsUnbekanntBeantwortet) {
  auto r = rufen("beenden");
  EXPECT_EQ(dispatcher, std::vector<std::string>{"beenden"});
  EXPECT_EQ(r.anzahl, 1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.wert, "Unbekannter Aufruf: beenden");
}

// Permitted shell calls are answered without the dispatcher. The subscription needs a string name,
// so a name of 3 is refused.
TEST_F(Bruecke, FreigegebeneShellAufrufeUndDasAbonnementGehenDurch) {
  EXPECT_EQ(rufen("app:version").wert, "0.1.2");
  EXPECT_EQ(rufen("fenster:sichtbar").wert, true);
  auto abo = rufen("ereignis:abonnieren", {{"name", "zustand"}});
  EXPECT_TRUE(abo.ok);
  EXPECT_FALSE(rufen("ereignis:abonnieren", {{"name", 3}}).ok);
  EXPECT_TRUE(dispatcher.empty());
  EXPECT_TRUE(app.protokoll().empty());
}

// The answer is recorded before "abo frage", so the bei_abo callback runs only after the caller
// has its answer. A numeric or missing name gives a refusal and no notification.
TEST_F(Bruecke, EinAboWirdNachSeinerAntwortGemeldetEinUngueltigesNicht) {
  shell::Bruecke b(app.k, {}, {});
  std::vector<std::string> folge;
  b.bei_abo([&](const std::string& name) { folge.push_back("abo " + name); });
  auto rufen = [&](const shell::Json& argumente) {
    b.aufruf(app, "ereignis:abonnieren", argumente,
             shell::Antwort([&](bool ok, shell::Json) { folge.push_back(ok ? "antwort" : "abgelehnt"); }));
  };
  rufen({{"name", "frage"}});
  rufen({{"name", 3}});
  rufen(shell::Json::object());
  EXPECT_EQ(folge, (std::vector<std::string>{"antwort", "abo frage", "abgelehnt", "abgelehnt"}));
}

TEST_F(Bruecke, NachrichtenDerSeite) {
  // The dispatcher echoes its argumente back as the answer value.
  shell::Bruecke b(app.k, {"zustand"},
                   [](shell::App&, const std::string&, const shell::Json& argumente, shell::Antwort a) {
                     a.erfuellen(argumente);
                     return true;
                   });
  std::vector<std::string> skripte;
  auto senden = [&](std::string s) { skripte.push_back(std::move(s)); };
  // Unreadable messages or ones without a call id cannot be answered and are dropped.
  for (const char* kaputt :
       {"", "{", "[]", "{\"name\":\"zustand\"}", "{\"id\":-1,\"name\":\"zustand\"}", "{\"id\":\"1\"}"})
    b.nachricht(app, kaputt, senden);
  EXPECT_TRUE(skripte.empty());

  b.nachricht(app, R"({"id":7,"name":"zustand","argumente":{"a":"<\/script>\u2028"}})", senden);
  b.nachricht(app, R"({"id":8,"name":5})", senden);
  b.nachricht(app, R"({"id":9,"name":"zustand","argumente":[1]})", senden);
  ASSERT_EQ(skripte.size(), 3u);
  EXPECT_EQ(skripte[0],
            R"(window.__NIMBO_INTERN__&&window.__NIMBO_INTERN__.antwort(7,true,{"a":"</script>\u2028"});)");
  EXPECT_EQ(skripte[1],
            R"(window.__NIMBO_INTERN__&&window.__NIMBO_INTERN__.antwort(8,false,"Ung\u00fcltiger Aufruf");)");
  EXPECT_EQ(skripte[2],
            R"(window.__NIMBO_INTERN__&&window.__NIMBO_INTERN__.antwort(9,false,"Ung\u00fcltiger Aufruf");)");
}

TEST_F(Bruecke, TiefeOderUebergrosseNachrichtenWerdenNichtGelesen) {
  std::vector<std::string> aufgerufen;
  shell::Bruecke b(app.k, {"zustand"},
                   [&](shell::App&, const std::string& name, const shell::Json&, shell::Antwort a) {
                     aufgerufen.push_back(name);
                     a.erfuellen(nullptr);
                     return true;
                   });
  int antworten = 0;
  auto senden = [&](std::string) { ++antworten; };
  // The message object, argumente and the arrays inside: 128 levels in all are read, one more is not.
  auto mit_tiefe = [](int tiefe) {
    // For a depth of 128, the message object is 1 level and argumente is 2, which leaves 126
    // levels of arrays: 126 '[' followed by 126 ']'.
    return R"({"id":1,"name":"zustand","argumente":{"a":)" + std::string(tiefe - 2, '[') +
           std::string(tiefe - 2, ']') + "}}";
  };
  b.nachricht(app, mit_tiefe(128), senden);
  EXPECT_EQ(aufgerufen.size(), 1u);
  // Deeper nesting and a 10 MiB string are dropped with no answer, so antworten stays at the
  // single answer from depth 128.
  for (const auto& kaputt :
       {mit_tiefe(129), mit_tiefe(10000), mit_tiefe(1000000),
        R"({"id":2,"name":"zustand","argumente":{"a":")" + std::string(10 * 1024 * 1024, 'x') + "\"}}"})
    b.nachricht(app, kaputt, senden);
  EXPECT_EQ(aufgerufen.size(), 1u);
  EXPECT_EQ(antworten, 1);
}

// Copies of an Antwort share one state. Eight threads race with erfuellen and ablehnen, a ninth
// call follows afterwards, and the callback still runs only once.
TEST(Antwort, WirdAusAllenFaedenNurEinmalErledigt) {
  std::atomic<int> gesendet{0};
  shell::Antwort a([&](bool, shell::Json) { ++gesendet; });
  std::vector<std::thread> faeden;
  for (int i = 0; i < 8; ++i) faeden.emplace_back([a, i] { i % 2 ? a.erfuellen(i) : a.ablehnen("nein"); });
  for (auto& f : faeden) f.join();
  a.erfuellen(1);
  EXPECT_EQ(gesendet, 1);
}

}  // namespace
