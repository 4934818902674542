// The allocated ranges of a cached file on Windows: FSCTL_QUERY_ALLOCATED_RANGES. Where the file system
// does not answer it (FAT, some network drives, Wine) there is no answer at all: the check then takes
// nothing as present rather than the whole file, so that no hole is ever sent as zeros.

#include <windows.h>
#include <winioctl.h>

#include <array>

#include "basis/griff_windows.h"
#include "laufwerk/intern.h"

namespace laufwerk {

std::optional<Bereiche> belegte_bereiche(const std::filesystem::path& datei) {
  // A reparse point is opened itself, never followed out of the cache.
  const basis::Griff griff(CreateFileW(datei.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!griff.get()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(griff.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
    return std::nullopt;
  // A file without the sparse attribute reports all of itself as allocated, holes included.
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE)) return std::nullopt;
  LARGE_INTEGER groesse{};
  if (!GetFileSizeEx(griff.get(), &groesse)) return std::nullopt;

  Bereiche bereiche;
  FILE_ALLOCATED_RANGE_BUFFER frage{};
  frage.FileOffset.QuadPart = 0;
  frage.Length.QuadPart = groesse.QuadPart;
  std::array<FILE_ALLOCATED_RANGE_BUFFER, 64> antwort{};
  while (frage.Length.QuadPart > 0) {
    DWORD gelesen = 0;
    const BOOL ok = DeviceIoControl(griff.get(), FSCTL_QUERY_ALLOCATED_RANGES, &frage, sizeof frage,
                                    antwort.data(), static_cast<DWORD>(sizeof antwort), &gelesen, nullptr);
    const bool mehr = !ok && GetLastError() == ERROR_MORE_DATA;
    if (!ok && !mehr) return std::nullopt;
    const auto anzahl = gelesen / sizeof(FILE_ALLOCATED_RANGE_BUFFER);
    if (mehr && anzahl == 0) return std::nullopt;
    for (std::size_t i = 0; i < anzahl; ++i) {
      if (antwort[i].FileOffset.QuadPart < 0 || antwort[i].Length.QuadPart <= 0) return std::nullopt;
      bereiche.push_back({static_cast<std::uint64_t>(antwort[i].FileOffset.QuadPart),
                          static_cast<std::uint64_t>(antwort[i].Length.QuadPart)});
    }
    if (!mehr) break;
    const auto ende = antwort[anzahl - 1].FileOffset.QuadPart + antwort[anzahl - 1].Length.QuadPart;
    if (ende <= frage.FileOffset.QuadPart) return std::nullopt;
    frage.Length.QuadPart -= ende - frage.FileOffset.QuadPart;
    frage.FileOffset.QuadPart = ende;
  }
  return bereiche;
}

}  // namespace laufwerk

namespace laufwerk {

// Each file says it itself: one without the sparse attribute has no known ranges.
bool loecher_erkennbar(const std::filesystem::path&) { return true; }

std::optional<DateiInfo> datei_info(const std::filesystem::path& datei) {
  WIN32_FILE_ATTRIBUTE_DATA daten{};
  if (!GetFileAttributesExW(datei.c_str(), GetFileExInfoStandard, &daten) ||
      (daten.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
    return std::nullopt;
  return DateiInfo{(static_cast<std::uint64_t>(daten.nFileSizeHigh) << 32) | daten.nFileSizeLow};
}

bool duenn_anlegen(const std::filesystem::path& datei) {
  const basis::Griff griff(CreateFileW(datei.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!griff.get()) return false;
  DWORD zurueck = 0;
  // Without the attribute (FAT) the copy is a whole one: slower, never wrong.
  DeviceIoControl(griff.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &zurueck, nullptr);
  return true;
}

}  // namespace laufwerk
