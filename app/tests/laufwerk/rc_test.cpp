// The remote-control call and the per-start password, against a local HTTP server standing in for the
// companion's remote control (it runs on Linux and under Wine alike).

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>

#include "laufwerk/laufwerk.h"
#include "support/http_server.h"

namespace {

using namespace std::chrono_literals;

// Builds a process record that carries only the remote-control port and password, which is all
// rc_aufruf is given to reach a server; the int port is narrowed to 16 bits.
laufwerk::RcloneProzess prozess_an(int port, std::string passwort) {
  laufwerk::RcloneProzess p;
  p.rc_port = static_cast<std::uint16_t>(port);
  p.rc_passwort = std::move(passwort);
  return p;
}

// The server answers every request with a fixed JSON body, so the test can check both sides: the
// parsed reply reaches the caller, and the request arrived as a POST to "/" plus the command, with
// the fixed user and the given password as Basic credentials and an empty JSON object as body.
TEST(RcAufruf, PostsAnEmptyObjectWithBasicCredentialsAndReturnsTheJson) {
  testhilfe::RohServer server([](const testhilfe::RohAnfrage&) {
    testhilfe::RohAntwort a;
    a.kopfzeilen = {{"Content-Type", "application/json"}};
    a.koerper = R"({"diskCache":{"uploadsInProgress":1}})";
    return a;
  });
  const auto antwort =
      laufwerk::rc_aufruf(prozess_an(server.port(), "00112233445566778899aabbccddeeff"), "vfs/stats");
  ASSERT_TRUE(antwort);
  EXPECT_EQ((*antwort)["diskCache"]["uploadsInProgress"], 1);
  // Exactly one request arrived, so the call sends no probe or retry before or after the command.
  ASSERT_EQ(server.anfragen().size(), 1u);
  const auto anfrage = server.anfragen()[0];
  EXPECT_EQ(anfrage.methode, "POST");
  EXPECT_EQ(anfrage.pfad, "/vfs/stats");
  // base64("nimbodrive:00112233445566778899aabbccddeeff")
  EXPECT_EQ(anfrage.kopfzeile("Authorization"),
            "Basic bmltYm9kcml2ZTowMDExMjIzMzQ0NTU2Njc3ODg5OWFhYmJjY2RkZWVmZg==");
  EXPECT_EQ(anfrage.koerper, "{}");
  EXPECT_NE(anfrage.kopfzeile("Content-Type").find("application/json"), std::string::npos);
}

// Each case is an answer that must give an empty result: a refused login with a JSON body, a
// server error, a body that is not JSON, and an empty body with status 200.
TEST(RcAufruf, EveryFailureIsNothing) {
  struct Fall {
    const char* name;
    int status;
    const char* koerper;
  };
  for (const Fall& fall : {Fall{"status 401", 401, R"({"error":"nein"})"}, Fall{"status 500", 500, "{}"},
                           Fall{"not json", 200, "<html>"}, Fall{"empty body", 200, ""}}) {
    SCOPED_TRACE(fall.name);
    // A fresh server per case; the lambda captures the loop's case by reference, which holds
    // because the server ends with this iteration.
    testhilfe::RohServer server([&](const testhilfe::RohAnfrage&) {
      testhilfe::RohAntwort a;
      a.status = fall.status;
      a.koerper = fall.koerper;
      return a;
    });
    EXPECT_FALSE(laufwerk::rc_aufruf(prozess_an(server.port(), "x"), "core/quit"));
  }
  // A redirect is not followed: the call stays with the child's own port.
  testhilfe::RohServer ziel([](const testhilfe::RohAnfrage&) {
    testhilfe::RohAntwort a;
    a.koerper = "{}";
    return a;
  });
  testhilfe::RohServer umleitung([&](const testhilfe::RohAnfrage&) {
    testhilfe::RohAntwort a;
    a.status = 307;
    a.kopfzeilen = {{"Location", ziel.url("/vfs/stats")}};
    a.koerper = "{}";  // the redirect's own body is no result either
    return a;
  });
  EXPECT_FALSE(laufwerk::rc_aufruf(prozess_an(umleitung.port(), "x"), "vfs/stats"));
  // The target server saw no request, so the client did not follow the Location header to another
  // port.
  EXPECT_TRUE(ziel.anfragen().empty());
}

// Times the call against a server that never answers, expecting the client's own timeout to fall
// between 2.5 and 15 seconds, then against a port nobody listens on, where refusal must come in
// under 2.5 seconds.
TEST(RcAufruf, ASilentServerIsGivenUpAfterAboutThreeSecondsAndAClosedPortAtOnce) {
  testhilfe::RohServer server([](const testhilfe::RohAnfrage&) {
    testhilfe::RohAntwort a;
    a.schweigen = true;
    return a;
  });
  auto anfang = std::chrono::steady_clock::now();
  EXPECT_FALSE(laufwerk::rc_aufruf(prozess_an(server.port(), "x"), "vfs/stats"));
  auto dauer = std::chrono::steady_clock::now() - anfang;
  EXPECT_GE(dauer, 2500ms);
  EXPECT_LT(dauer, 15s);

  // The server lives only in the inner block, so once the block ends its port is known but closed.
  int port = 0;
  {
    testhilfe::RohServer weg([](const testhilfe::RohAnfrage&) { return testhilfe::RohAntwort{}; });
    port = weg.port();
  }
  anfang = std::chrono::steady_clock::now();
  EXPECT_FALSE(laufwerk::rc_aufruf(prozess_an(port, "x"), "vfs/stats"));
  EXPECT_LT(std::chrono::steady_clock::now() - anfang, 2500ms);
}

// Fifty draws must each be 32 lowercase hex characters, and the set reaching size 50 shows that no
// two were equal.
TEST(ZufallsPasswort, ThirtyTwoLowercaseHexCharactersNewEachTime) {
  std::set<std::string> gesehen;
  for (int i = 0; i < 50; ++i) {
    const auto p = laufwerk::zufalls_passwort();
    EXPECT_TRUE(std::regex_match(p, std::regex("[0-9a-f]{32}"))) << p;
    gesehen.insert(p);
  }
  EXPECT_EQ(gesehen.size(), 50u);
}

// Traced from the cases: empty text gives 22 characters, one character 23, five characters 28 and
// 32 characters 64, all from letters, digits, underscore and hyphen. "x" and "y" share a length,
// so the count of five distinct forms shows they still differ.
TEST(Verschleiern, LengthFollowsTheInputAndTheSameTextKeepsItsForm) {
  struct Fall {
    std::string text;
    std::size_t laenge;
  };
  std::set<std::string> formen;
  for (const Fall& f :
       {Fall{"", 22}, Fall{"abcde", 28}, Fall{"x", 23}, Fall{"y", 23}, Fall{std::string(32, 't'), 64}}) {
    const auto a = laufwerk::verschleiern(f.text);
    EXPECT_EQ(a.size(), f.laenge) << f.text;
    EXPECT_TRUE(std::regex_match(a, std::regex("[A-Za-z0-9_-]*"))) << a;
    // Stable across calls (and so across starts): the companion finds its cache folder again.
    EXPECT_EQ(a, laufwerk::verschleiern(f.text));
    formen.insert(a);
  }
  EXPECT_EQ(formen.size(), 5u);
}

}  // namespace
