#pragma once
// The XDG folders of the Linux build.

#include <filesystem>

#include "basis/ordner_linux.h"

namespace nimbo::system::intern {

// An XDG base folder, resolved as the shell resolves it (so the mount folders and the data folder never
// part). Without any home folder the shell does not start at all; "/" only keeps this total.
inline std::filesystem::path xdg_ordner(const char* variable, const char* ersatz) {
  return basis::xdg_ordner(variable, ersatz).value_or(std::filesystem::path("/") / ersatz);
}

inline std::filesystem::path daten_basis() { return xdg_ordner("XDG_DATA_HOME", ".local/share"); }
inline std::filesystem::path konfig_basis() { return xdg_ordner("XDG_CONFIG_HOME", ".config"); }
inline std::filesystem::path lokale_daten() { return daten_basis() / "de.nbm.drive"; }
inline std::filesystem::path autostart_ordner() { return konfig_basis() / "autostart"; }

}  // namespace nimbo::system::intern
