// seitenserver [--port N]: serves the program's embedded page assets over HTTP on 127.0.0.1, each page
// with the policy the program's shell serves it with (fresh style nonce at every serving, script hash of
// the built-in app.js). Prints "port N" once it listens; ends on SIGTERM or when standard input closes.

#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "basis/gcrypt.h"
#include "lib/app_context.h"
#include "shell/eingebettete_seite.h"
#include "shell/ressourcen.h"

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "--port") port = std::atoi(argv[++i]);

  // The policy's style nonce comes from libgcrypt's random source, started once as in the program.
  if (auto krypto = basis::gcrypt_starten(); !krypto) {
    std::fprintf(stderr, "seitenserver: %s\n", krypto.error().c_str());
    return 1;
  }
  auto kontext = nimbo::app_context(shell::eingebettete_assets());
  if (!kontext) {
    std::fprintf(stderr, "seitenserver: %s\n", kontext.error().c_str());
    return 1;
  }
  httplib::Server server;
  server.Get(".*", [&](const httplib::Request& anfrage, httplib::Response& antwort) {
    auto r = shell::ressource_beantworten(*kontext, anfrage.path);
    antwort.status = r.status;
    if (r.status >= 500)
      std::fprintf(stderr, "seitenserver: %s: %s\n", anfrage.path.c_str(), r.inhalt.c_str());
    std::string typ = "text/plain";
    for (const auto& [name, wert] : r.kopf) {
      if (name == "Content-Type")
        typ = wert;
      else
        antwort.set_header(name, wert);
    }
    antwort.set_header("Cache-Control", "no-store");
    antwort.set_content(r.inhalt, typ);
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
