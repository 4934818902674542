/*
 * Converts between UTF-8 text and the UTF-16 little-endian bytes that the Credential Manager keeps
 * as a secret. It also checks a text against the store's size limit and turns Windows error codes
 * into descriptions. utf16le decodes UTF-8 byte by byte, replaces each malformed sequence with
 * U+FFFD and writes every code unit through einheit_anhaengen. aus_utf16le reads the bytes in
 * pairs, joins surrogate pairs and re-encodes them with code_anhaengen, refusing any input it
 * cannot decode exactly. zu_lang measures a text by its UTF-16 encoding, so both platforms check
 * the same number of bytes.
 */
#include "api/anmeldespeicher.h"

#include <fmt/format.h>

namespace api::speicher {

namespace {

// Encodes one code point as 1 to 4 UTF-8 bytes; for example, U+00E9 gives 0xC0|0x03 = 0xC3, then
// 0x80|0x29 = 0xA9.
void code_anhaengen(std::string& aus, char32_t c) {
  if (c < 0x80) {
    aus += static_cast<char>(c);
  } else if (c < 0x800) {
    aus += static_cast<char>(0xC0 | (c >> 6));
    aus += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    aus += static_cast<char>(0xE0 | (c >> 12));
    aus += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    aus += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    aus += static_cast<char>(0xF0 | (c >> 18));
    aus += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    aus += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    aus += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Low byte first, so 0x00E9 becomes the bytes 0xE9, 0x00.
void einheit_anhaengen(std::string& aus, char16_t e) {
  aus += static_cast<char>(e & 0xFF);
  aus += static_cast<char>(e >> 8);
}

}  // namespace

std::string utf16le(std::string_view utf8) {
  std::string aus;
  // At most two output bytes per input byte: one UTF-8 byte gives a 2-byte unit and four give a
  // 4-byte pair, so the buffer never grows.
  aus.reserve(utf8.size() * 2);
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // Stays U+FFFD for a lead byte that starts no sequence, such as a stray continuation byte or
    // 0xF8 and above.
    char32_t c = 0xFFFD;
    std::size_t laenge = 1;
    char32_t minimum = 0;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      laenge = 2, c = b & 0x1F, minimum = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      laenge = 3, c = b & 0x0F, minimum = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      laenge = 4, c = b & 0x07, minimum = 0x10000;
    } else {
      laenge = 0;
    }
    // A sequence cut short by the end of the input fails here, before any byte past the end is
    // read.
    bool gut = laenge > 0 && i + laenge <= utf8.size();
    for (std::size_t k = 1; gut && k < laenge; ++k) {
      const auto f = static_cast<unsigned char>(utf8[i + k]);
      if ((f & 0xC0) != 0x80) gut = false;
      c = (c << 6) | (f & 0x3F);
    }
    // Rejects overlong forms (0xC0 0xAF decodes to 0x2F, which is below the minimum of 0x80),
    // values above U+10FFFF and encoded surrogates.
    if (laenge > 1 && gut && (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) gut = false;
    // Only the lead byte is consumed on failure, so the bytes after it are decoded afresh: 0xE2
    // 0x41 gives U+FFFD, then 'A'. A length of 0 also becomes 1, so the loop always advances.
    if (!gut && laenge != 1) {
      c = 0xFFFD;
      laenge = 1;
    }
    i += laenge;
    // For example, U+1F600: 0x1F600 - 0x10000 = 0xF600, so the high unit is 0xD800 + 0x3D = 0xD83D
    // and the low unit is 0xDC00 + 0x200 = 0xDE00.
    if (c >= 0x10000) {
      einheit_anhaengen(aus, static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      einheit_anhaengen(aus, static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      einheit_anhaengen(aus, static_cast<char16_t>(c));
    }
  }
  return aus;
}

std::optional<std::string> aus_utf16le(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string aus;
  aus.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t e = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    // A low surrogate is valid only right after a high one, and the branch below consumes that
    // case.
    if (e >= 0xDC00 && e <= 0xDFFF) return std::nullopt;
    if (e >= 0xD800 && e <= 0xDBFF) {
      // The low unit needs bytes i+2 and i+3; if i+3 >= size, they are not both there.
      if (i + 3 >= bytes.size()) return std::nullopt;
      const char32_t z =
          static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
      if (z < 0xDC00 || z > 0xDFFF) return std::nullopt;
      // For example, 0xD83D, 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      e = 0x10000 + ((e - 0xD800) << 10) + (z - 0xDC00);
      // Skips the low unit; the loop step then skips past the high one.
      i += 2;
    }
    code_anhaengen(aus, e);
  }
  return aus;
}

std::optional<std::string> zu_lang(const std::string& text) {
  // The limit counts UTF-16 bytes, so 1,280 ASCII characters fit, or 640 characters outside the
  // BMP at 4 bytes each. An empty text always fits.
  if (utf16le(text).size() <= blob_grenze) return std::nullopt;
  return fmt::format("Attribute '{}' is longer than platform limit of {} chars", "password encoded as UTF-16",
                     blob_grenze);
}

// Also describes failed reads and deletes on Windows; 1168 is the code reported as a missing
// entry.
std::string windows_beschreibung(unsigned long code) {
  switch (code) {
    case 1168:
      return "No matching entry found in secure storage";
    case 1312:
      return "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION";
    case 87:
      return "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER";
    case 1004:
      return "Platform secure storage failure: Windows ERROR_INVALID_FLAGS";
    case 2202:
      return "Platform secure storage failure: Windows ERROR_BAD_USERNAME";
    default:
      // Any other code is reported by its number.
      return fmt::format("Platform secure storage failure: Windows error code {}", code);
  }
}

}  // namespace api::speicher
