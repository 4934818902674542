// WinFsp on Windows: found through its InstallDir in HKLM, installed with msiexec from the checked
// package.

#include <fmt/format.h>

#include "system/system.h"
#include "system/windows_hilfen.h"

namespace nimbo::system {

namespace {

// True only when the key opens and its InstallDir value is a string type with a non-empty first
// character.
bool installdir_in(const wchar_t* unterschluessel) {
  intern::Schluessel schluessel;
  if (schluessel.oeffnen(HKEY_LOCAL_MACHINE, unterschluessel, KEY_READ) != ERROR_SUCCESS) return false;
  DWORD typ = 0, groesse = 0;
  // The first query passes no buffer and only learns the type and size in bytes.
  if (RegQueryValueExW(schluessel.get(), L"InstallDir", nullptr, &typ, nullptr, &groesse) != ERROR_SUCCESS)
    return false;
  if (typ != REG_SZ && typ != REG_EXPAND_SZ && typ != REG_MULTI_SZ) return false;
  // One character more than the size gives, zero-filled, so the text stays terminated even if the
  // stored value lacks its terminator: 10 bytes give 5 + 1 = 6 characters.
  std::wstring text(groesse / sizeof(wchar_t) + 1, L'\0');
  DWORD gelesen = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegQueryValueExW(schluessel.get(), L"InstallDir", nullptr, &typ, reinterpret_cast<BYTE*>(text.data()),
                       &gelesen) != ERROR_SUCCESS)
    return false;
  return text[0] != L'\0';
}

tl::expected<std::filesystem::path, std::string> temp_datei() {
  wchar_t puffer[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, puffer);
  // 0 means the call failed; a value above MAX_PATH is the size the path would need, so it did not
  // fit.
  if (n == 0 || n > MAX_PATH) return tl::unexpected(fehlertext_os(GetLastError()));
  // The fixed file name means a later install writes over the same file.
  return std::filesystem::path(std::wstring(puffer, n)) / winfsp_dateiname;
}

tl::expected<void, std::string> schreiben(const std::filesystem::path& pfad, const std::string& bytes) {
  // Share mode 0 keeps other openers out while writing; CREATE_ALWAYS truncates an existing file.
  intern::Griff datei(
      CreateFileW(pfad.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!datei) return tl::unexpected(fehlertext_os(GetLastError()));
  std::size_t geschrieben = 0;
  while (geschrieben < bytes.size()) {
    // Each write is at most 1 << 20 = 1,048,576 bytes, so the count fits a DWORD; 3.5 MiB takes
    // four writes.
    const DWORD stueck = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - geschrieben, 1u << 20));
    DWORD n = 0;
    if (!WriteFile(datei.get(), bytes.data() + geschrieben, stueck, &n, nullptr))
      return tl::unexpected(fehlertext_os(GetLastError()));
    geschrieben += n;
  }
  return {};
}

}  // namespace

bool winfsp_vorhanden() {
  // Either registry view counts as present.
  return installdir_in(L"SOFTWARE\\WOW6432Node\\WinFsp") || installdir_in(L"SOFTWARE\\WinFsp");
}

tl::expected<void, std::string> winfsp_installieren_von(const std::string& adresse,
                                                        const std::string& pruefsumme,
                                                        const std::filesystem::path& installer) {
  // The package is downloaded and its digest checked before anything is written to disk.
  auto paket = winfsp_laden(adresse, pruefsumme);
  if (!paket) return tl::unexpected(paket.error());

  auto pfad = temp_datei();
  if (!pfad) return tl::unexpected(pfad.error());
  if (auto geschrieben = schreiben(*pfad, *paket); !geschrieben) return tl::unexpected(geschrieben.error());
  // The package, up to 52,428,800 bytes, is freed before the possibly long wait on the installer.
  paket->clear();
  paket->shrink_to_fit();

  // The package path as exactly one argument, whatever the temporary folder is called.
  const std::wstring befehl = intern::programm_teil(installer.wstring()) + L" /i " +
                              intern::breit(windows_argument(intern::schmal(pfad->wstring()))) +
                              L" /passive /norestart";
  intern::Gestartet msiexec;
  if (const DWORD fehler = intern::starten(befehl, msiexec); fehler != ERROR_SUCCESS)
    return tl::unexpected(fehlertext_os(fehler));
  // Waits with no timeout: the caller blocks until msiexec ends.
  WaitForSingleObject(msiexec.prozess.get(), INFINITE);
  DWORD code = 0;
  // When the exit code cannot be read, -1 takes the default branch of installer_ergebnis, giving
  // "Code -1".
  if (!GetExitCodeProcess(msiexec.prozess.get(), &code)) code = static_cast<DWORD>(-1);
  // Deleted only after the wait, since the installer reads the file while it runs.
  DeleteFileW(pfad->c_str());  // a failure is ignored
  // The signed cast makes codes at or above 0x80000000 show as negative numbers in the message.
  return installer_ergebnis(static_cast<std::int32_t>(code));
}

}  // namespace nimbo::system
