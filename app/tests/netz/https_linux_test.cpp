// HTTPS through libcurl against a local server signed by the run-time test CA.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "netz/netz.h"
#include "support/http_server.h"
#include "support/https.h"

using namespace std::chrono_literals;

namespace {

// Builds a request with only the URL and a 20-second overall limit; each test sets method, body
// and headers on the copy it gets back.
netz::Anfrage anfrage(const std::string& url) {
  netz::Anfrage a;
  a.url = url;
  a.zeitlimit = 20s;
  return a;
}

}  // namespace

// The three blocks rely on scope: the trust object lives only inside its block, so the second
// block sends the same request with no test CA in force, and the third points trust at a file that
// is not there.
TEST(NetzHttps, TheTestCaNamedInTheEnvironmentIsTrustedAndWithoutItTheRequestFails) {
  testhilfe::HttpsServer https;
  // The handler answers 404, yet the first block expects a result, so a non-2xx status still comes
  // back as an answer and not as an error.
  https.server().Post("/api", [](const httplib::Request& r, httplib::Response& a) {
    a.status = 404;
    a.set_content("echo:" + r.body, "text/plain");
  });
  https.starten();

  auto post = anfrage(https.url("/api"));
  post.methode = netz::Methode::post;
  post.koerper = "{\"a\":1}";
  post.kopfzeilen = {{"Content-Type", "application/json"}};
  {
    testhilfe::CaVertrauen vertrauen;
    auto antwort = netz::senden(post);
    ASSERT_TRUE(antwort) << antwort.error();
    EXPECT_EQ(antwort->status, 404);
    EXPECT_EQ(antwort->koerper, "echo:{\"a\":1}");

    // localhost is named in the certificate too.
    auto per_name = anfrage("https://localhost:" + std::to_string(https.port()) + "/api");
    per_name.methode = netz::Methode::post;
    EXPECT_TRUE(netz::senden(per_name));
  }
  {
    // Only the system's store: the test CA is unknown there.
    const char* bundle = std::getenv("CURL_CA_BUNDLE");
    // If CURL_CA_BUNDLE already named the test CA, the request below could succeed through the
    // environment and the expected failure would prove nothing.
    ASSERT_TRUE(bundle == nullptr || std::string(bundle) != testhilfe::test_ca().ca.string());
    auto antwort = netz::senden(post);
    ASSERT_FALSE(antwort);
    // Failure texts must fit on one line, so a multi-line error would break this check.
    EXPECT_EQ(antwort.error().find('\n'), std::string::npos);
  }
  {
    // A CA file that does not exist trusts nothing.
    testhilfe::CaVertrauen falsch(testhilfe::test_ca().ordner / "fehlt.pem");
    EXPECT_FALSE(netz::senden(post));
  }
}

TEST(NetzHttps, ARedirectFromHttpsDownToHttpIsNotFollowed) {
  testhilfe::RohServer klartext([](const testhilfe::RohAnfrage&) { return testhilfe::RohAntwort{}; });
  testhilfe::HttpsServer https;
  https.server().Post("/api", [&](const httplib::Request&, httplib::Response& a) {
    a.status = 307;
    // The Location points at a plain-HTTP server on its own port; because that server must have
    // seen no request, the password in the body cannot have left over plain HTTP.
    a.set_header("Location", klartext.url("/api"));
  });
  https.starten();
  testhilfe::CaVertrauen vertrauen;
  auto post = anfrage(https.url("/api"));
  post.methode = netz::Methode::post;
  post.koerper = "{\"passwort\":\"geheim\"}";
  EXPECT_FALSE(netz::senden(post));
  EXPECT_TRUE(klartext.anfragen().empty());
}
