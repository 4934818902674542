// The HTTP seam against a local plain-HTTP server; the same cases run with libcurl on Linux and with
// WinHTTP under Wine.

#include "netz/netz.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/http_server.h"

using namespace std::chrono_literals;
using testhilfe::RohAnfrage;
using testhilfe::RohAntwort;
using testhilfe::RohServer;

namespace {

// Builds a GET request with the URL and a 20-second overall limit; tests change method, headers,
// body or limits on the returned copy.
netz::Anfrage get(const std::string& url) {
  netz::Anfrage a;
  a.url = url;
  a.zeitlimit = 20s;
  return a;
}

}  // namespace

// Each case gets its own server, so anfragen() holds only that case's request; the 204 case shows
// that an empty body comes back as an empty string and not as a failure.
TEST(Netz, EveryStatusComesBackWithReasonHeadersAndBody) {
  struct Fall {
    int status;
    std::string grund;
    std::string koerper;
  };
  for (const Fall& fall :
       {Fall{200, "OK", "{\"a\":1}"}, Fall{404, "Not Found", "fehlt"},
        Fall{500, "Internal Server Error", "kaputt \xc3\xa4"}, Fall{204, "No Content", ""}}) {
    RohServer server([&](const RohAnfrage&) {
      RohAntwort r;
      r.status = fall.status;
      r.grund = fall.grund;
      r.koerper = fall.koerper;
      r.kopfzeilen = {{"X-Probe", "wert 1"}};
      return r;
    });
    auto antwort = netz::senden(get(server.url("/seite")));
    ASSERT_TRUE(antwort) << fall.status << ": " << antwort.error();
    EXPECT_EQ(antwort->status, fall.status);
    EXPECT_EQ(antwort->grund, fall.grund);
    EXPECT_EQ(antwort->koerper, fall.koerper);
    EXPECT_FALSE(antwort->abgeschnitten);
    // The header is asked for in lower case but was sent as "X-Probe", so kopfzeile matches names
    // without regard to case.
    EXPECT_EQ(antwort->kopfzeile("x-probe").value_or("?"), "wert 1");
    ASSERT_EQ(server.anfragen().size(), 1u);
    EXPECT_EQ(server.anfragen()[0].methode, "GET");
    EXPECT_EQ(server.anfragen()[0].pfad, "/seite");
  }
}

// The server accepts the connection but never writes; the 15-second bound only shows that the
// 1-second limit, not some far longer wait, ended the call.
TEST(Netz, TheOverallLimitHoldsForAServerThatNeverAnswers) {
  RohServer server([](const RohAnfrage&) {
    RohAntwort r;
    r.schweigen = true;
    return r;
  });
  auto a = get(server.url());
  a.zeitlimit = 1s;
  const auto anfang = std::chrono::steady_clock::now();
  auto antwort = netz::senden(a);
  const auto dauer = std::chrono::steady_clock::now() - anfang;
  ASSERT_FALSE(antwort);
  EXPECT_FALSE(antwort.error().empty());
  EXPECT_EQ(antwort.error().find('\n'), std::string::npos);
  EXPECT_LT(dauer, 15s);
  // Exactly one request arrived, so the failed call was not retried.
  EXPECT_EQ(server.anfragen().size(), 1u);
}

// Paths choose the behaviour: "/weiter" redirects to "/still", "/still" never answers, and any
// other path sends "anfang" and announces 100 more bytes (fehlende_bytes) that never come.
TEST(Netz, ABodyThatStallsFailsAtTheLimitOrComesBackMarkedWhenPartialAnswersAreWanted) {
  RohServer server([](const RohAnfrage& anfrage) {
    RohAntwort r;
    if (anfrage.pfad == "/weiter") {
      r.status = 302;
      r.kopfzeilen = {{"Location", "/still"}};
    } else if (anfrage.pfad == "/still") {
      r.schweigen = true;
    } else {
      r.koerper = "anfang";
      r.fehlende_bytes = 100;
    }
    return r;
  });
  auto a = get(server.url());
  a.zeitlimit = 1500ms;
  // Without teilantwort the stalled body makes the whole call fail once the 1.5 s limit runs out.
  auto ganz = netz::senden(a);
  EXPECT_FALSE(ganz);

  // With teilantwort the same stall yields the 200 head, the six bytes that did arrive, and
  // abbruch set to say why the body ended.
  a.teilantwort = true;
  auto teil = netz::senden(a);
  ASSERT_TRUE(teil) << teil.error();
  EXPECT_EQ(teil->status, 200);
  EXPECT_TRUE(teil->abbruch.has_value());
  EXPECT_EQ(teil->koerper, "anfang");

  // A redirect's head is no answer: when its target stays silent, there is nothing to return.
  a.url = server.url("/weiter");
  EXPECT_FALSE(netz::senden(a));
}

