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
      // Browsers split at any ASCII white space and read names without regard to case: the hashes and the
      // nonce join the directives the browser sees, not a second one it would ignore.
      {"Script-Src\t'self'\fhttps://a.example\r\n; STYLE-SRC\t'unsafe-inline'",
       {hash},
       "Script-Src 'self' https://a.example " + hash + "; STYLE-SRC 'unsafe-inline' 'nonce-N'"},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(shell::csp_bauen(f.konfiguriert, f.hashes, "N"), f.erwartet) << f.konfiguriert;
}

TEST(Csp, JedeAuslieferungHatEineFrischeNonceUndDieRichtlinieKeine) {
  const std::string html = "<style nonce=\"__NIMBO_STIL_NONCE__\">p{}</style><p>x</p>";
  auto erste = shell::seite_ausliefern(html, konfiguriert, {hash});
  auto zweite = shell::seite_ausliefern(html, konfiguriert, {hash});
  ASSERT_TRUE(erste && zweite);
  std::regex seite_muster("<style nonce=\"([A-Za-z0-9+/]{22}==)\">p\\{\\}</style><p>x</p>");
  std::smatch m1, m2;
  ASSERT_TRUE(std::regex_match(erste->html, m1, seite_muster)) << erste->html;
  ASSERT_TRUE(std::regex_match(zweite->html, m2, seite_muster)) << zweite->html;
  EXPECT_NE(m1[1].str(), m2[1].str());
  // No nonce in style-src, so that 'unsafe-inline' keeps covering the markup's style attributes; the
  // policy is the same at every serving.
  const std::string erwartet =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; script-src 'self' " + hash;
  EXPECT_EQ(erste->csp, erwartet);
  EXPECT_EQ(zweite->csp, erwartet);
}

}  // namespace
