// The cache check's reading of the companion's note on a cached file: the fuzzer's bytes are the note.

#include <cstdint>

#include "laufwerk/intern.h"
#include "pruefen.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* daten, std::size_t groesse) {
  const auto notiz = laufwerk::notiz_lesen(fuzz::als_text(daten, groesse));
  if (!notiz) return 0;
  // What the check writes back, the companion (and the check) reads as the same note.
  const auto wieder = laufwerk::notiz_lesen(laufwerk::notiz_text(*notiz));
  fuzz::pruefen(wieder.has_value(), "geschriebene Notiz nicht lesbar");
  fuzz::pruefen(wieder->groesse == notiz->groesse && wieder->dirty == notiz->dirty &&
                    wieder->bereiche == notiz->bereiche,
                "geschriebene Notiz weicht ab");
  // Merged ranges are sorted, disjoint and cover what they came from.
  const auto vereint = laufwerk::vereinigen(notiz->bereiche);
  for (std::size_t i = 1; i < vereint.size(); ++i)
    fuzz::pruefen(vereint[i - 1].pos + vereint[i - 1].groesse < vereint[i].pos, "Bereiche nicht getrennt");
  fuzz::pruefen(laufwerk::enthalten(vereint, notiz->bereiche), "vereinigte Bereiche decken nicht ab");
  // What a note lacks below its size and what it holds are apart and together make up the size.
  const auto fehlend = laufwerk::fehlende(notiz->bereiche, notiz->groesse);
  fuzz::pruefen(laufwerk::schnitt(fehlend, vereint).empty(), "fehlende Bereiche liegen in vorhandenen");
  for (const auto& b : fehlend)
    fuzz::pruefen(b.groesse > 0 && b.pos + b.groesse <= notiz->groesse, "Lücke außerhalb");
  // The fingerprint comes from outside too: read, never trusted.
  if (const auto groesse = laufwerk::fingerprint_groesse(notiz->fingerprint))
    fuzz::pruefen(*groesse <= static_cast<std::uint64_t>(INT64_MAX), "Fingerabdruck zu groß");
  return 0;
}
