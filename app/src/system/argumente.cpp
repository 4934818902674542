#include "system/system.h"

namespace nimbo::system {

std::string windows_argument(std::string_view text) {
  if (!text.empty() && text.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(text);
  // Backslashes count only before a quote: there (and before the closing quote) they are doubled.
  std::string ergebnis = "\"";
  std::size_t schraegstriche = 0;
  for (char c : text) {
    if (c == '\\') {
      ++schraegstriche;
      continue;
    }
    if (c == '"') {
      ergebnis.append(schraegstriche * 2 + 1, '\\');
    } else {
      ergebnis.append(schraegstriche, '\\');
    }
    schraegstriche = 0;
    ergebnis.push_back(c);
  }
  ergebnis.append(schraegstriche * 2, '\\');
  ergebnis.push_back('"');
  return ergebnis;
}

}  // namespace nimbo::system
