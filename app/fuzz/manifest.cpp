// The update server's manifest latest.json: the body read as JSON, as a manifest, its version and the
// package chosen for this platform.

#include "lib/update_manifest.h"
#include "pruefen.h"

namespace {

int vorzeichen(std::strong_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* daten, std::size_t groesse) {
  const auto text = fuzz::als_text(daten, groesse);
  const auto json = nimbo::json_lesen(text);
  if (!json) return 0;
  const auto manifest = nimbo::manifest_lesen(*json);
  if (!manifest) return 0;
  (void)nimbo::paket_waehlen(*manifest, {"windows-x86_64-nsis", "windows-x86_64", "linux-x86_64"});
  if (manifest->pub_date) fuzz::pruefen(nimbo::rfc3339_gueltig(*manifest->pub_date), "Datum ohne Prüfung");

  // The version read is the version the text names, and it orders like a version: equal to itself,
  // the other way round against others.
  const auto& v = manifest->version;
  fuzz::pruefen(nimbo::semver_lesen(manifest->version_text) == v,
                "Version liest sich ein zweites Mal anders");
  fuzz::pruefen(v.vergleichen(v) == 0, "Version nicht gleich sich selbst");
  for (const char* andere : {"0.1.2", "0.1.2-rc.1", "0.1.2-rc.1.5", "0.1.2-alpha", "1.0.0+bau.7"}) {
    const auto a = nimbo::semver_lesen(andere);
    fuzz::pruefen(a.has_value(), "feste Version unlesbar");
    fuzz::pruefen(vorzeichen(v.vergleichen(*a)) == -vorzeichen(a->vergleichen(v)), "Ordnung nicht umkehrbar");
  }
  return 0;
}
