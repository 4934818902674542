// Drive letters on Linux: letter X is the folder "X:" below <local data>/laufwerke; it is occupied while
// that folder is a mount point.

#include <fstream>
#include <set>
#include <sstream>

#include "system/ordner_linux.h"
#include "system/system.h"

namespace nimbo::system {

namespace {

// mountinfo writes blank, tab, newline and backslash in paths as \ooo.
std::string entschluesseln(const std::string& feld) {
  std::string text;
  for (std::size_t i = 0; i < feld.size(); ++i) {
    if (feld[i] == '\\' && i + 3 < feld.size()) {
      const auto oktal = feld.substr(i + 1, 3);
      if (oktal.find_first_not_of("01234567") == std::string::npos) {
        text.push_back(static_cast<char>(std::stoi(oktal, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    text.push_back(feld[i]);
  }
  return text;
}

std::set<std::string> einhaengepunkte() {
  std::set<std::string> punkte;
  std::ifstream ein("/proc/self/mountinfo");
  std::string zeile;
  while (std::getline(ein, zeile)) {
    std::istringstream felder(zeile);
    std::string feld;
    for (int i = 0; i < 5 && felder >> feld; ++i) {
      if (i == 4) punkte.insert(entschluesseln(feld));
    }
  }
  return punkte;
}

}  // namespace

std::filesystem::path einhaengepunkt(char buchstabe) {
  return intern::lokale_daten() / "laufwerke" / (std::string(1, buchstabe) + ":");
}

std::uint32_t laufwerksmaske() {
  const auto punkte = einhaengepunkte();
  std::uint32_t maske = 0;
  for (char b = 'A'; b <= 'Z'; ++b) {
    std::error_code fehler;
    // The kernel lists the resolved path; a folder below a symbolic link must be compared resolved.
    const auto ordner = std::filesystem::weakly_canonical(einhaengepunkt(b), fehler);
    if (!fehler && punkte.count(ordner.string())) maske |= 1u << (b - 'A');
  }
  return maske;
}

std::vector<char> netzlaufwerk_buchstaben() { return {}; }

}  // namespace nimbo::system
