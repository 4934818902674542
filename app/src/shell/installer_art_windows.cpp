#include <cstring>

#include "shell/win_app_windows.h"

// The installer kind as a fixed text in the executable's read-only data; the packaging step may
// rewrite the name after the prefix in place (the array keeps room for it).
extern "C" __attribute__((used)) const volatile char nimbo_installer_art_marke[64] =
    "__NIMBO_INSTALLER_KIND:nsis";

namespace shell::win {

std::string installer_art() {
  constexpr std::string_view praefix = "__NIMBO_INSTALLER_KIND:";
  // Read through volatile so the compiler cannot fold in the text it was built with.
  std::string text;
  for (std::size_t i = 0; i < sizeof(nimbo_installer_art_marke) && nimbo_installer_art_marke[i] != '\0';
       ++i) {
    text.push_back(nimbo_installer_art_marke[i]);
  }
  if (text.compare(0, praefix.size(), praefix) != 0) return {};
  return text.substr(praefix.size());
}

}  // namespace shell::win
