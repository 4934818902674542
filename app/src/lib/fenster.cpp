#include "lib/start.h"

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

}  // namespace nimbo