// The 3,000,000-byte body against a limit of 1000 is cut to exactly its first 1000 bytes and
// flagged; the 1000-byte body on "/genau" equals the limit and stays unflagged, so only bytes
// beyond the limit count as cutting.
TEST(Netz, TheBodyLimitCutsAndABodyOfExactlyTheLimitIsWhole) {
  const std::string gross(3'000'000, 'x');
  RohServer server([&](const RohAnfrage& r) {
    RohAntwort a;
    a.koerper = r.pfad == "/gross" ? gross : std::string(1000, 'y');
    return a;
  });
  auto a = get(server.url("/gross"));
  a.koerper_grenze = 1000;
  auto cut = netz::senden(a);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(cut->status, 200);
  EXPECT_TRUE(cut->abgeschnitten);
  EXPECT_EQ(cut->koerper, std::string(1000, 'x'));

  a.url = server.url("/genau");
  auto genau = netz::senden(a);
  ASSERT_TRUE(genau) << genau.error();
  EXPECT_FALSE(genau->abgeschnitten);
  EXPECT_EQ(genau->koerper.size(), 1000u);
}

// The three requests go to one server and are checked afterwards by index, in the order they were
// sent.
TEST(Netz, PropfindAndPostSendMethodHeadersAndBody) {
  RohServer server([](const RohAnfrage&) {
    RohAntwort r;
    r.status = 207;
    r.grund = "Multi-Status";
    r.koerper = "<d:multistatus/>";
    return r;
  });
  netz::Anfrage propfind = get(server.url("/tekta/"));
  propfind.methode = netz::Methode::propfind;
  propfind.kopfzeilen = {{"Depth", "1"}, {"Authorization", "Basic dTpw"}};
  auto p = netz::senden(propfind);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->status, 207);

  netz::Anfrage post = get(server.url("/api"));
  post.methode = netz::Methode::post;
  post.kopfzeilen = {{"Content-Type", "application/json"}};
  post.koerper =
      "{\"action\":\"pr\xc3\xbc"
      "fen\"}";
  ASSERT_TRUE(netz::senden(post));

  // A body without a type of the caller's goes out unlabelled rather than as a form.
  netz::Anfrage roh = get(server.url("/roh"));
  roh.methode = netz::Methode::post;
  roh.koerper = "{}";
  ASSERT_TRUE(netz::senden(roh));

  const auto anfragen = server.anfragen();
  ASSERT_EQ(anfragen.size(), 3u);
  EXPECT_EQ(anfragen[0].methode, "PROPFIND");
  EXPECT_EQ(anfragen[0].pfad, "/tekta/");
  EXPECT_EQ(anfragen[0].kopfzeile("Depth"), "1");
  EXPECT_EQ(anfragen[0].kopfzeile("Authorization"), "Basic dTpw");
  EXPECT_EQ(anfragen[1].methode, "POST");
  EXPECT_EQ(anfragen[1].koerper, post.koerper);
  EXPECT_EQ(anfragen[1].kopfzeile("Content-Type"), "application/json");
  EXPECT_EQ(anfragen[2].koerper, "{}");
  // libcurl labels a POST body as a form by default; the check only asserts that this label was
  // not added.
  EXPECT_NE(anfragen[2].kopfzeile("Content-Type"), "application/x-www-form-urlencoded");
}

