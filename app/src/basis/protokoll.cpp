/*
 * Turns any text into one log line that cannot start a new line or hide what follows. entschaerfen
 * walks the bytes and decodes one UTF-8 sequence at a time with utf8_zeichen. It writes control
 * characters through sichtbar, writes bytes that are no UTF-8 as \xNN, and copies everything else.
 * It stops before zeile_grenze would be passed and adds a note of how many input bytes were left
 * out.
 */
#include "basis/protokoll.h"

#include <fmt/format.h>

namespace protokoll {

namespace {

// The length of the well-formed UTF-8 sequence at the start and its code point; 0 for none.
std::size_t utf8_zeichen(std::string_view t, char32_t& zeichen) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
  const unsigned char c = b(0);
  std::size_t laenge = 0;
  char32_t wert = 0;
  if (c < 0x80) {
    zeichen = c;
    return 1;
  }
  if (c >= 0xc2 && c <= 0xdf) {
    laenge = 2;
    wert = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    laenge = 3;
    wert = c & 0x0f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    laenge = 4;
    wert = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off at the end of the text counts as none, so its lead byte is written as \xNN.
  if (t.size() < laenge) return 0;
  for (std::size_t i = 1; i < laenge; ++i) {
    if ((b(i) & 0xc0) != 0x80) return 0;
    wert = (wert << 6) | (b(i) & 0x3f);
  }
  // The smallest code point each length may carry: E0 80 80 decodes to 0, below 0x800, so that
  // overlong form is rejected like a surrogate or anything above U+10FFFF.
  const char32_t kleinster[] = {0, 0, 0x80, 0x800, 0x10000};
  if (wert < kleinster[laenge] || wert > 0x10ffff || (wert >= 0xd800 && wert <= 0xdfff)) return 0;
  zeichen = wert;
  return laenge;
}

bool steuernd(char32_t z) {
  return z < 0x20 || (z >= 0x7f && z <= 0x9f) || z == 0x2028 || z == 0x2029 || (z >= 0x202a && z <= 0x202e) ||
         (z >= 0x2066 && z <= 0x2069);
}

std::string sichtbar(char32_t z) {
  switch (z) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return z < 0x80 ? fmt::format("\\x{:02x}", static_cast<unsigned>(z))
                      : fmt::format("\\u{:04x}", static_cast<unsigned>(z));
  }
}

}  // namespace

std::string entschaerfen(std::string_view text) {
  std::string aus;
  aus.reserve(std::min(text.size(), zeile_grenze));
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t zeichen = 0;
    const std::size_t laenge = utf8_zeichen(text.substr(i), zeichen);
    std::string_view stueck;
    std::string ersatz;
    if (laenge == 0) {
      ersatz = fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
    } else if (steuernd(zeichen)) {
      ersatz = sichtbar(zeichen);
    } else {
      stueck = text.substr(i, laenge);
    }
    const std::size_t groesse = ersatz.empty() ? stueck.size() : ersatz.size();
    // A replacement that does not fit ends the loop whole, so no escape is ever cut in half.
    if (aus.size() + groesse > zeile_grenze) break;
    if (ersatz.empty())
      aus.append(stueck);
    else
      aus.append(ersatz);
    // An invalid byte moves on by one, so the bytes after it are decoded afresh.
    i += laenge == 0 ? 1 : laenge;
  }
  // The count is of input bytes not yet consumed, not of output bytes.
  if (i < text.size()) aus += fmt::format(" … ({} Bytes gekürzt)", text.size() - i);
  return aus;
}

}  // namespace protokoll
