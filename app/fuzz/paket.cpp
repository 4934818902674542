// The downloaded update package: its kind recognised by the first bytes, and the package saved as the
// installer to start (a setup program or an MSI package as it is, a ZIP archive unpacked).

#include <filesystem>
#include <string>

#include "lib/update_paket.h"
#include "pruefen.h"

namespace fs = std::filesystem;

namespace {
fs::path temp;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  temp = fuzz::arbeitsordner();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* daten, std::size_t groesse) {
  const auto text = fuzz::als_text(daten, groesse);
  const auto form = nimbo::paketform(text);
  const auto installer = nimbo::paket_speichern(text, temp);
  fuzz::pruefen(form.has_value() || !installer, "Installer aus einem Paket ohne Art");
  std::size_t ordner = 0;
  for (const auto& e : fs::directory_iterator(temp)) {
    (void)e;
    ++ordner;
  }
  if (!installer) {
    // A failed package leaves nothing behind in the temporary folder.
    fuzz::pruefen(ordner == 0, "abgelehntes Paket ließ einen Ordner zurück");
    return 0;
  }
  fuzz::pruefen(ordner == 1, "nicht genau ein frischer Ordner");
  const auto relativ = installer->datei.lexically_normal().lexically_relative(temp);
  fuzz::pruefen(!relativ.empty() && *relativ.begin() != "..", "Installer außerhalb des Temp-Ordners");
  fuzz::pruefen(fs::is_regular_file(fs::symlink_status(installer->datei)), "Installer-Datei fehlt");
  if (*form != nimbo::Paketform::zip) {
    fuzz::pruefen((*form == nimbo::Paketform::setup) == (installer->art == nimbo::PaketArt::setup),
                  "Installer-Art passt nicht zum Paket");
    fuzz::pruefen(fs::file_size(installer->datei) == groesse, "Installer nicht das ganze Paket");
  }
  std::error_code ignoriert;
  for (const auto& e : fs::directory_iterator(temp)) fs::remove_all(e.path(), ignoriert);
  return 0;
}
