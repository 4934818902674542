#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <cstdlib>

#include "basis/utf16_windows.h"
#include "lib/update.h"
#include "system/system.h"

namespace nimbo {

std::vector<std::string> plattform_schluessel(const std::string& installer_art) {
  if (installer_art.empty()) return {"windows-x86_64"};
  return {"windows-x86_64-" + installer_art, "windows-x86_64"};
}

namespace {

std::wstring msiexec() {
  const DWORD n = GetEnvironmentVariableW(L"SYSTEMROOT", nullptr, 0);
  if (n == 0) return L"msiexec.exe";
  std::wstring ordner(n, L'\0');
  const DWORD gelesen = GetEnvironmentVariableW(L"SYSTEMROOT", ordner.data(), n);
  if (gelesen == 0 || gelesen >= n) return L"msiexec.exe";
  ordner.resize(gelesen);
  return ordner + L"\\System32\\msiexec.exe";
}

}  // namespace

InstallerStart standard_installer_start() {
  return [](const Installer& installer, Installationsmodus modus,
            const std::vector<std::string>& argumente) -> tl::expected<void, std::string> {
    const bool setup = installer.art == PaketArt::setup;
    const std::wstring programm = setup ? installer.datei.wstring() : msiexec();
    const std::wstring parameter = utf16::breit(setup ? setup_parameter(modus, argumente)
                                                      : msi_parameter(installer.datei, modus, argumente));
    SetLastError(ERROR_SUCCESS);
    const auto ergebnis = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", programm.c_str(), parameter.c_str(), nullptr, SW_SHOWNORMAL));
    if (ergebnis <= 32) {
      // The shell's small codes (file or path not found, access denied) are system codes too.
      const DWORD fehler = GetLastError();
      return tl::unexpected(
          system::fehlertext_os(fehler != ERROR_SUCCESS ? fehler : static_cast<DWORD>(ergebnis)));
    }
    // The installer replaces the program now: end at once, without any clean-up of the shell.
    std::_Exit(0);
  };
}

}  // namespace nimbo
