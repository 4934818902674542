#include "netz/netz.h"

#include <algorithm>
#include <cctype>

namespace netz {

namespace {
bool gleich_ohne_fall(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

std::optional<std::string> Antwort::kopfzeile(const std::string& name) const {
  for (const auto& [n, wert] : kopfzeilen)
    if (gleich_ohne_fall(n, name)) return wert;
  return std::nullopt;
}

}  // namespace netz
