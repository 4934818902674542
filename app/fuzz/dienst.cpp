// The device service's answers to its three requests (sign in, device check, sign out): the fuzzer's
// bytes are the HTTP answer each request gets.

#include "api/dienst.h"

#include <variant>

#include "api/anmeldung.h"
#include "api/zeichen.h"
#include "netz_stellvertreter.h"
#include "pruefen.h"

namespace {

const std::string basis = "https://127.0.0.1:1";
const api::Anmeldung geraet{"max", "t0k3n", "Max Müller", "Tekta GmbH", "PC-1"};

void anfrage_pruefen() {
  fuzz::pruefen(!fuzz::anfragen().empty(), "Anfrage erreichte den Stellvertreter nicht");
  for (const auto& a : fuzz::anfragen()) {
    // The body carries the password or the token: never re-sent to a redirect target.
    fuzz::pruefen(a.weiterleitungen == 0, "Anfrage folgt Weiterleitungen");
    fuzz::pruefen(a.url == basis + api::dienst_pfad, "Anfrage an eine andere Adresse");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* daten, std::size_t groesse) {
  const auto roh = fuzz::als_text(daten, groesse);

  fuzz::antwort_setzen(roh);
  const auto ergebnis = api::api_anmelden_an(basis, " max@tekta.de ", "geheim", std::string("Tekta GmbH"));
  anfrage_pruefen();
  if (!ergebnis) {
    fuzz::pruefen(!ergebnis.error().empty(), "leerer Fehlertext");
  } else if (const auto* angemeldet = std::get_if<api::Angemeldet>(&*ergebnis)) {
    // The record goes into the store and the companion's environment: it must come back from the store
    // as it went in, and carry no control character.
    const auto& a = angemeldet->anmeldung;
    for (const auto* feld : {&a.benutzer, &a.token, &a.name, &a.firma, &a.geraet}) {
      fuzz::pruefen(api::zeichen::utf8_gueltig(*feld), "Feld des Datensatzes ist kein UTF-8");
      for (unsigned char c : *feld) fuzz::pruefen(c >= 0x20, "Steuerzeichen im Datensatz");
    }
    fuzz::pruefen(api::anmeldung_aus_json(api::anmeldung_json(a)) == a,
                  "Datensatz übersteht den Speicher nicht");
  }

  fuzz::antwort_setzen(roh);
  (void)api::geraet_pruefen_an(basis, geraet);
  anfrage_pruefen();

  fuzz::antwort_setzen(roh);
  api::api_abmelden_an(basis, geraet);
  anfrage_pruefen();
  return 0;
}
