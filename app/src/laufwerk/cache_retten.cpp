// Rescue copies of cached files: out of the companion's reach, under their path on the share, beside the
// cache (so that clearing the cache leaves them). A data file is often sparse (a large file only partly
// read): it is moved by a rename where it can be, which needs no space and keeps its holes, and copied
// only range by range where it cannot.

#include <fstream>
#include <vector>

#include "basis/protokoll.h"
#include "laufwerk/intern.h"

namespace laufwerk {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKopierPuffer = 1 << 20;

// A free name under the rescue folder: an earlier rescue of the same path is never overwritten.
std::optional<fs::path> freier_name(const fs::path& rettung, const fs::path& relativ) {
  std::error_code f;
  auto ziel = rettung / relativ;
  fs::create_directories(ziel.parent_path(), f);
  for (int n = 2; fs::exists(fs::symlink_status(ziel, f)); ++n) {
    if (n >= 1000) return std::nullopt;
    ziel = rettung / relativ.parent_path() /
           (pfad_text(relativ.stem()) + " (" + std::to_string(n) + ")" + pfad_text(relativ.extension()));
  }
  return ziel;
}

// Only the allocated ranges are copied; the rest stays a hole of the new file. Where the system cannot
// name the ranges, all of the file is copied.
bool duenn_kopieren(const fs::path& von, const fs::path& nach) {
  std::error_code f;
  const auto groesse = fs::file_size(von, f);
  if (f) return false;
  const auto belegt = belegte_bereiche(von);
  const Bereiche alles{{0, groesse}};
  std::ifstream ein(von, std::ios::binary);
  if (!ein || !duenn_anlegen(nach)) return false;
  fs::resize_file(nach, groesse, f);
  if (f) return false;
  std::fstream aus(nach, std::ios::binary | std::ios::in | std::ios::out);
  std::vector<char> puffer(kKopierPuffer);
  for (const auto& b : belegt ? *belegt : alles) {
    ein.seekg(static_cast<std::streamoff>(b.pos));
    aus.seekp(static_cast<std::streamoff>(b.pos));
    for (std::uint64_t rest = b.groesse; rest > 0 && ein && aus;) {
      const auto stueck = static_cast<std::streamsize>(std::min<std::uint64_t>(rest, puffer.size()));
      ein.read(puffer.data(), stueck);
      if (ein.gcount() != stueck) return false;
      aus.write(puffer.data(), stueck);
      rest -= static_cast<std::uint64_t>(stueck);
    }
    if (!ein || !aus) return false;
  }
  aus.close();
  return !aus.fail();
}

}  // namespace

// Control characters in a cached name would start a log line of their own.
std::string name_fuer_log(const fs::path& pfad) {
  auto text = pfad_text(pfad);
  for (auto& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return text;
}

fs::path rettungs_ordner(const Pfade& pfade) { return pfade.cache_ordner.parent_path() / "gerettet"; }

std::optional<fs::path> heraus_retten(const fs::path& daten, const fs::path& notiz, const fs::path& rettung,
                                      const fs::path& relativ, const std::string& grund) {
  auto log = protokoll::ziel(protokoll::laufwerk);
  const auto ziel = freier_name(rettung, relativ);
  if (!ziel) {
    log->warn("[laufwerk] Cache: {} nicht gerettet ({})", name_fuer_log(relativ), grund);
    return std::nullopt;
  }
  std::error_code f;
  fs::rename(daten, *ziel, f);
  if (f) {
    // Another file system (or a refused rename): a copy first, and the original goes only once it exists.
    if (!duenn_kopieren(daten, *ziel)) {
      fs::remove(*ziel, f);
      log->warn("[laufwerk] Cache: {} nicht gerettet ({})", name_fuer_log(relativ), grund);
      return std::nullopt;
    }
    fs::remove(daten, f);
  }
  // Without its data file the companion drops the note; removed here all the same, so that nothing is
  // left that names the file.
  fs::remove(notiz, f);
  log->warn("[laufwerk] Cache: {} gerettet nach {} ({})", name_fuer_log(relativ), name_fuer_log(*ziel),
            grund);
  return ziel;
}

}  // namespace laufwerk
