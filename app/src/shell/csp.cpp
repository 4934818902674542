#include "shell/csp.h"

#include <gcrypt.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "basis/base64.h"
#include "basis/gcrypt.h"

namespace shell {

namespace {

// A browser separates a policy's words at any ASCII white space and reads directive names without
// regard to case; the builder must see the same directives, or the hashes land in a second script-src
// that the browser ignores.
bool leerraum(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trimmen(std::string_view s) {
  while (!s.empty() && leerraum(s.front())) s.remove_prefix(1);
  while (!s.empty() && leerraum(s.back())) s.remove_suffix(1);
  return s;
}

bool gleicher_name(std::string_view a, std::string_view b) {
  auto klein = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (klein(a[i]) != klein(b[i])) return false;
  return true;
}

struct Direktive {
  std::string name;
  std::vector<std::string> quellen;
};

std::vector<Direktive> zerlegen(std::string_view text) {
  std::vector<Direktive> liste;
  while (!text.empty()) {
    auto ende = text.find(';');
    auto teil = trimmen(text.substr(0, ende));
    text = ende == std::string_view::npos ? std::string_view{} : text.substr(ende + 1);
    if (teil.empty()) continue;
    Direktive d;
    while (!teil.empty()) {
      auto luecke = std::find_if(teil.begin(), teil.end(), leerraum) - teil.begin();
      auto wort = teil.substr(0, static_cast<std::size_t>(luecke));
      teil = trimmen(teil.substr(static_cast<std::size_t>(luecke)));
      if (d.name.empty())
        d.name = wort;
      else
        d.quellen.emplace_back(wort);
    }
    liste.push_back(std::move(d));
  }
  return liste;
}

Direktive& direktive(std::vector<Direktive>& liste, const std::string& name) {
  for (auto& d : liste)
    if (gleicher_name(d.name, name)) return d;
  liste.push_back({name, {}});
  return liste.back();
}

}  // namespace

tl::expected<std::string, std::string> nonce_erzeugen() {
  // libgcrypt is started once at the program's start, never here.
  if (!basis::gcrypt_bereit()) return tl::unexpected(std::string("Zufallsquelle nicht verfügbar"));
  std::array<char, 16> bytes{};
  gcry_randomize(bytes.data(), bytes.size(), GCRY_STRONG_RANDOM);
  return basis::base64(std::string_view(bytes.data(), bytes.size()));
}

std::string csp_bauen(std::string_view konfiguriert, const std::vector<std::string>& skript_hashes,
                      std::string_view stil_nonce) {
  auto liste = zerlegen(konfiguriert);
  if (!skript_hashes.empty()) {
    auto& skript = direktive(liste, "script-src");
    if (skript.quellen.empty() || skript.quellen.front() != "'self'")
      skript.quellen.insert(skript.quellen.begin(), "'self'");
    for (const auto& h : skript_hashes) skript.quellen.push_back(h);
  }
  if (!stil_nonce.empty())
    direktive(liste, "style-src").quellen.push_back("'nonce-" + std::string(stil_nonce) + "'");
  std::string aus;
  for (const auto& d : liste) {
    if (!aus.empty()) aus += "; ";
    aus += d.name;
    for (const auto& q : d.quellen) aus += " " + q;
  }
  return aus;
}

tl::expected<Auslieferung, std::string> seite_ausliefern(std::string html, std::string_view konfiguriert,
                                                         const std::vector<std::string>& skript_hashes) {
  auto nonce = nonce_erzeugen();
  if (!nonce) return tl::unexpected(nonce.error());
  for (auto pos = html.find(stil_nonce_platzhalter); pos != std::string::npos;
       pos = html.find(stil_nonce_platzhalter, pos + nonce->size()))
    html.replace(pos, stil_nonce_platzhalter.size(), *nonce);
  // The nonce is not put into style-src: a nonce there makes the web view ignore 'unsafe-inline', and
  // the page's markup relies on its style attributes. 'unsafe-inline' covers the style element as well.
  return Auslieferung{std::move(html), csp_bauen(konfiguriert, skript_hashes, {})};
}

}  // namespace shell
