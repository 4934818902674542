// The window (hidden on close, never destroyed) and the quit sequence.

#include <chrono>
#include <thread>

#include "lib/kern.h"

namespace nimbo {

void fenster_zeigen(shell::App& app) {
  auto* f = app.fenster("main");
  if (!f) return;
  f->zeigen();
  f->entminimieren();
  f->fokussieren();
}

// Closing only hides: the program lives on in the tray.
void fenster_schliessen(shell::Fenster& fenster, shell::FensterEreignis& ereignis) {
  if (ereignis.art != shell::FensterEreignis::Art::schliessen_angefragt) return;
  fenster.verstecken();
  ereignis.verhindern();
}

void beenden_anfragen(shell::App& app) {
  const auto uploads = app_zustand(app)->zustand->mit([](Zustand& z) { return z.uploads; });
  if (uploads == 0) {
    beenden(app, true);
    return;
  }
  fenster_zeigen(app);
  app.senden("frage", "beenden");
}

bool beenden(shell::App& app, bool trotzdem) {
  auto zustand = app_zustand(app)->zustand;
  if (!trotzdem && zustand->mit([](Zustand& z) { return z.uploads; }) != 0) return false;
  // A thread that cannot be started throws here, on the main thread: that ends the program.
  std::thread(beenden_ausfuehren, std::ref(app), std::move(zustand)).detach();
  return true;
}

void beenden_ausfuehren(shell::App& app, ZustandHandle zustand) {
  herunterfahren(zustand);
  app.beenden(0);
}

void herunterfahren(const ZustandHandle& zustand) {
  herunterfahren(zustand, herunterfahren_versuche, herunterfahren_pause);
}

void herunterfahren(const ZustandHandle& zustand, int versuche, std::chrono::milliseconds pause) {
  zustand->mit([](Zustand& z) { z.beenden = true; });
  // The polls keep to a fixed schedule from the start: on a busy machine every sleep overruns, and
  // summed over 80 of them the wait would run seconds past its bound.
  const auto anfang = std::chrono::steady_clock::now();
  for (int i = 0; i < versuche; ++i) {
    if (zustand->mit([](Zustand& z) { return z.beendet; })) return;
    // Some platforms wake a little before the deadline; the schedule is kept all the same.
    const auto bis = anfang + pause * (i + 1);
    while (std::chrono::steady_clock::now() < bis) std::this_thread::sleep_until(bis);
  }
}

std::function<void()> vor_dem_beenden(ZustandHandle zustand) {
  return [zustand = std::move(zustand)] { herunterfahren(zustand); };
}

}  // namespace nimbo
