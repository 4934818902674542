#include "basis/befehlszeile_linux.h"
#include "lib/start.h"
#include "system/system.h"

namespace nimbo {

std::vector<std::string> prozess_argumente() { return basis::befehlszeile(); }

tl::expected<std::filesystem::path, std::string> programm_pfad() {
  std::error_code fehler;
  auto pfad = std::filesystem::read_symlink("/proc/self/exe", fehler);
  if (fehler) return tl::unexpected(system::fehlertext(fehler));
  return pfad;
}

std::filesystem::path rclone_neben(const std::filesystem::path& programm) {
  return programm.has_parent_path() ? programm.parent_path() / "rclone" : std::filesystem::path("rclone");
}

std::string laufwerk_ziel(char buchstabe) { return system::einhaengepunkt(buchstabe).string(); }

// The indicator opens the menu on a left click and reports only the middle one.
shell::TrayEreignis::Taste fenster_taste() { return shell::TrayEreignis::Taste::mitte; }

}  // namespace nimbo
