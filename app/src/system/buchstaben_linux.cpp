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
  // The kernel lists resolved paths. The letters' folder is resolved once and a letter's own folder only
  // when it is a link itself: the drive thread asks every second, and resolving each of the 26 paths
  // component by component cost hundreds of system calls a time.
  std::error_code fehler;
  const auto basis = std::filesystem::weakly_canonical(intern::lokale_daten() / "laufwerke", fehler);
  if (fehler) return 0;
  std::uint32_t maske = 0;
  for (const auto& eintrag : std::filesystem::directory_iterator(basis, fehler)) {
    const auto name = eintrag.path().filename().string();
    if (name.size() != 2 || name[1] != ':' || name[0] < 'A' || name[0] > 'Z') continue;
    std::error_code f;
    const auto ordner =
        eintrag.is_symlink(f) ? std::filesystem::weakly_canonical(eintrag.path(), f) : eintrag.path();
    if (!f && punkte.count(ordner.string())) maske |= 1u << (name[0] - 'A');
  }
  return maske;
}

std::vector<char> netzlaufwerk_buchstaben() { return {}; }

}  // namespace nimbo::system
