// Folder check against fixed answers of a raw local HTTP server (what a real share does not send
// on demand: unprefixed tags, oversized and broken bodies). Runs on Linux and under Wine.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "api/dienst.h"
#include "bau_einstellungen.h"
#include "support/http_server.h"

namespace {

using testhilfe::RohAnfrage;
using testhilfe::RohAntwort;
using testhilfe::RohServer;

// The non-ASCII character in the token is carried into the Basic credentials checked below.
const api::Anmeldung anna{"anna.m", "t\u00f6k", "Anna", "Firma", "PC"};

// Builds a listing whose first response is the root itself; entries are appended after it. With
// nothing appended, the root is empty.
std::string antwort_mit(const std::string& eintraege) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><d:multistatus xmlns:d="DAV:">)"
         R"(<d:response><d:href>/tekta/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype>)"
         R"(</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>)" +
         eintraege + "</d:multistatus>";
}
const std::string eintrag = R"(<d:response><d:href>/tekta/Projekte/</d:href></d:response>)";
// As Apache's mod_dav writes them: every opening response tag declares namespaces.
std::string apache_mit(const std::string& eintraege) {
  // Each opening response tag declares namespaces and the elements are separated by newlines, so
  // the opening tag is longer than its bare name.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">\n"
         "<D:response xmlns:lp2=\"http://apache.org/dav/props/\" "
         "xmlns:lp1=\"DAV:\">\n<D:href>/tekta/</D:href>\n"
         "<D:propstat>\n<D:prop>\n<lp1:resourcetype><D:collection/></lp1:resourcetype>\n</D:prop>\n"
         "<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n</D:response>\n" +
         eintraege + "</D:multistatus>\n";
}
const std::string apache_eintrag =
    "<D:response xmlns:lp2=\"http://apache.org/dav/props/\" xmlns:lp1=\"DAV:\">\n"
    "<D:href>/tekta/Projekte/</D:href>\n</D:response>\n";

// Starts a raw server that gives every request this status and body, then checks its root. The
// reason phrase is an arbitrary "X", so only the number can matter. The server lives until the
// function returns.
bool pruefen_gegen(int status, const std::string& koerper) {
  RohServer server([&](const RohAnfrage&) {
    RohAntwort a;
    a.status = status;
    a.grund = "X";
    a.koerper = koerper;
    return a;
  });
  return api::ordner_leer_an(server.url("/tekta/"), anna);
}

// A response element counts only if it has both an opening and a closing tag, the exact name and
// the prefix; the root's own response does not make the folder non-empty. Status 404 means empty,
// and 401, 403 and 500 mean false. A body that is not valid UTF-8 also gives false.
TEST(OrdnerLeer, AnswersAreJudgedByStatusAndTheResponseElementsListed) {
  const std::string ohne_praefix =
      R"(<?xml version="1.0"?><multistatus xmlns="DAV:">)"
      R"(<response><href>/tekta/</href></response><response><href>/tekta/A/</href>)"
      R"(</response><response><href>/tekta/B/</href></response></multistatus>)";
  struct Fall {
    const char* was;
    int status;
    std::string koerper;
    bool leer;
  };
  const Fall faelle[] = {
      {"root only, prefixed tags", 207, antwort_mit(""), true},
      {"one entry below the root", 207, antwort_mit(eintrag), false},
      {"root only, opening tags with attributes as Apache writes them", 207, apache_mit(""), true},
      {"one folder, opening tags with attributes", 207, apache_mit(apache_eintrag), false},
      {"a closing tag with blanks before its end", 207,
       antwort_mit("<d:response><d:href>/tekta/A</d:href></d:response \n>"), false},
      {"an opening tag alone is no element", 207, antwort_mit("<d:response>"), true},
      {"a longer name beginning with response is another element", 207,
       antwort_mit("<d:responsedescription>x</d:responsedescription>"), true},
      {"unprefixed tags never match", 207, ohne_praefix, true},
      {"the match is case-sensitive", 207, antwort_mit("<D:Response></D:Response>"), true},
      {"non-ASCII UTF-8 is fine", 207, antwort_mit("<!-- Büro -->"), true},
      {"empty 200", 200, "", true},
      {"404: no root", 404, antwort_mit(eintrag), true},
      {"401: wrong token", 401, "", false},
      {"403", 403, "", false},
      {"500", 500, "", false},
      {"invalid UTF-8", 207, antwort_mit("<!-- \xff -->"), false},
      {"a lone surrogate in UTF-8 form", 207, antwort_mit("<!-- \xed\xa0\x80 -->"), false},
  };
  for (const auto& fall : faelle) EXPECT_EQ(pruefen_gegen(fall.status, fall.koerper), fall.leer) << fall.was;
}

