#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include "lib/start.h"

namespace nimbo {

std::vector<std::string> prozess_argumente() {
  std::vector<std::string> liste;
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!argv) return liste;
  for (int i = 0; i < n; ++i) {
    int laenge = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string s(std::size_t(laenge > 0 ? laenge - 1 : 0), '\0');
    if (laenge > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, s.data(), laenge, nullptr, nullptr);
    liste.push_back(std::move(s));
  }
  LocalFree(argv);
  return liste;
}

}  // namespace nimbo
