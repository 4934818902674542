// Serving the embedded page as every backend does, with the real built-in page.
#include "shell/ressourcen.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "shell/eingebettete_seite.h"
#include "support/hilfen.h"
#include "support/shell_kontext.h"

namespace {

// Collects the headers into a map and fails on any name that appears twice.
std::map<std::string, std::string> kopf(const shell::Ressource& r) {
  std::map<std::string, std::string> m;
  for (const auto& [n, w] : r.kopf) EXPECT_TRUE(m.emplace(n, w).second) << "twice: " << n;
  return m;
}

// The page the build embeds, in a context of the test's own.
shell::Kontext kontext() {
  // The test's context, given the page the build embeds.
  auto k = testhilfe::test_kontext("de.nbm.drive");
  k.assets = shell::eingebettete_assets();
  return k;
}

TEST(Ressourcen, JedesAssetEntpacktMitTypUndNosniffUnbekanntesIst404) {
  auto k = kontext();
  struct Fall {
    std::string pfad;
    int status;
    std::string typ;
    std::string datei;  // of ui/, whose bytes are served; empty for none
  } faelle[] = {
      {"/index.html", 200, "text/html", ""},  // the nonce is filled in: compared below
      {"", 200, "text/html", ""},
      {"/", 200, "text/html", ""},
      {"/app.js", 200, "text/javascript", "app.js"},
      {"/logo.png", 200, "image/png", "logo.png"},
      {"/fehlt.js", 404, "text/plain; charset=utf-8", ""},
      {"app.js", 404, "text/plain; charset=utf-8", ""},
      {"/app.js/", 404, "text/plain; charset=utf-8", ""},
      {"/../ui/app.js", 404, "text/plain; charset=utf-8", ""},
  };
  for (const auto& f : faelle) {
    auto r = shell::ressource_beantworten(k, f.pfad);
    auto h = kopf(r);
    EXPECT_EQ(r.status, f.status) << f.pfad;
    EXPECT_EQ(h["Content-Type"], f.typ) << f.pfad;
    EXPECT_EQ(h["X-Content-Type-Options"], "nosniff") << f.pfad;
    // Only HTML responses carry a Content-Security-Policy.
    EXPECT_EQ(h.count("Content-Security-Policy"), f.typ == "text/html" ? 1u : 0u) << f.pfad;
    if (!f.datei.empty()) {
      // The body served is the unpacked file from ui/, byte for byte.
      EXPECT_EQ(r.inhalt, testhilfe::seitendatei(f.datei));
    }
    if (f.status == 404) {
      EXPECT_EQ(r.grund, "Not Found");
    }
  }
}

TEST(Ressourcen, DieSeiteTraegtDieRichtlinieMitSkriptHashUndEineFrischeStilNonce) {
  auto k = kontext();
  auto js = testhilfe::seitendatei("app.js");
  auto html = testhilfe::seitendatei("index.html");
  // The expected policy is derived from the script's content, since it carries the script's hash.
  const std::string richtlinie = testhilfe::seitenrichtlinie(js);
  std::regex nonce("<style nonce=\"([A-Za-z0-9+/=]+)\">");
  std::string vorige;
  // Serves twice, so the test can check that each serving has a new nonce.
  for (int i = 0; i < 2; ++i) {
    auto r = shell::ressource_beantworten(k, "/index.html");
    EXPECT_EQ(kopf(r)["Content-Security-Policy"], richtlinie);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.inhalt, m, nonce)) << r.inhalt.substr(0, 300);
    EXPECT_NE(m[1].str(), vorige);
    vorige = m[1].str();
    // The page is the file with the placeholder replaced by this serving's nonce.
    auto erwartet = html;
    // 20 is the length of "__NIMBO_STIL_NONCE__", so only the placeholder is replaced.
    erwartet.replace(erwartet.find("__NIMBO_STIL_NONCE__"), 20, vorige);
    EXPECT_EQ(r.inhalt, erwartet);
  }
}

TEST(Ressourcen, EinBeschaedigterInhaltIst500UndKeinAbsturz) {
  static const std::uint8_t kaputt[] = {0x1b, 0xff, 0xff, 0x00, 0x42};
  // "/leer.js" has an empty body, which is also treated as damaged.
  static const shell::Asset tabelle[] = {{"/index.html", kaputt}, {"/leer.js", {}}};
  shell::Kontext k;
  // One window whose page is index.html, so "/" resolves to the damaged "/index.html".
  k.fenster.push_back({});
  k.fenster.back().seite = "index.html";
  k.assets.tabelle = tabelle;
  for (const char* pfad : {"/", "/leer.js"}) {
    auto r = shell::ressource_beantworten(k, pfad);
    EXPECT_EQ(r.status, 500) << pfad;
    EXPECT_EQ(r.inhalt, "Asset beschädigt") << pfad;
    // A failed page carries no policy header, even on the page's own path.
    EXPECT_EQ(kopf(r).count("Content-Security-Policy"), 0u);
  }
}

}  // namespace
