#include <fstream>

#include "lib/start.h"

namespace nimbo {

std::vector<std::string> prozess_argumente() {
  std::ifstream ein("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> liste;
  std::string arg;
  while (std::getline(ein, arg, '\0')) liste.push_back(arg);
  return liste;
}

}  // namespace nimbo
