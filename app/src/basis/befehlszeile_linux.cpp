/*
 * Splits a cmdline file at each NUL into arguments; a file that cannot be opened yields an empty
 * list.
 */
#include "basis/befehlszeile_linux.h"

#include <fstream>

namespace basis {

std::vector<std::string> befehlszeile(const std::filesystem::path& datei) {
  std::ifstream ein(datei, std::ios::binary);
  std::vector<std::string> liste;
  std::string arg;
  while (std::getline(ein, arg, '\0')) liste.push_back(arg);
  return liste;
}

}  // namespace basis
