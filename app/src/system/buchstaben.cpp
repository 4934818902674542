/*
 * Chooses drive letters: a letter is free when its bit in the drive mask is clear and no
 * remembered network drive uses it, while the letter in use now always counts as free. Free
 * letters are listed from D to Z, and the default takes the first free one of the preference list.
 * The _aus forms get the mask and network letters as arguments instead of reading them, so their
 * results follow from their inputs alone.
 */
#include <algorithm>

#include "system/system.h"

namespace nimbo::system {

namespace {

// ASCII only; other characters are returned unchanged and then rejected by the range checks.
constexpr char gross(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr char vorzugsliste[] = {'Q', 'R', 'S', 'T', 'P', 'N', 'M', 'L', 'K'};

bool verfuegbar(char buchstabe, std::optional<char> aktuell, const std::vector<char>& netz, bool belegt) {
  // The letter in use passes even when the mask marks it occupied, since it may be occupied by
  // this drive itself.
  if (aktuell && *aktuell == buchstabe) return true;
  if (belegt) return false;
  return std::find(netz.begin(), netz.end(), buchstabe) == netz.end();
}

}  // namespace

bool buchstabe_belegt_in(std::uint32_t maske, char buchstabe) {
  const char b = gross(buchstabe);
  if (b < 'A' || b > 'Z') return false;
  // Bit 0 is A. Example: 'd' becomes 'D', bit 3; with mask 0b1000 it is occupied.
  return (maske >> (b - 'A')) & 1u;
}

bool buchstabe_belegt(char buchstabe) {
  const char b = gross(buchstabe);
  if (b < 'A' || b > 'Z') return false;
  return buchstabe_belegt_in(laufwerksmaske(), b);
}

bool buchstabe_verfuegbar(char buchstabe, std::optional<char> aktuell, const std::vector<char>& netz) {
  if (aktuell && *aktuell == buchstabe) return true;  // kept without reading the mask
  return verfuegbar(buchstabe, std::nullopt, netz, buchstabe_belegt(buchstabe));
}

std::vector<char> freie_buchstaben(std::optional<char> aktuell) {
  const auto netz = netzlaufwerk_buchstaben();
  std::vector<char> frei;
  // The mask is read afresh for every letter: a drive may come or go in between.
  for (char b = 'D'; b <= 'Z'; ++b)
    if (buchstabe_verfuegbar(b, aktuell, netz)) frei.push_back(b);
  return frei;
}

std::vector<char> freie_buchstaben_aus(std::uint32_t maske, const std::vector<char>& netz,
                                       std::optional<char> aktuell) {
  std::vector<char> frei;
  for (char b = 'D'; b <= 'Z'; ++b)
    if (verfuegbar(b, aktuell, netz, buchstabe_belegt_in(maske, b))) frei.push_back(b);
  return frei;
}

char standard_buchstabe_aus(const std::vector<char>& frei) {
  for (char b : vorzugsliste)
    if (std::find(frei.begin(), frei.end(), b) != frei.end()) return b;
  // With none of the preferred letters free, the highest free letter; with none free at all, Q,
  // although it is not free then.
  if (!frei.empty()) return frei.back();
  return 'Q';
}

char standard_buchstabe() { return standard_buchstabe_aus(freie_buchstaben()); }

}  // namespace nimbo::system
