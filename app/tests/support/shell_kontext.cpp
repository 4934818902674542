#include "support/shell_kontext.h"

#include <utility>

namespace testhilfe {

shell::Kontext test_kontext(std::string kennung) {
  shell::Kontext k;
  k.identitaet.produktname = "Nimbo Drive";
  k.identitaet.kennung = std::move(kennung);
  shell::FensterKonfig f;
  f.label = "main";
  f.seite = "index.html";
  f.titel = "Nimbo Drive – Prüfung";
  f.breite = 460;
  f.hoehe = 640;
  f.min_breite = 400;
  f.min_hoehe = 520;
  k.fenster.push_back(f);
  k.csp = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
  k.erlaubt = {"app:version", "fenster:sichtbar", "ereignis:abonnieren"};
  return k;
}

}  // namespace testhilfe
