// The companion's "vfs/stats" answer on its remote-control interface: the fuzzer's bytes are the HTTP
// answer; the drive thread's counter reading takes what rc_aufruf makes of it.

#include <algorithm>

#include "laufwerk/intern.h"
#include "netz_stellvertreter.h"
#include "pruefen.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* daten, std::size_t groesse) {
  fuzz::antwort_setzen(fuzz::als_text(daten, groesse));
  laufwerk::RcloneProzess prozess;
  prozess.rc_port = 53682;
  prozess.rc_passwort = "rc-geheim";
  const auto antwort = laufwerk::rc_aufruf(prozess, "vfs/stats");
  fuzz::pruefen(!fuzz::anfragen().empty(), "Anfrage erreichte den Stellvertreter nicht");
  for (const auto& a : fuzz::anfragen())
    fuzz::pruefen(a.url.rfind("http://127.0.0.1:", 0) == 0, "Fernsteuerung nicht auf 127.0.0.1");
  if (!antwort) return 0;

  laufwerk::Anzeige anzeige;
  anzeige.uploads = 7;
  anzeige.cache_bytes = 4096;
  laufwerk::zaehler_lesen(*antwort, anzeige);
  // The sum saturates: it is never below either of its counted parts.
  if (antwort->is_object() && antwort->contains("diskCache") && (*antwort)["diskCache"].is_object()) {
    const auto& cache = (*antwort)["diskCache"];
    for (const char* feld : {"uploadsInProgress", "uploadsQueued"})
      if (cache.contains(feld) && cache[feld].is_number_unsigned())
        fuzz::pruefen(anzeige.uploads >= cache[feld].get<std::uint64_t>(), "Summe der Uploads zu klein");
  } else {
    fuzz::pruefen(anzeige.uploads == 0, "Uploads ohne diskCache");
  }
  return 0;
}
