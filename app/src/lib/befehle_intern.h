#pragma once
// Shared by the dispatcher and the four slow calls.

#include <string>

#include "lib/aufgaben.h"
#include "lib/kern.h"

namespace nimbo {

extern const char* const hochladen_laeuft;

// Whether the letter (one UTF-8 character) is among the free letters, no letter kept.
bool buchstabe_frei(const std::string& buchstabe);

// The four slow calls: each reads its arguments, awaits its blocking work and settles the call.
Aufgabe anmelden_aufgabe(shell::App& app, shell::Json argumente, shell::Antwort antwort);
Aufgabe abmelden_aufgabe(shell::App& app, shell::Json argumente, shell::Antwort antwort);
Aufgabe cache_leeren_aufgabe(shell::App& app, shell::Json argumente, shell::Antwort antwort);
Aufgabe einrichten_aufgabe(shell::App& app, shell::Json argumente, shell::Antwort antwort);

}  // namespace nimbo
