/*
 * Turns an asset path into an HTTP-style answer. It finds the embedded entry and decompresses its
 * Brotli body in 16 KiB rounds. For HTML pages it hands the body, the configured policy and the
 * collected script hashes to seite_ausliefern, which returns the page and its
 * Content-Security-Policy header. Failures become plain-text answers built by fehler: 404 for
 * unknown paths, 500 for bodies that fail to decode or pages that fail to build.
 */
#include "shell/ressourcen.h"

#include <brotli/decode.h>

#include <memory>

#include "shell/csp.h"

namespace shell {

namespace {

// Error answers carry plain text with nosniff and no policy header.
Ressource fehler(int status, std::string grund, std::string text) {
  Ressource r;
  r.status = status;
  r.grund = std::move(grund);
  r.kopf = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  r.inhalt = std::move(text);
  return r;
}

}  // namespace

tl::expected<std::string, std::string> brotli_entpacken(std::span<const std::uint8_t> daten) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!dec) return tl::unexpected(std::string("Brotli nicht verfügbar"));
  std::string aus;
  std::size_t rein_rest = daten.size();
  const std::uint8_t* rein = daten.data();
  BrotliDecoderResult r;
  do {
    std::uint8_t puffer[16384];
    std::size_t raus_rest = sizeof puffer;
    std::uint8_t* raus = puffer;
    // Each round fills at most the stack buffer, and only its used part is appended;
    // NEEDS_MORE_OUTPUT repeats the call. Input that ends too early yields NEEDS_MORE_INPUT, which
    // ends the loop and is reported as a damaged asset.
    r = BrotliDecoderDecompressStream(dec.get(), &rein_rest, &rein, &raus_rest, &raus, nullptr);
    aus.append(reinterpret_cast<char*>(puffer), sizeof puffer - raus_rest);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return tl::unexpected(std::string("Asset beschädigt"));
  return aus;
}

const char* inhaltstyp(std::string_view pfad) {
  if (pfad.ends_with(".html")) return "text/html";
  if (pfad.ends_with(".js")) return "text/javascript";
  if (pfad.ends_with(".png")) return "image/png";
  if (pfad.ends_with(".css")) return "text/css";
  return "application/octet-stream";
}

Ressource ressource_beantworten(const Kontext& kontext, std::string_view anfrage) {
  std::string pfad(anfrage);
  // Empty or "/" maps to the first window's page with a leading slash, so seite "index.html"
  // becomes "/index.html"; with no windows the path stays as it is.
  if ((pfad.empty() || pfad == "/") && !kontext.fenster.empty()) pfad = "/" + kontext.fenster.front().seite;
  const Asset* asset = nullptr;
  for (const auto& a : kontext.assets.tabelle)
    if (a.pfad == pfad) asset = &a;
  if (!asset) return fehler(404, "Not Found", "Nicht gefunden: " + pfad);
  auto inhalt = brotli_entpacken(asset->brotli);
  if (!inhalt) return fehler(500, "Internal Server Error", inhalt.error());

  Ressource r;
  if (pfad.ends_with(".html")) {
    // Global hashes come first, then the ones for this exact path; the copy leaves the context
    // unchanged.
    auto hashes = kontext.assets.globale_hashes;
    if (auto it = kontext.assets.seiten_hashes.find(pfad); it != kontext.assets.seiten_hashes.end())
      hashes.insert(hashes.end(), it->second.begin(), it->second.end());
    auto seite = seite_ausliefern(std::move(*inhalt), kontext.csp, hashes);
    if (!seite) return fehler(500, "Internal Server Error", seite.error());
    *inhalt = std::move(seite->html);
    r.kopf.emplace_back("Content-Security-Policy", std::move(seite->csp));
  }
  // Unknown extensions get application/octet-stream.
  r.kopf.emplace_back("Content-Type", inhaltstyp(pfad));
  r.kopf.emplace_back("X-Content-Type-Options", "nosniff");
  r.inhalt = std::move(*inhalt);
  return r;
}

}  // namespace shell
