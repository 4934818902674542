// The login record as the credential store returns it, and its round trip: a record the reader accepts,
// written by the writer, reads back as the same record.

#include "api/anmeldung.h"

#include "pruefen.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* daten, std::size_t groesse) {
  const auto anmeldung = api::anmeldung_aus_json(fuzz::als_text(daten, groesse));
  if (!anmeldung) return 0;
  const auto text = api::anmeldung_json(*anmeldung);
  const auto wieder = api::anmeldung_aus_json(text);
  fuzz::pruefen(wieder.has_value(), "geschriebener Datensatz wird nicht gelesen");
  fuzz::pruefen(*wieder == *anmeldung, "geschriebener Datensatz liest sich anders");
  // The writer is stable: writing the record read back gives the same text.
  fuzz::pruefen(api::anmeldung_json(*wieder) == text, "Schreiber nicht stabil");
  return 0;
}
