// The unsent work in the cache, as the companion's notes on disk record it: its counter knows only the
// uploads it has queued, nothing while a file is still open for writing, and nothing at all while no
// companion runs. Counted before "Cache leeren" and the sign-out, and once more before the cache is
// deleted.

#include <fmt/format.h>

#include "basis/protokoll.h"
#include "laufwerk/intern.h"
#include "laufwerk/laufwerk.h"

namespace laufwerk {

namespace fs = std::filesystem;

namespace {

// A missing entry is no error; anything else the walk cannot read is.
bool fehlt(const fs::file_status& status) { return status.type() == fs::file_type::not_found; }

// The note of the data file, its path's parts below vfsMeta not links: the companion writes its notes
// only inside the cache, so what a link leads to is no note of its (and is not read).
bool notiz_ungesendet(const fs::path& meta, const fs::path& remote, const fs::path& relativ) {
  auto notiz = meta;
  for (const auto& teil : remote / relativ) {
    notiz /= teil;
    std::error_code f;
    const auto status = fs::symlink_status(notiz, f);
    if (fs::is_symlink(status) || fehlt(status)) return true;
  }
  return ungesendet(notiz);
}

// The unsent data files below one remote's folder; none when a part of it cannot be read.
std::optional<std::uint64_t> im_ordner(const fs::path& cache, const fs::path& remote) {
  std::uint64_t anzahl = 0;
  std::error_code f;
  // Links are not followed (the default): they lead out of the cache and hold none of its data.
  fs::recursive_directory_iterator it(cache / "vfs" / remote, f), ende;
  for (; !f && it != ende; it.increment(f)) {
    std::error_code g;
    const auto status = it->symlink_status(g);
    if (g && !fehlt(status)) return std::nullopt;
    if (!fs::is_regular_file(status)) continue;  // gone meanwhile, a link, a folder
    if (notiz_ungesendet(cache / "vfsMeta", remote, it->path().lexically_relative(cache / "vfs" / remote)))
      ++anzahl;
  }
  if (f) return std::nullopt;
  return anzahl;
}

}  // namespace

std::optional<std::uint64_t> ungesendete_dateien(const fs::path& cache_ordner) {
  try {
    const auto vfs = cache_ordner / "vfs";
    std::error_code f;
    const auto status = fs::status(vfs, f);
    if (fehlt(status)) return 0;
    if (f) return std::nullopt;
    std::uint64_t anzahl = 0;
    for (fs::directory_iterator it(vfs, f), ende; !f && it != ende; it.increment(f)) {
      std::error_code g;
      const auto art = it->symlink_status(g);
      if (g && !fehlt(art)) return std::nullopt;
      if (!fs::is_directory(art) || pfad_text(it->path().filename()).rfind("nimbodrive", 0) != 0) continue;
      const auto dort = im_ordner(cache_ordner, it->path().filename());
      if (!dort) return std::nullopt;
      anzahl += *dort;
    }
    if (f) return std::nullopt;
    return anzahl;
  } catch (const std::exception&) {
    // Out of memory, a name that does not convert: what cannot be read may hold unsent work.
    return std::nullopt;
  }
}

std::string ungesendete_text(std::uint64_t anzahl) {
  return anzahl == 1 ? "1 ungesendete Datei" : fmt::format("{} ungesendete Dateien", anzahl);
}

bool cache_leeren(const Pfade& pfade) {
  auto log = protokoll::ziel(protokoll::laufwerk);
  // The companion has ended: nothing writes to the cache any more, and these notes are its last word.
  const auto ungesendet = ungesendete_dateien(pfade.cache_ordner);
  if (!ungesendet) {
    log->warn("[laufwerk] Zwischenspeicher nicht geleert: seine Notizen sind nicht ganz lesbar");
    return false;
  }
  if (*ungesendet > 0) {
    log->warn("[laufwerk] Zwischenspeicher nicht geleert: {}", ungesendete_text(*ungesendet));
    return false;
  }
  std::error_code f;
  fs::remove_all(pfade.cache_ordner, f);
  if (f) {
    log->warn("[laufwerk] Zwischenspeicher nicht ganz geleert: {}", f.message());
    return false;
  }
  log->info("[laufwerk] Zwischenspeicher geleert");
  return true;
}

}  // namespace laufwerk
