#include <algorithm>

#include "lib/start.h"

namespace nimbo {

const std::vector<std::string>& befehl_namen() {
  static const std::vector<std::string> namen = {"zustand",          "anmelden",         "abmelden",
                                                 "einrichten",       "verbinden",        "buchstabe_setzen",
                                                 "autostart_setzen", "cache_leeren",     "laufwerk_oeffnen",
                                                 "link_oeffnen",     "lizenzen_oeffnen", "beenden"};
  return namen;
}

// Until the calls land, zustand answers the starting state and the others are declined with a sentence.
bool befehl_ausfuehren(shell::App& app, const std::string& name, const shell::Json&, shell::Antwort antwort) {
  const auto& namen = befehl_namen();
  if (std::find(namen.begin(), namen.end(), name) == namen.end()) return false;
  if (name == "zustand") {
    antwort.erfuellen(shell::Json{{"phase", "getrennt"}, {"version", app.kontext().identitaet.version_text}});
    return true;
  }
  antwort.ablehnen("Diese Funktion ist noch nicht verfügbar.");
  return true;
}

}  // namespace nimbo
