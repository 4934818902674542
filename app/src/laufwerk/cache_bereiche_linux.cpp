// The allocated ranges of a cached file on Linux: SEEK_DATA / SEEK_HOLE. Some file systems (ramfs,
// eCryptfs, NFS before 4.2, FUSE without lseek, vfat) report every byte as data; a probe tells them apart.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "basis/fd_linux.h"
#include "laufwerk/intern.h"

namespace laufwerk {

std::optional<Bereiche> belegte_bereiche(const std::filesystem::path& datei) {
  const basis::Fd fd(::open(datei.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  Bereiche bereiche;
  const off_t ende = st.st_size;
  off_t pos = 0;
  while (pos < ende) {
    const off_t daten = ::lseek(fd.get(), pos, SEEK_DATA);
    if (daten < 0) {
      if (errno == ENXIO) break;  // only a hole up to the end
      return std::nullopt;
    }
    off_t loch = ::lseek(fd.get(), daten, SEEK_HOLE);
    if (loch < 0) return std::nullopt;
    if (loch > ende) loch = ende;
    if (loch <= daten) return std::nullopt;
    bereiche.push_back({static_cast<std::uint64_t>(daten), static_cast<std::uint64_t>(loch - daten)});
    pos = loch;
  }
  return bereiche;
}

}  // namespace laufwerk

namespace laufwerk {

bool loecher_erkennbar(const std::filesystem::path& ordner) {
  const auto probe = ordner / ".nimbo-loch";
  ::unlink(probe.c_str());
  const basis::Fd fd(::open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return false;
  const bool ja =
      ::ftruncate(fd.get(), 1 << 20) == 0 && ::lseek(fd.get(), 0, SEEK_DATA) < 0 && errno == ENXIO;
  ::unlink(probe.c_str());
  return ja;
}

std::optional<DateiInfo> datei_info(const std::filesystem::path& datei) {
  struct stat st {};
  if (::lstat(datei.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return DateiInfo{static_cast<std::uint64_t>(st.st_size)};
}

bool duenn_anlegen(const std::filesystem::path& datei) {
  const basis::Fd fd(::open(datei.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  return fd.get() >= 0;
}

}  // namespace laufwerk
