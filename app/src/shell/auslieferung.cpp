/*
 * Looks up an asset in the embedded table by path and decodes it through the backend's Entpacker.
 * For an HTML page it also fills the style nonce and builds the policy from the global hashes plus
 * that page's own hashes.
 */
#include "shell/auslieferung.h"

#include "shell/csp.h"

namespace shell {

const char* inhaltstyp(std::string_view pfad) {
  if (pfad.ends_with(".html")) return "text/html";
  if (pfad.ends_with(".js")) return "text/javascript";
  if (pfad.ends_with(".png")) return "image/png";
  if (pfad.ends_with(".css")) return "text/css";
  return "application/octet-stream";
}

tl::expected<Ausgeliefert, std::string> asset_ausliefern(const Kontext& kontext, std::string pfad,
                                                         const Entpacker& entpacken) {
  // With seite index.html, an empty path or "/" becomes "/index.html"; with no windows the path is
  // looked up as it is.
  if ((pfad.empty() || pfad == "/") && !kontext.fenster.empty()) pfad = "/" + kontext.fenster.front().seite;
  const Asset* asset = nullptr;
  for (const auto& a : kontext.assets.tabelle)
    if (a.pfad == pfad) asset = &a;
  if (!asset) return tl::unexpected("Nicht gefunden: " + pfad);
  auto inhalt = entpacken(asset->brotli);
  if (!inhalt) return tl::unexpected(inhalt.error());

  Ausgeliefert aus{std::move(*inhalt), inhaltstyp(pfad), {}};
  if (pfad.ends_with(".html")) {
    // This is a copy, so appending the page's hashes leaves the shared list untouched.
    auto hashes = kontext.assets.globale_hashes;
    if (auto it = kontext.assets.seiten_hashes.find(pfad); it != kontext.assets.seiten_hashes.end())
      hashes.insert(hashes.end(), it->second.begin(), it->second.end());
    auto seite = seite_ausliefern(std::move(aus.inhalt), kontext.csp, hashes);
    if (!seite) return tl::unexpected(seite.error());
    aus.inhalt = std::move(seite->html);
    aus.csp = std::move(seite->csp);
  }
  return aus;
}

}  // namespace shell