TEST(Netz, TheUserAgentIsTheCallersOrTheClientsOwn) {
  RohServer server([](const RohAnfrage&) { return RohAntwort{}; });
  auto eigen = get(server.url());
  eigen.user_agent = "Nimbo-Drive/0.1.2";
  ASSERT_TRUE(netz::senden(eigen));
  ASSERT_TRUE(netz::senden(get(server.url())));
  const auto anfragen = server.anfragen();
  ASSERT_EQ(anfragen.size(), 2u);
  EXPECT_EQ(anfragen[0].kopfzeile("User-Agent"), "Nimbo-Drive/0.1.2");
  // A caller without its own user agent gets standard_user_agent(), which must not be empty.
  EXPECT_FALSE(netz::standard_user_agent().empty());
  EXPECT_EQ(anfragen[1].kopfzeile("User-Agent"), netz::standard_user_agent());
}

// "/weiter/5" needs five redirects and succeeds, "/weiter/6" needs six and fails, so the limit in
// force by default allows five.
TEST(Netz, RedirectsAreFollowedUpToTheLimitAndOneMoreFailsButWithNoneAllowedTheRedirectIsTheAnswer) {
  // /weiter/N sends to /weiter/N-1; /weiter/0 answers.
  RohServer server([](const RohAnfrage& r) {
    RohAntwort a;
    // The number after "/weiter/" selects the step; each redirect also carries a body and X-Ende
    // "nein", so the checks below show that headers and body come from the last answer only.
    const int n = std::stoi(r.pfad.substr(std::string("/weiter/").size()));
    if (n == 0) {
      a.koerper = "angekommen";
      a.kopfzeilen = {{"X-Ende", "ja"}};
    } else {
      a.status = 302;
      a.grund = "Found";
      a.kopfzeilen = {{"Location", "/weiter/" + std::to_string(n - 1)}, {"X-Ende", "nein"}};
      a.koerper = "{\"error\":\"umgezogen\"}";
    }
    return a;
  });
  auto fuenf = netz::senden(get(server.url("/weiter/5")));
  ASSERT_TRUE(fuenf) << fuenf.error();
  EXPECT_EQ(fuenf->status, 200);
  EXPECT_EQ(fuenf->koerper, "angekommen");
  EXPECT_EQ(fuenf->kopfzeile("X-Ende").value_or("?"), "ja");

  auto sechs = netz::senden(get(server.url("/weiter/6")));
  EXPECT_FALSE(sechs);

  // With redirects off, the redirect is the answer: its status, its Location and its body.
  auto a = get(server.url("/weiter/1"));
  a.weiterleitungen = 0;
  // The count taken before the loop lets the final check see exactly the two sends made inside it.
  const auto vorher = server.anfragen().size();
  // Both modes are run because a redirect head counts as no answer in partial mode when following
  // is on; with following off it must be the full answer either way, with abbruch empty.
  for (bool teilantwort : {false, true}) {
    a.teilantwort = teilantwort;
    auto eins = netz::senden(a);
    ASSERT_TRUE(eins) << eins.error();
    EXPECT_EQ(eins->status, 302);
    EXPECT_EQ(eins->grund, "Found");
    EXPECT_EQ(eins->kopfzeile("Location").value_or("?"), "/weiter/0");
    EXPECT_EQ(eins->koerper, "{\"error\":\"umgezogen\"}");
    EXPECT_FALSE(eins->abbruch);
  }
  EXPECT_EQ(server.anfragen().size(), vorher + 2);  // no request to the Location
}

// status_text joins number and reason: the answer's own reason wins even when it is not the
// standard one, an empty reason falls back to the standard phrase, and 599 has none, so only "599"
// remains.
TEST(Netz, TheStatusTextTakesTheAnswersReasonOrTheStandardOneForTheNumber) {
  const auto text = [](long status, std::string grund) {
    netz::Antwort a;
    a.status = status;
    a.grund = std::move(grund);
    return netz::status_text(a);
  };
  EXPECT_EQ(text(404, "Not Found"), "404 Not Found");
  EXPECT_EQ(text(404, "Nicht gefunden"), "404 Nicht gefunden");
  EXPECT_EQ(text(404, ""), "404 Not Found");  // HTTP/2 has no reason phrase
  EXPECT_EQ(text(503, ""), "503 Service Unavailable");
  EXPECT_EQ(text(599, ""), "599");
}

