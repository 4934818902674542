// The folder check's reading of the share's WebDAV answer to PROPFIND (Depth 1): the fuzzer's bytes are
// the HTTP answer.

#include "api/dienst.h"
#include "netz_stellvertreter.h"
#include "pruefen.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* daten, std::size_t groesse) {
  fuzz::antwort_setzen(fuzz::als_text(daten, groesse));
  (void)api::ordner_leer_an("https://127.0.0.1:1/tekta/", api::Anmeldung{"max", "t0k3n", "", "", ""});
  fuzz::pruefen(!fuzz::anfragen().empty(), "Anfrage erreichte den Stellvertreter nicht");
  // The credentials go only to the share's own address.
  for (const auto& a : fuzz::anfragen())
    fuzz::pruefen(a.weiterleitungen == 0, "Anfrage folgt Weiterleitungen");
  return 0;
}
