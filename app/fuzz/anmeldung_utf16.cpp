// The credential blob of the Windows Credential Manager: UTF-16 little-endian bytes read as UTF-8 text
// (portable code; the Windows store hands it the blob as it is).

#include <string>

#include "api/anmeldespeicher.h"
#include "api/zeichen.h"
#include "pruefen.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* daten, std::size_t groesse) {
  const auto bytes = fuzz::als_text(daten, groesse);
  if (const auto text = api::speicher::aus_utf16le(bytes)) {
    // An accepted blob is valid UTF-8 and writes back to exactly its bytes.
    fuzz::pruefen(api::zeichen::utf8_gueltig(*text), "gelesener Text ist kein gültiges UTF-8");
    fuzz::pruefen(api::speicher::utf16le(*text) == bytes, "Blob übersteht den Kreis nicht");
  }
  // The other way: whatever bytes stand as text, the writer makes a blob the reader accepts, and valid
  // UTF-8 comes back unchanged.
  const auto blob = api::speicher::utf16le(bytes);
  const auto zurueck = api::speicher::aus_utf16le(blob);
  fuzz::pruefen(zurueck.has_value(), "geschriebener Blob wird nicht gelesen");
  if (api::zeichen::utf8_gueltig(bytes)) fuzz::pruefen(*zurueck == bytes, "UTF-8 übersteht den Kreis nicht");
  return 0;
}
