// seitenserver [--port N]: serves the program's embedded page assets over HTTP on 127.0.0.1, each page
// with the policy the program's shell serves it with (fresh style nonce at every serving, script hash of
// the built-in app.js). Prints "port N" once it listens; ends on SIGTERM or when standard input closes.

#include <brotli/decode.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "basis/gcrypt.h"
#include "lib/app_context.h"
#include "shell/csp.h"

namespace {

bool entpacken(std::span<const std::uint8_t> daten, std::string& aus) {
  auto* dec = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!dec) return false;
  std::size_t rein_rest = daten.size();
  const std::uint8_t* rein = daten.data();
  BrotliDecoderResult r;
  do {
    std::uint8_t puffer[16384];
    std::size_t raus_rest = sizeof puffer;
    std::uint8_t* raus = puffer;
    r = BrotliDecoderDecompressStream(dec, &rein_rest, &rein, &raus_rest, &raus, nullptr);
    aus.append(reinterpret_cast<char*>(puffer), sizeof puffer - raus_rest);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(dec);
  return r == BROTLI_DECODER_RESULT_SUCCESS;
}

// The same types the program's asset scheme answers with.
const char* inhaltstyp(std::string_view pfad) {
  if (pfad.ends_with(".html")) return "text/html";
  if (pfad.ends_with(".js")) return "text/javascript";
  if (pfad.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "--port") port = std::atoi(argv[++i]);

  // The policy's style nonce comes from libgcrypt's random source, started once as in the program.
  if (auto krypto = basis::gcrypt_starten(); !krypto) {
    std::fprintf(stderr, "seitenserver: %s\n", krypto.error().c_str());
    return 1;
  }
  auto kontext = nimbo::app_context(nimbo::eingebettete_assets());
  if (!kontext) {
    std::fprintf(stderr, "seitenserver: %s\n", kontext.error().c_str());
    return 1;
  }
  const auto& assets = kontext->assets;
  const std::string start = "/" + kontext->fenster.front().seite;

  httplib::Server server;
  server.Get(".*", [&](const httplib::Request& anfrage, httplib::Response& antwort) {
    std::string pfad = anfrage.path == "/" ? start : anfrage.path;
    const shell::Asset* asset = nullptr;
    for (const auto& a : assets.tabelle)
      if (a.pfad == pfad) asset = &a;
    std::string inhalt;
    if (!asset || !entpacken(asset->brotli, inhalt)) {
      antwort.status = 404;
      return;
    }
    if (pfad.ends_with(".html")) {
      auto hashes = assets.globale_hashes;
      if (auto it = assets.seiten_hashes.find(pfad); it != assets.seiten_hashes.end())
        hashes.insert(hashes.end(), it->second.begin(), it->second.end());
      auto seite = shell::seite_ausliefern(std::move(inhalt), kontext->csp, hashes);
      if (!seite) {
        std::fprintf(stderr, "seitenserver: %s: %s\n", pfad.c_str(), seite.error().c_str());
        antwort.status = 500;
        return;
      }
      inhalt = std::move(seite->html);
      antwort.set_header("Content-Security-Policy", seite->csp);
    }
    antwort.set_header("X-Content-Type-Options", "nosniff");
    antwort.set_header("Cache-Control", "no-store");
    antwort.set_content(inhalt, inhaltstyp(pfad));
  });

  int gebunden =
      port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (gebunden <= 0) {
    std::fprintf(stderr, "seitenserver: kann nicht auf 127.0.0.1 hören\n");
    return 1;
  }
  std::printf("port %d\n", gebunden);
  std::fflush(stdout);
  // The parent holds our standard input: when it goes, so do we.
  std::thread([&server] {
    char c;
    while (read(0, &c, 1) > 0) {
    }
    server.stop();
  }).detach();
  server.listen_after_bind();
  return 0;
}
