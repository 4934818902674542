// The dispatcher of the page's twelve calls and the bodies of the eight that answer at once.

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "basis/pfad.h"
#include "lib/befehle_intern.h"
#include "shell/aufruf_argumente.h"
#include "system/system.h"
#include "zustand/einstellungen.h"

namespace nimbo {

namespace {

using shell::Antwort;
using shell::Json;

// Settles the call with the reader's value, or rejects it with the argument error; true when read.
template <typename T>
bool gelesen(const tl::expected<T, std::string>& wert, const Antwort& antwort) {
  // A failed read rejects the call with the reader's error text. True only for a value, so each
  // caller returns at once on false and settles nothing twice.
  if (!wert) antwort.ablehnen(wert.error());
  return wert.has_value();
}

// Answers with the same sixteen-key object that the event "zustand" carries, built from the shared
// record.
void zustand_aufruf(shell::App& app, const Json&, Antwort antwort) {
  antwort.erfuellen(zustand_json(app_zustand(app)->zustand));
}

void verbinden_aufruf(shell::App& app, const Json&, Antwort antwort) {
  // Only flags the record (see verbinden below) and answers null at once; the call does not wait
  // for a connection.
  verbinden(*app_zustand(app));
  antwort.erfuellen(nullptr);
}

void link_oeffnen_aufruf(shell::App&, const Json& argumente, Antwort antwort) {
  auto url = shell::text_argument(argumente, "url", "link_oeffnen");
  if (!gelesen(url, antwort)) return;
  if (url->rfind("https://", 0) == 0) system::explorer_oeffnen(*url);
  antwort.erfuellen(nullptr);
}

void lizenzen_oeffnen_aufruf(shell::App&, const Json&, Antwort antwort) {
  // The opener takes UTF-8 and hands it on as UTF-16.
  if (auto programm = programm_pfad())
    system::explorer_oeffnen(basis::pfad_text(programm->parent_path() / "LIZENZEN.txt"));
  antwort.erfuellen(nullptr);
}

void buchstabe_setzen_aufruf(shell::App& app, const Json& argumente, Antwort antwort) {
  auto text = shell::text_argument(argumente, "buchstabe", "buchstabe_setzen");
  if (!gelesen(text, antwort)) return;
  auto buchstabe = buchstabe_aus(*text);
  // buchstabe_aus gives none only for an empty text, so this answers an empty argument.
  if (!buchstabe) return antwort.ablehnen("Kein Buchstabe.");
  auto a = app_zustand(app);
  enum class Ausgang { gleich, hochladen, belegt, gesetzt };
  // The comparison, the upload check and the change all happen in one pass over the record. Saving
  // and sending follow only after mit has returned.
  const auto ausgang = a->zustand->mit([&](Zustand& z) {
    // Checked first, so re-choosing the current letter succeeds even during uploads. For example,
    // current 'Q' and text "q" gives "Q", which is gleich.
    if (*buchstabe == std::string(1, z.buchstabe)) return Ausgang::gleich;
    if (z.uploads != 0) return Ausgang::hochladen;
    // A multi-byte character such as "Ä" is never free, since buchstabe_frei wants one byte.
    if (!buchstabe_frei(*buchstabe)) return Ausgang::belegt;
    z.buchstabe = (*buchstabe)[0];
    z.neu_verbinden = true;
    return Ausgang::gesetzt;
  });
  switch (ausgang) {
    case Ausgang::gleich:
      return antwort.erfuellen(nullptr);
    case Ausgang::hochladen:
      return antwort.ablehnen("Bitte warten, bis alle Dateien hochgeladen sind.");
    case Ausgang::belegt:
      return antwort.ablehnen(fmt::format("Laufwerk {}: ist belegt.", *buchstabe));
    case Ausgang::gesetzt:
      // Settings are written and the state is sent only when the letter actually changed.
      einstellungen_speichern(a->einstellungen_pfad, (*buchstabe)[0]);
      zustand_senden(app);
      return antwort.erfuellen(nullptr);
  }
}

void autostart_setzen_aufruf(shell::App& app, const Json& argumente, Antwort antwort) {
  auto an = shell::bool_argument(argumente, "an", "autostart_setzen");
  if (!gelesen(an, antwort)) return;
  // A failed autostart entry rejects the call, and no state is sent.
  if (auto r = system::autostart_eintragen(*an); !r) return antwort.ablehnen(r.error());
  zustand_senden(app);
  antwort.erfuellen(nullptr);
}

void laufwerk_oeffnen_aufruf(shell::App& app, const Json&, Antwort antwort) {
  laufwerk_oeffnen(*app_zustand(app));
  antwort.erfuellen(nullptr);
}

void beenden_aufruf(shell::App& app, const Json& argumente, Antwort antwort) {
  auto trotzdem = shell::bool_argument(argumente, "trotzdem", "beenden");
  if (!gelesen(trotzdem, antwort)) return;
  // beenden gives false while uploads run and trotzdem is false; the page receives that bool as
  // the answer.
  antwort.erfuellen(beenden(app, *trotzdem));
}

// The slow calls go, unread, into a task of their own; the dispatcher returns at once.
template <Aufgabe (*koerper)(shell::App&, Json, Antwort)>
void als_aufgabe(shell::App& app, const Json& argumente, Antwort antwort) {
  // The body gets its own copy of the arguments, since it takes Json by value. A task that fails
  // rejects the call with the failure text.
  laufzeit().starten(koerper(app, argumente, antwort),
                     [antwort](std::string fehler) { antwort.ablehnen(std::move(fehler)); });
}

using Koerper = void (*)(shell::App&, const Json&, Antwort);
const std::map<std::string, Koerper, std::less<>>& tabelle() {
  // A std::map keeps its names sorted, so befehl_namen lists them alphabetically.
  static const std::map<std::string, Koerper, std::less<>> t = {
      {"zustand", zustand_aufruf},
      {"anmelden", als_aufgabe<anmelden_aufgabe>},
      {"abmelden", als_aufgabe<abmelden_aufgabe>},
      {"einrichten", als_aufgabe<einrichten_aufgabe>},
      {"verbinden", verbinden_aufruf},
      {"buchstabe_setzen", buchstabe_setzen_aufruf},
      {"autostart_setzen", autostart_setzen_aufruf},
      {"cache_leeren", als_aufgabe<cache_leeren_aufgabe>},
      {"laufwerk_oeffnen", laufwerk_oeffnen_aufruf},
      {"link_oeffnen", link_oeffnen_aufruf},
      {"lizenzen_oeffnen", lizenzen_oeffnen_aufruf},
      {"beenden", beenden_aufruf},
  };
  return t;
}

}  // namespace

const char* const hochladen_laeuft = "Es werden noch Dateien hochgeladen. Bitte warten.";

std::optional<std::string> buchstabe_aus(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const auto erstes = static_cast<unsigned char>(text[0]);
  // The length of the first UTF-8 sequence by its lead byte; the page's texts are valid UTF-8.
  std::size_t laenge = erstes < 0x80 ? 1 : erstes >= 0xF0 ? 4 : erstes >= 0xE0 ? 3 : erstes >= 0xC0 ? 2 : 1;
  // The min keeps a cut-off sequence in range. A 2-byte text with lead 0xE2 yields those 2 bytes.
  auto zeichen = text.substr(0, std::min(laenge, text.size()));
  if (zeichen.size() == 1 && zeichen[0] >= 'a' && zeichen[0] <= 'z')
    zeichen[0] = char(zeichen[0] - 'a' + 'A');
  return zeichen;
}

bool buchstabe_frei(const std::string& buchstabe) {
  if (buchstabe.size() != 1) return false;
  // Called without a letter to keep, so the drive's current letter counts as taken.
  const auto frei = system::freie_buchstaben();
  return std::find(frei.begin(), frei.end(), buchstabe[0]) != frei.end();
}

const std::vector<std::string>& befehl_namen() {
  static const std::vector<std::string> namen = [] {
    std::vector<std::string> n;
    // Built once, from the table, in its sorted order.
    for (const auto& [name, _] : tabelle()) n.push_back(name);
    return n;
  }();
  return namen;
}

bool befehl_ausfuehren(shell::App& app, const std::string& name, const Json& argumente, Antwort antwort) {
  const auto& t = tabelle();
  auto it = t.find(name);
  // An unknown name leaves the answer unsettled and returns false, so the caller decides what to
  // do.
  if (it == t.end()) return false;
  it->second(app, argumente, std::move(antwort));
  return true;
}

void verbinden(App& app) {
  app.zustand->mit([](Zustand& z) {
    // Without a login soll_verbunden becomes false, yet neu_verbinden is still raised.
    z.soll_verbunden = z.anmeldung.has_value();
    z.neu_verbinden = true;
  });
}

void laufwerk_oeffnen(App& app) {
  // The letter is read inside mit; Explorer is opened after mit returns.
  const char b = app.zustand->mit([](Zustand& z) { return z.buchstabe; });
  system::explorer_oeffnen(laufwerk_ziel(b));
}

}  // namespace nimbo
