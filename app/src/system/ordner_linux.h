#pragma once
// The XDG folders of the Linux build.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace nimbo::system::intern {

// An XDG variable when set to an absolute path, else $HOME joined with the fallback.
inline std::filesystem::path xdg_ordner(const char* variable, const char* ersatz) {
  if (const char* wert = std::getenv(variable); wert && *wert == '/') return wert;
  const char* heim = std::getenv("HOME");
  return std::filesystem::path(heim && *heim ? heim : "/") / ersatz;
}

inline std::filesystem::path daten_basis() { return xdg_ordner("XDG_DATA_HOME", ".local/share"); }
inline std::filesystem::path konfig_basis() { return xdg_ordner("XDG_CONFIG_HOME", ".config"); }
inline std::filesystem::path lokale_daten() { return daten_basis() / "de.nbm.drive"; }
inline std::filesystem::path autostart_ordner() { return konfig_basis() / "autostart"; }

}  // namespace nimbo::system::intern
