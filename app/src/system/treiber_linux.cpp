// The file-system driver on Linux is FUSE: present when the device and fusermount3 are there; it comes
// from the system's packages, never from a download of ours.

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "system/system.h"

namespace nimbo::system {

namespace {

bool im_suchpfad(const std::string& programm) {
  const char* suchpfad = std::getenv("PATH");
  if (!suchpfad) return false;
  std::istringstream ordner(suchpfad);
  std::string eintrag;
  while (std::getline(ordner, eintrag, ':')) {
    if (eintrag.empty()) continue;
    const auto pfad = std::filesystem::path(eintrag) / programm;
    std::error_code fehler;
    if (std::filesystem::is_regular_file(pfad, fehler) && ::access(pfad.c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

bool winfsp_vorhanden() {
  std::error_code fehler;
  return std::filesystem::exists("/dev/fuse", fehler) && im_suchpfad("fusermount3");
}

tl::expected<void, std::string> winfsp_installieren_von(const std::string&, const std::string&,
                                                        const std::filesystem::path&) {
  // Nothing to download: the Windows package could not be installed here anyway.
  return tl::unexpected(std::string(
      "Der Dateisystem-Treiber FUSE muss über die Pakete des Systems installiert werden (Paket fuse3)."));
}

}  // namespace nimbo::system
