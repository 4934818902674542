#include "basis/befehlszeile.h"

namespace basis {

std::string windows_argument(std::string_view text, std::string_view auch_bei) {
  const bool bar = !text.empty() && text.find_first_of(" \t\n\v\"") == std::string_view::npos &&
                   (auch_bei.empty() || text.find_first_of(auch_bei) == std::string_view::npos);
  if (bar) return std::string(text);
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

}  // namespace basis
