// The record of which cache folder belongs to which account: the fuzzer's bytes are the record file.

#include "laufwerk/intern.h"
#include "pruefen.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* daten, std::size_t groesse) {
  const auto zuordnung = laufwerk::zuordnung_lesen(fuzz::als_text(daten, groesse));
  if (!zuordnung) return 0;
  // What the start writes back reads as the same record: no account, and never the lock, gets lost.
  const auto wieder = laufwerk::zuordnung_lesen(laufwerk::zuordnung_text(*zuordnung));
  fuzz::pruefen(wieder.has_value(), "geschriebene Zuordnung nicht lesbar");
  fuzz::pruefen(*wieder == *zuordnung, "geschriebene Zuordnung weicht ab");
  return 0;
}
