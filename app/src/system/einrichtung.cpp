// The older, script-based setup: taking over its cache and removing its folder and shortcut.

#include <fmt/format.h>

#include "basis/protokoll.h"
#include "system/intern.h"
#include "system/system.h"

namespace nimbo::system {

namespace fs = std::filesystem;

namespace {

bool existiert(const fs::path& pfad) {
  std::error_code fehler;
  return fs::exists(pfad, fehler);
}

}  // namespace

bool alte_einrichtung_vorhanden() {
  // Either the old folder or the old shortcut is enough; a place the platform cannot name counts
  // as absent.
  if (auto ordner = alter_ordner(); ordner && existiert(*ordner)) return true;
  if (auto verknuepfung = autostart_verknuepfung(); verknuepfung && existiert(*verknuepfung)) return true;
  return false;
}

void alte_einrichtung_uebernehmen(const fs::path& cache_ordner) {
  auto log = protokoll::ziel(protokoll::system);
  std::error_code ignoriert;
  // Removed first and whatever the outcome of the cache move.
  if (auto verknuepfung = autostart_verknuepfung()) fs::remove(*verknuepfung, ignoriert);

  if (auto ordner = alter_ordner()) {
    const auto alter_cache = *ordner / "cache";
    // An existing new cache is never replaced; the old cache is then dropped with its folder.
    if (existiert(alter_cache) && !existiert(cache_ordner)) {
      if (cache_ordner.has_parent_path()) fs::create_directories(cache_ordner.parent_path(), ignoriert);
      if (auto verschoben = intern::umbenennen(alter_cache, cache_ordner); !verschoben) {
        log->warn("[alt] Zwischenspeicher nicht uebernommen ({}), alter Ordner bleibt", verschoben.error());
        // The old folder stays with its cache, so alte_einrichtung_vorhanden still reports the old
        // setup.
        return;
      }
      log->info("[alt] Zwischenspeicher uebernommen");
    }
    fs::remove_all(*ordner, ignoriert);
  }
  // Also logged when there was nothing to take over.
  log->info("[alt] Einrichtung aus der .cmd entfernt");
}

}  // namespace nimbo::system
