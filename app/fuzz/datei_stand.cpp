// The cache check's question to the share about one file (PROPFIND, Depth 0): the fuzzer's bytes are the
// HTTP answer.

#include "api/dienst.h"
#include "netz_stellvertreter.h"
#include "pruefen.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* daten, std::size_t groesse) {
  fuzz::antwort_setzen(fuzz::als_text(daten, groesse));
  const auto stand =
      api::datei_stand_an("https://127.0.0.1:1/tekta/a%20b.bin", api::Anmeldung{"max", "t0k3n", "", "", ""},
                          std::chrono::seconds(20));
  fuzz::pruefen(fuzz::anfragen().size() == 1, "nicht genau eine Anfrage");
  const auto& a = fuzz::anfragen().front();
  fuzz::pruefen(a.weiterleitungen == 0, "Anfrage folgt Weiterleitungen");
  fuzz::pruefen(a.zeitlimit && *a.zeitlimit <= std::chrono::seconds(20), "Anfrage ohne Zeitlimit");
  // Only a 404 says the share lacks the file: anything unclear must never read as absent.
  if (stand.art == api::DateiStand::Art::fehlt)
    fuzz::pruefen(fuzz::als_text(daten, groesse).find(" 404") != std::string_view::npos, "fehlt ohne 404");
  if (stand.geaendert) fuzz::pruefen(*stand.geaendert >= -62135596800, "Datum vor dem Jahr 1");
  return 0;
}
