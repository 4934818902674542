#include "shell/csp.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

const std::string konfiguriert = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
const std::string hash = "'sha256-DFA/PZt91LitVWscKOUu4ejeHyyIIyiZm0M/wwM98oc='";

TEST(Csp, ScriptDirektiveUndStilNonce) {
  struct Fall {
    std::string konfiguriert;
    std::vector<std::string> hashes;
    std::string erwartet;
  };
  const Fall faelle[] = {
      {konfiguriert,
       {hash},
       "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-N'; img-src 'self' data:; script-src "
       "'self' " +
           hash},
      // An existing script-src keeps its place; 'self' goes to its head, once.
      {"script-src https://a.example; img-src data:",
       {hash},
       "script-src 'self' https://a.example " + hash + "; img-src data:; style-src 'nonce-N'"},
      {"script-src 'self'",
       {hash, "'sha256-x'"},
       "script-src 'self' " + hash + " 'sha256-x'; style-src 'nonce-N'"},
      // Without any script source no script-src is added.
      {konfiguriert,
       {},
       "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-N'; img-src 'self' data:"},
      {"  default-src 'self' ;; ", {}, "default-src 'self'; style-src 'nonce-N'"},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(shell::csp_bauen(f.konfiguriert, f.hashes, "N"), f.erwartet) << f.konfiguriert;
}

TEST(Csp, JedeAuslieferungHatEineFrischeNonce) {
  const std::string html = "<style nonce=\"__NIMBO_STIL_NONCE__\">p{}</style><p>x</p>";
  auto erste = shell::seite_ausliefern(html, konfiguriert, {hash});
  auto zweite = shell::seite_ausliefern(html, konfiguriert, {hash});
  ASSERT_TRUE(erste && zweite);
  std::regex nonce_muster("'nonce-([A-Za-z0-9+/]{22}==)'");
  std::smatch m1, m2;
  ASSERT_TRUE(std::regex_search(erste->csp, m1, nonce_muster)) << erste->csp;
  ASSERT_TRUE(std::regex_search(zweite->csp, m2, nonce_muster)) << zweite->csp;
  EXPECT_NE(m1[1].str(), m2[1].str());
  // The page carries the same nonce as its policy, and no placeholder remains.
  EXPECT_EQ(erste->html, "<style nonce=\"" + m1[1].str() + "\">p{}</style><p>x</p>");
  EXPECT_EQ(zweite->html.find("__NIMBO_STIL_NONCE__"), std::string::npos);
  // Apart from the nonce the two policies are the same.
  EXPECT_EQ(std::regex_replace(erste->csp, nonce_muster, ""),
            std::regex_replace(zweite->csp, nonce_muster, ""));
}

}  // namespace
