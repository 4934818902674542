/*
 * Starts the program. libgcrypt is initialised first. The shell builder then gets its
 * single-instance, updater, setup, window-event and command hooks, the configuration is built on a
 * separate thread with an 8 MiB stack, and the builder runs the event loop with it. Every failure
 * writes one line to stderr, flushes it and ends the process through std::_Exit(101), so no
 * destructors or atexit handlers run. run never returns: even a normal end of the event loop is
 * reported and exits with 101.
 */
#include "lib/start.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "basis/gcrypt.h"
#include "lib/app_context.h"
#include "shell/eingebettete_seite.h"

namespace nimbo {

// Each argument is compared exactly, in any position and including the program path, so
// "--minimized=1" or "--MINIMIZED" do not count.
bool minimiert_gestartet(const std::vector<std::string>& argumente) {
  for (const auto& a : argumente)
    if (a == "--minimized") return true;
  return false;
}

bool minimiert_gestartet() { return minimiert_gestartet(prozess_argumente()); }

void zweiter_start(shell::App& app, std::vector<std::string>, std::string) { fenster_zeigen(app); }

tl::expected<shell::Kontext, std::string> konfiguration_bauen(
    const std::function<tl::expected<shell::Kontext, std::string>()>& bauen) {
  std::optional<tl::expected<shell::Kontext, std::string>> ergebnis;
  // Capturing ergebnis by reference relies on auf_eigenem_faden waiting for the thread to finish
  // before it returns.
  bool gestartet = auf_eigenem_faden(konfig_stapel, "konfig-erzeugen", [&] {
    try {
      ergebnis = bauen();
    } catch (const std::exception& e) {
      ergebnis = tl::unexpected(std::string(e.what()));
    } catch (...) {
      // Anything else thrown must not leave the result empty.
      ergebnis = tl::unexpected(std::string("Unbekannter Fehler beim Erstellen der Konfiguration"));
    }
  });
  if (!gestartet) {
    std::fputs("Nimbo Drive: der Konfigurations-Thread ließ sich nicht starten\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
  // Dereferencing is valid because the thread has finished and each of the three paths in the
  // lambda assigns ergebnis.
  return std::move(*ergebnis);
}

void run() {
  // Before any thread exists: libgcrypt's start-up must not run on two threads at once.
  if (auto krypto = basis::gcrypt_starten(); !krypto) {
    std::fprintf(stderr, "Nimbo Drive konnte nicht starten: %s\n", krypto.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  shell::Builder builder;
  builder.einzelinstanz(zweiter_start)
      .updater()
      .setup(setup)
      .fenster_ereignisse(fenster_schliessen)
      .befehle(befehl_namen(), befehl_ausfuehren);

  auto kontext = konfiguration_bauen([] { return app_context(shell::eingebettete_assets()); });
  if (!kontext) {
    std::fprintf(stderr, "Die erzeugte Konfiguration ist beim Erstellen fehlgeschlagen: %s\n",
                 kontext.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  auto gelaufen = builder.laufen(std::move(*kontext));
  // A successful return of laufen still ends here, reported as "die Ereignisschleife endete", with
  // the same exit status as a failure.
  std::fprintf(stderr, "Nimbo Drive konnte nicht starten: %s\n",
               gelaufen ? "die Ereignisschleife endete" : gelaufen.error().c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace nimbo