TEST(OrdnerLeer, BodiesUpTo10MiBAreReadAndLongerOnesAreNot) {
  // 10 MiB is 10,485,760 bytes. The root-only listing is padded with blanks to exactly that size,
  // and then to one byte more.
  constexpr std::size_t grenze = 10 * 1024 * 1024;
  const std::string kopf = antwort_mit("");
  std::string genau = kopf + std::string(grenze - kopf.size(), ' ');
  ASSERT_EQ(genau.size(), grenze);
  EXPECT_TRUE(pruefen_gegen(207, genau));
  EXPECT_FALSE(pruefen_gegen(207, genau + " "));
}

// Each case gets a fresh server, so anfragen() holds exactly the one request sent. The user/token
// pairs differ in length, so their Basic encodings end in no, one or two padding characters, and
// the empty pair still sends a header.
TEST(OrdnerLeer, SendsPropfindDepth1WithBasicCredentials) {
  struct Fall {
    api::Anmeldung anmeldung;
    std::string kopf;
  };
  const Fall faelle[] = {
      {anna, "Basic YW5uYS5tOnTDtms="},
      {{"a", "b", "", "", ""}, "Basic YTpi"},
      {{"ab", "c", "", "", ""}, "Basic YWI6Yw=="},
      {{"ab", "cd", "", "", ""}, "Basic YWI6Y2Q="},
      {{"", "", "", "", ""}, "Basic Og=="},
  };
  for (const auto& fall : faelle) {
    RohServer server([](const RohAnfrage&) {
      RohAntwort a;
      a.status = 207;
      a.koerper = antwort_mit("");
      return a;
    });
    EXPECT_TRUE(api::ordner_leer_an(server.url("/tekta/"), fall.anmeldung));
    auto anfragen = server.anfragen();
    ASSERT_EQ(anfragen.size(), 1u);
    const auto& a = anfragen[0];
    EXPECT_EQ(a.methode, "PROPFIND");
    EXPECT_EQ(a.pfad, "/tekta/");
    EXPECT_EQ(a.kopfzeile("Depth"), "1");
    EXPECT_EQ(a.kopfzeile("Authorization"), fall.kopf);
    EXPECT_EQ(a.kopfzeile("User-Agent"), std::string("Nimbo-Drive/") + bau::version);
    EXPECT_EQ(a.koerper, "");
  }
}

// The 302 points at a second server that would answer with an empty root. No request reaching that
// server shows the redirect is not followed, and the 302 body is no listing.
TEST(OrdnerLeer, CredentialsAreNeverSentToARedirectTarget) {
  RohServer ziel([](const RohAnfrage&) {
    RohAntwort a;
    a.status = 207;
    a.koerper = antwort_mit("");
    return a;
  });
  RohServer umleiter([&](const RohAnfrage&) {
    RohAntwort a;
    a.status = 302;
    a.kopfzeilen = {{"Location", ziel.url("/tekta/")}};
    a.koerper = "<html>Found</html>";  // an answer, but no listing: false
    return a;
  });
  EXPECT_FALSE(api::ordner_leer_an(umleiter.url("/tekta/"), anna));
  EXPECT_EQ(umleiter.anfragen().size(), 1u);
  EXPECT_TRUE(ziel.anfragen().empty());
}

TEST(OrdnerLeer, NoAnswerGivesFalse) {
  // Absent server at once; a silent one and one that breaks off its body after the 20 s limit.
  std::string geschlossen;
  {
    // The server ends at the closing brace, so its URL points at a port nobody serves and the
    // check fails at once.
    RohServer kurz([](const RohAnfrage&) { return RohAntwort{}; });
    geschlossen = kurz.url("/tekta/");
  }
  EXPECT_FALSE(api::ordner_leer_an(geschlossen, anna));

  RohServer still([](const RohAnfrage&) {
    RohAntwort a;
    a.schweigen = true;
    return a;
  });
  RohServer abgebrochen([](const RohAnfrage&) {
    RohAntwort a;
    a.status = 207;
    a.koerper = antwort_mit("");
    a.fehlende_bytes = 1000;
    return a;
  });
  RohServer weg([](const RohAnfrage&) {
    RohAntwort a;
    a.status = 404;
    a.koerper = "<html>";
    a.fehlende_bytes = 1000;
    return a;
  });
  const auto start = std::chrono::steady_clock::now();
  // A 404 needs no body: the status alone says there is no root.
  auto c = std::async(std::launch::async, [&] { return api::ordner_leer_an(weg.url("/tekta/"), anna); });
  auto a = std::async(std::launch::async, [&] { return api::ordner_leer_an(still.url("/tekta/"), anna); });
  auto b =
      std::async(std::launch::async, [&] { return api::ordner_leer_an(abgebrochen.url("/tekta/"), anna); });
  EXPECT_FALSE(a.get());
  EXPECT_FALSE(b.get());
  EXPECT_TRUE(c.get());
  const auto dauer = std::chrono::steady_clock::now() - start;
  EXPECT_GT(dauer, std::chrono::seconds(15));
  EXPECT_LT(dauer, std::chrono::seconds(60));
}

}  // namespace