// The server is built and dropped only to get a port on which nothing listens anymore, so the
// connection itself fails.
TEST(Netz, NoServerGivesAOneLineDescription) {
  int port = 0;
  {
    RohServer weg([](const RohAnfrage&) { return RohAntwort{}; });
    port = weg.port();
  }
  auto antwort = netz::senden(get("http://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_FALSE(antwort);
  EXPECT_FALSE(antwort.error().empty());
  EXPECT_EQ(antwort.error().find('\n'), std::string::npos);
  // Only http and https; a malformed address fails before any traffic.
  EXPECT_FALSE(netz::senden(get("ftp://127.0.0.1:" + std::to_string(port) + "/")));
  EXPECT_FALSE(netz::senden(get("http://[127.0.0.1/")));
}

// erster answers "/ziel" itself and sends every other path on with 307, to its own "/ziel" or, for
// "/fremd", to the other server's "/ziel"; 307 keeps method and body, so both targets see a POST.
TEST(Netz, TheCallersAuthorizationGoesOnlyToTheFirstHostAndPort) {
  RohServer fremd([](const RohAnfrage&) { return RohAntwort{}; });
  RohServer erster([&](const RohAnfrage& r) {
    RohAntwort a;
    if (r.pfad == "/ziel") return a;
    a.status = 307;
    a.grund = "Temporary Redirect";
    a.kopfzeilen = {{"Location", r.pfad == "/fremd" ? fremd.url("/ziel") : std::string("/ziel")}};
    return a;
  });
  for (const std::string pfad : {"/hier", "/fremd"}) {
    auto a = get(erster.url(pfad));
    a.methode = netz::Methode::post;
    a.koerper = "{}";
    a.kopfzeilen = {{"Authorization", "Basic dTpw"}, {"Content-Type", "application/json"}};
    auto antwort = netz::senden(a);
    ASSERT_TRUE(antwort) << antwort.error();
    EXPECT_EQ(antwort->status, 200);
  }
  const auto hier = erster.anfragen();
  // The three requests at erster are "/hier", its same-host redirect "/ziel" and "/fremd"; index 1
  // is the redirect that stayed on the same host and port and so kept the Authorization header.
  ASSERT_EQ(hier.size(), 3u);
  EXPECT_EQ(hier[1].pfad, "/ziel");
  EXPECT_EQ(hier[1].methode, "POST");
  EXPECT_EQ(hier[1].kopfzeile("Authorization"), "Basic dTpw");
  const auto dort = fremd.anfragen();
  ASSERT_EQ(dort.size(), 1u);
  EXPECT_EQ(dort[0].methode, "POST");
  EXPECT_EQ(dort[0].kopfzeile("Content-Type"), "application/json");
  // The other server sits on another port: it still gets the Content-Type but not the credentials.
  EXPECT_FALSE(dort[0].hat_kopfzeile("Authorization"));
}

// The counter makes the third answer close the connection; verbindung numbers the connection each
// request came on, so three requests share connection 1 and the last two share a new connection 2.
TEST(Netz, ASitzungKeepsItsConnectionWhileTheServerDoesAndOpensANewOneAfterAClose) {
  int antworten = 0;
  RohServer server([&](const RohAnfrage&) {
    RohAntwort a;
    a.koerper = "ok";
    a.offen_halten = ++antworten != 3;  // the third answer closes the connection
    return a;
  });
  // One Sitzung serves all five sends, which is what lets requests share a connection.
  netz::Sitzung sitzung;
  for (int i = 0; i < 5; ++i) {
    auto antwort = sitzung.senden(get(server.url("/stats")));
    ASSERT_TRUE(antwort) << antwort.error();
    EXPECT_EQ(antwort->koerper, "ok");
  }
  std::vector<int> verbindungen;
  for (const auto& a : server.anfragen()) verbindungen.push_back(a.verbindung);
  EXPECT_EQ(verbindungen, (std::vector<int>{1, 1, 1, 2, 2}));
}
