// The Run value of the autostart entry and the older setup's places in the user's profile.

#include "system/intern.h"
#include "system/system.h"
#include "system/windows_hilfen.h"

namespace nimbo::system {

namespace fs = std::filesystem;

namespace {

constexpr const wchar_t* run_schluessel = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* wert_name = L"Nimbo Drive";

bool text_typ(DWORD typ) { return typ == REG_SZ || typ == REG_EXPAND_SZ || typ == REG_MULTI_SZ; }

}  // namespace

bool autostart_aktiv() {
  intern::Schluessel run;
  if (run.oeffnen(HKEY_CURRENT_USER, run_schluessel, KEY_READ) != ERROR_SUCCESS) return false;
  DWORD typ = 0;
  if (RegQueryValueExW(run.get(), wert_name, nullptr, &typ, nullptr, nullptr) != ERROR_SUCCESS) return false;
  return text_typ(typ);
}

namespace {

tl::expected<fs::path, std::string> eigenes_programm() {
  std::wstring pfad(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, pfad.data(), static_cast<DWORD>(pfad.size()));
    if (n == 0) return tl::unexpected(fehlertext_os(GetLastError()));
    if (n < pfad.size()) {
      pfad.resize(n);
      return fs::path(pfad);
    }
    pfad.resize(pfad.size() * 2);
  }
}

// `programm` is asked only after the key has opened, so a key that cannot be opened is what is reported.
tl::expected<void, std::string> eintragen(bool an, const fs::path* programm) {
  // Opened, never created: the key belongs to Windows.
  intern::Schluessel run;
  if (const LSTATUS code = run.oeffnen(HKEY_CURRENT_USER, run_schluessel, KEY_SET_VALUE);
      code != ERROR_SUCCESS)
    return tl::unexpected(fehlertext_os(static_cast<unsigned long>(code)));
  if (!an) {
    RegDeleteValueW(run.get(), wert_name);  // a missing value or a failure is ignored
    return {};
  }
  fs::path pfad;
  if (programm) {
    pfad = *programm;
  } else {
    auto eigenes = eigenes_programm();
    if (!eigenes) return tl::unexpected(eigenes.error());
    pfad = std::move(*eigenes);
  }
  const std::wstring daten = L"\"" + pfad.wstring() + L"\" --minimized";
  const auto bytes = static_cast<DWORD>((daten.size() + 1) * sizeof(wchar_t));
  if (const LSTATUS code = RegSetValueExW(run.get(), wert_name, 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(daten.c_str()), bytes);
      code != ERROR_SUCCESS)
    return tl::unexpected(fehlertext_os(static_cast<unsigned long>(code)));
  return {};
}

}  // namespace

tl::expected<void, std::string> autostart_eintragen(bool an) { return eintragen(an, nullptr); }

tl::expected<void, std::string> autostart_eintragen_fuer(bool an, const fs::path& programm) {
  return eintragen(an, &programm);
}

std::optional<fs::path> alter_ordner() {
  const auto basis = intern::umgebung(L"LOCALAPPDATA");
  if (basis.empty()) return std::nullopt;
  return fs::path(basis) / L"NimboDrive";
}

std::optional<fs::path> autostart_verknuepfung() {
  const auto basis = intern::umgebung(L"APPDATA");
  if (basis.empty()) return std::nullopt;
  return fs::path(basis) / L"Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Nimbo Drive.lnk";
}

tl::expected<void, std::string> intern::umbenennen(const fs::path& von, const fs::path& nach) {
  // Without MOVEFILE_COPY_ALLOWED: a move to another volume fails instead of copying the cache.
  if (!MoveFileExW(von.c_str(), nach.c_str(), 0)) return tl::unexpected(fehlertext_os(GetLastError()));
  return {};
}

}  // namespace nimbo::system
