// The ZIP reader of the updater with its path rule: whatever the archive says, nothing lands outside the
// folder it is unpacked into, and a rejected archive writes nothing.

#include <filesystem>
#include <string>

#include "lib/update_paket.h"
#include "pruefen.h"

namespace fs = std::filesystem;

namespace {
fs::path sandkasten;  // holds only the target folder "paket" while an archive is unpacked
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sandkasten = fuzz::arbeitsordner();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* daten, std::size_t groesse) {
  const fs::path ziel = sandkasten / "paket";
  fs::create_directory(ziel);
  const auto dateien = nimbo::zip_entpacken(fuzz::als_text(daten, groesse), ziel);

  for (const auto& eintrag : fs::directory_iterator(sandkasten))
    fuzz::pruefen(eintrag.path() == ziel, "Eintrag außerhalb des Zielordners geschrieben");
  std::size_t vorhanden = 0;
  for (const auto& eintrag : fs::recursive_directory_iterator(ziel)) {
    fuzz::pruefen(!eintrag.is_symlink(), "Verknüpfung entpackt");
    ++vorhanden;
  }
  if (dateien) {
    for (const auto& d : *dateien) {
      const auto relativ = d.lexically_normal().lexically_relative(ziel);
      fuzz::pruefen(!relativ.empty() && *relativ.begin() != "..", "Datei außerhalb des Zielordners");
      fuzz::pruefen(fs::is_regular_file(fs::symlink_status(d)), "gemeldete Datei fehlt");
    }
  } else {
    // The path rule rejects the whole archive before anything is written.
    if (dateien.error().find("außerhalb") != std::string::npos)
      fuzz::pruefen(vorhanden == 0, "abgelehntes Archiv hat geschrieben");
  }
  std::error_code ignoriert;
  fs::remove_all(ziel, ignoriert);
  return 0;
}
