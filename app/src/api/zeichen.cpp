/*
 * Decodes UTF-8 one character at a time with lesen, and both checks of the header are built on it.
 * utf8_gueltig walks the whole text and fails at the first sequence lesen rejects. leerraum_weg
 * trims whole decoded characters from both ends and stops at the first byte sequence that does not
 * decode, so invalid bytes at either end stay in place.
 */
#include "api/zeichen.h"

#include <cstdint>
#include <optional>

namespace api::zeichen {

namespace {

struct Zeichen {
  char32_t wert;
  std::size_t laenge;
};

// Decodes the character at the front of the text; none when the bytes there are not strict UTF-8.
std::optional<Zeichen> lesen(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return Zeichen{b0, 1};
  std::size_t laenge;
  char32_t wert;
  char32_t kleinster;
  // The lead byte's high bits give the length, and its low bits start the value. `kleinster` is
  // the smallest value that length may encode, so C0 80 (a two-byte zero) fails as overlong below.
  if ((b0 & 0xE0) == 0xC0) {
    laenge = 2, wert = b0 & 0x1F, kleinster = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    laenge = 3, wert = b0 & 0x0F, kleinster = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    laenge = 4, wert = b0 & 0x07, kleinster = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < laenge) return std::nullopt;
  for (std::size_t i = 1; i < laenge; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    wert = (wert << 6) | (b & 0x3F);
  }
  // Example: ED A0 80 decodes to 0xD800, a surrogate, and F4 90 80 80 decodes to 0x110000; both
  // are rejected here.
  if (wert < kleinster || wert > 0x10FFFF || (wert >= 0xD800 && wert <= 0xDFFF)) return std::nullopt;
  return Zeichen{wert, laenge};
}

// Zero-width characters such as U+200B lie outside the 2000..200A range and are not counted.
bool leerraum(char32_t z) {
  return (z >= 0x09 && z <= 0x0D) || z == 0x20 || z == 0x85 || z == 0xA0 || z == 0x1680 ||
         (z >= 0x2000 && z <= 0x200A) || z == 0x2028 || z == 0x2029 || z == 0x202F || z == 0x205F ||
         z == 0x3000;
}

}  // namespace

bool utf8_gueltig(std::string_view text) {
  while (!text.empty()) {
    auto z = lesen(text);
    if (!z) return false;
    text.remove_prefix(z->laenge);
  }
  return true;
}

std::string_view leerraum_weg(std::string_view text) {
  while (auto z = lesen(text)) {
    if (!leerraum(z->wert)) break;
    text.remove_prefix(z->laenge);
  }
  while (!text.empty()) {
    // Step back to the start of the last character (at most four bytes).
    std::size_t anfang = text.size() - 1;
    // The walk back stops after at most three continuation bytes, so a run of stray 0x80 bytes
    // costs a few bytes per check.
    while (anfang > 0 && text.size() - anfang < 4 &&
           (static_cast<unsigned char>(text[anfang]) & 0xC0) == 0x80)
      --anfang;
    auto z = lesen(text.substr(anfang));
    // The decoded character must end exactly at the text's end; otherwise the last bytes are not
    // one whole character and trimming stops.
    if (!z || z->laenge != text.size() - anfang || !leerraum(z->wert)) break;
    text.remove_suffix(z->laenge);
  }
  return text;
}

}  // namespace api::zeichen
