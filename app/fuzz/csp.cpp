// The policy builder of each serving of the page, with its fresh style nonce. The input is the configured
// policy (first line), the script hashes (one per line up to a blank line) and the page's HTML (the rest).
// The built policy is read back the way a browser reads a policy header.

#include "shell/csp.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "basis/gcrypt.h"
#include "pruefen.h"

namespace {

std::size_t anzahl(std::string_view text, std::string_view muster) {
  std::size_t n = 0;
  for (auto pos = text.find(muster); pos != std::string_view::npos;
       pos = text.find(muster, pos + muster.size()))
    ++n;
  return n;
}

bool leerraum(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::vector<std::string> woerter(std::string_view text) {
  std::vector<std::string> liste;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && leerraum(text[i])) ++i;
    const auto anfang = i;
    while (i < text.size() && !leerraum(text[i])) ++i;
    if (i > anfang) liste.emplace_back(text.substr(anfang, i - anfang));
  }
  return liste;
}

// A browser's reading: directives split at ';', words at ASCII white space, names without regard to
// case; of a name given twice only the first counts.
std::map<std::string, std::vector<std::string>> wie_ein_browser(std::string_view politik) {
  std::map<std::string, std::vector<std::string>> direktiven;
  while (!politik.empty()) {
    auto w = woerter(fuzz::teil(politik, ";"));
    if (w.empty()) continue;
    std::transform(w[0].begin(), w[0].end(), w[0].begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    direktiven.try_emplace(w[0], w.begin() + 1, w.end());
  }
  return direktiven;
}

bool enthaelt(const std::vector<std::string>& liste, const std::string& wert) {
  return std::find(liste.begin(), liste.end(), wert) != liste.end();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!basis::gcrypt_starten()) fuzz::fund("libgcrypt startet nicht");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* daten, std::size_t groesse) {
  auto rest = fuzz::als_text(daten, groesse);
  const auto konfiguriert = fuzz::teil(rest, "\n");
  std::vector<std::string> hashes;
  while (!rest.empty()) {
    auto zeile = fuzz::teil(rest, "\n");
    if (zeile.empty()) break;
    hashes.emplace_back(zeile);
  }
  const std::string html(rest);

  // Each placeholder of the page becomes the nonce: 16 random bytes as Base64.
  auto serviert = shell::seite_ausliefern(html, konfiguriert, hashes);
  fuzz::pruefen(serviert.has_value(), "Auslieferung ohne Nonce");
  const auto platzhalter = anzahl(html, shell::stil_nonce_platzhalter);
  fuzz::pruefen(anzahl(serviert->html, shell::stil_nonce_platzhalter) == 0, "Platzhalter blieb stehen");
  fuzz::pruefen(serviert->html.size() + platzhalter * shell::stil_nonce_platzhalter.size() ==
                    html.size() + platzhalter * 24,
                "Seite nicht genau um die Nonces verändert");

  // Hashes as the build makes them ('sha256-…'): the browser must find every one in script-src, after
  // 'self', and the nonce in style-src, whatever the configured text looks like.
  bool hashes_wie_gebaut = true;
  for (const auto& h : hashes)
    hashes_wie_gebaut &=
        h.size() > 2 && h.front() == '\'' && h.back() == '\'' &&
        std::none_of(h.begin(), h.end(), [](char c) { return leerraum(c) || c == ';' || c == ','; });
  if (!hashes_wie_gebaut || konfiguriert.find(',') != std::string_view::npos) return 0;
  const auto nonce = shell::nonce_erzeugen();
  fuzz::pruefen(nonce.has_value() && nonce->size() == 24, "Nonce nicht 16 Bytes Base64");
  auto browser = wie_ein_browser(shell::csp_bauen(konfiguriert, hashes, *nonce));
  fuzz::pruefen(enthaelt(browser["style-src"], "'nonce-" + *nonce + "'"),
                "der Browser findet die Nonce nicht");
  if (!hashes.empty()) {
    const auto& skript = browser["script-src"];
    fuzz::pruefen(enthaelt(skript, "'self'"), "der Browser findet 'self' nicht in script-src");
    for (const auto& h : hashes) fuzz::pruefen(enthaelt(skript, h), "der Browser findet einen Hash nicht");
  }
  return 0;
}
