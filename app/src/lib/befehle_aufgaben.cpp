// The four slow calls: sign in, sign out, clear the cache and set up. Each runs as a task; its network
// request, driver installation or walk over the cache's notes runs on the blocking pool.

#include <fmt/format.h>

#include "api/anmeldung.h"
#include "api/dienst.h"
#include "basis/protokoll.h"
#include "lib/befehle_intern.h"
#include "shell/aufruf_argumente.h"
#include "system/system.h"
#include "zustand/einstellungen.h"

namespace nimbo {

using shell::Antwort;
using shell::Json;

// Every awaited piece of work is a named local: GCC 12 destroys a temporary awaiter that owns captures
// twice when the coroutine resumes on another thread.

namespace {

// The unsent files the cache's notes record, or none when they cannot be read. A cache of 10,000 files
// takes a good part of a second: on the blocking pool, never on the window's main loop.
auto ungesendete_lesen(shell::App& app) {
  auto anmeldung = app_zustand(app)->zustand->mit([](Zustand& z) { return z.anmeldung; });
  return laufzeit().blockierend([&app, anmeldung = std::move(anmeldung),
                                 host = gegenstellen(app).webdav_host]() -> std::optional<std::uint64_t> {
    const auto ordner = cache_ordner(app);
    if (!ordner) return std::nullopt;
    // Another account's unsent work is never this account's to send: it goes to the rescue folder first,
    // so that it neither blocks this account nor goes with its cache.
    if (anmeldung) {
      laufwerk::Pfade pfade;
      pfade.cache_ordner = *ordner;
      laufwerk::fremde_retten(host, pfade, *anmeldung);
    }
    return laufwerk::ungesendete_dateien(*ordner);
  });
}

// Nothing to lose: the companion uploads nothing, and no note records unsent work, whether or not a
// companion runs (its counter misses a file still open for writing, and says 0 when none runs).
bool nichts_ungesendet(const Zustand& z, const Blockiert<std::optional<std::uint64_t>>& gelesen) {
  return z.uploads == 0 && gelesen && *gelesen && **gelesen == 0;
}

}  // namespace

Aufgabe anmelden_aufgabe(shell::App& app, Json argumente, Antwort antwort) {
  auto login = shell::text_argument(argumente, "login", "anmelden");
  if (!login) co_return antwort.ablehnen(login.error());
  auto passwort = shell::text_argument(argumente, "passwort", "anmelden");
  if (!passwort) co_return antwort.ablehnen(passwort.error());
  auto firma = shell::optionales_text_argument(argumente, "firma", "anmelden");
  if (!firma) co_return antwort.ablehnen(firma.error());
  // The password lives only in this work and the request it makes.
  argumente = Json();
  auto anfrage = laufzeit().blockierend(
      [basis = gegenstellen(app).api_basis, login = std::move(*login), passwort = std::move(*passwort),
       firma = std::move(*firma)] { return api::api_anmelden_an(basis, login, passwort, firma); });
  auto ergebnis = co_await anfrage;
  if (!ergebnis) co_return antwort.ablehnen(ergebnis.error());
  if (!*ergebnis) co_return antwort.ablehnen(ergebnis->error());
  if (auto* auswahl = std::get_if<api::Auswahl>(&**ergebnis))
    co_return antwort.erfuellen(Json{{"auswahl", auswahl->auswahl}});

  auto anmeldung = std::get<api::Angemeldet>(std::move(**ergebnis)).anmeldung;
  if (auto gespeichert = api::anmeldung_speichern(anmeldung); !gespeichert)
    co_return antwort.ablehnen(gespeichert.error());
  protokoll::ziel(protokoll::lib)->info("[anmeldung] {} als {}", anmeldung.geraet, anmeldung.benutzer);
  app_zustand(app)->zustand->mit([&](Zustand& z) {
    z.anmeldung = std::move(anmeldung);
    z.phase = "getrennt";
    z.meldung.clear();
    z.hinweis.clear();
    z.soll_verbunden = false;
  });
  zustand_senden(app);
  antwort.erfuellen(Json{{"ok", true}});
}

Aufgabe abmelden_aufgabe(shell::App& app, Json, Antwort antwort) {
  auto lesen = ungesendete_lesen(app);
  const auto ungesendet = co_await lesen;
  std::optional<api::Anmeldung> genommen;
  const bool angenommen = app_zustand(app)->zustand->mit([&](Zustand& z) {
    if (!nichts_ungesendet(z, ungesendet)) return false;
    z.soll_verbunden = false;
    z.phase = "getrennt";
    z.meldung.clear();
    genommen = std::exchange(z.anmeldung, std::nullopt);
    return true;
  });
  if (!angenommen) co_return antwort.ablehnen(hochladen_laeuft);
  if (genommen) {
    // The outcome does not matter: the login goes either way.
    auto anfrage =
        laufzeit().blockierend([basis = gegenstellen(app).api_basis, anmeldung = std::move(*genommen)] {
          api::api_abmelden_an(basis, anmeldung);
        });
    co_await anfrage;
  }
  api::anmeldung_loeschen();
  protokoll::ziel(protokoll::lib)->info("[anmeldung] abgemeldet");
  zustand_senden(app);
  antwort.erfuellen(nullptr);
}

Aufgabe cache_leeren_aufgabe(shell::App& app, Json, Antwort antwort) {
  auto lesen = ungesendete_lesen(app);
  const auto ungesendet = co_await lesen;
  // The drive thread deletes later, once its companion has ended, and reads the notes once more.
  const bool angenommen = app_zustand(app)->zustand->mit([&](Zustand& z) {
    if (!nichts_ungesendet(z, ungesendet)) return false;
    z.cache_leeren = true;
    return true;
  });
  if (!angenommen) co_return antwort.ablehnen(hochladen_laeuft);
  antwort.erfuellen(nullptr);
}

Aufgabe einrichten_aufgabe(shell::App& app, Json argumente, Antwort antwort) {
  auto text = shell::text_argument(argumente, "buchstabe", "einrichten");
  if (!text) co_return antwort.ablehnen(text.error());
  auto autostart = shell::bool_argument(argumente, "autostart", "einrichten");
  if (!autostart) co_return antwort.ablehnen(autostart.error());
  auto buchstabe = buchstabe_aus(*text);
  if (!buchstabe) co_return antwort.ablehnen("Kein Buchstabe.");
  // No exception for the current letter: the one the drive is mounted on counts as taken.
  if (!buchstabe_frei(*buchstabe))
    co_return antwort.ablehnen(
        fmt::format("Laufwerk {}: ist belegt. Bitte einen anderen Buchstaben wählen.", *buchstabe));
  if (!system::winfsp_vorhanden()) {
    auto installation = laufzeit().blockierend(gegenstellen(app).treiber_installieren);
    auto installiert = co_await installation;
    if (!installiert) co_return antwort.ablehnen(installiert.error());
    if (!*installiert) co_return antwort.ablehnen(installiert->error());
  }
  auto a = app_zustand(app);
  const char b = (*buchstabe)[0];
  einstellungen_speichern(a->einstellungen_pfad, b);
  (void)system::autostart_eintragen(*autostart);  // a failed entry does not fail the setup
  a->zustand->mit([&](Zustand& z) {
    z.buchstabe = b;
    z.soll_verbunden = z.anmeldung.has_value();
    z.neu_verbinden = true;
  });
  zustand_senden(app);
  antwort.erfuellen(nullptr);
}

}  // namespace nimbo
