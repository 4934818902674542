/*
 * Windows versions of the start helpers: the command line split by Windows rules and converted to
 * UTF-8, the program's own path, rclone.exe beside it, a drive root for a letter, and the left
 * button as the window key.
 */
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include "lib/start.h"
#include "system/system.h"

namespace nimbo {

std::vector<std::string> prozess_argumente() {
  std::vector<std::string> liste;
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!argv) return liste;
  for (int i = 0; i < n; ++i) {
    int laenge = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    // The returned length counts the closing null, so the string gets one less; a failed
    // conversion returns 0 and gives an empty string.
    std::string s(std::size_t(laenge > 0 ? laenge - 1 : 0), '\0');
    if (laenge > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, s.data(), laenge, nullptr, nullptr);
    liste.push_back(std::move(s));
  }
  LocalFree(argv);
  return liste;
}

tl::expected<std::filesystem::path, std::string> programm_pfad() {
  std::wstring pfad(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, pfad.data(), static_cast<DWORD>(pfad.size()));
    if (n == 0) return tl::unexpected(system::fehlertext_os(GetLastError()));
    // A path that fits returns n smaller than the buffer; n equal to its size means truncation, so
    // the buffer doubles and the call repeats.
    if (n < pfad.size()) {
      pfad.resize(n);
      return std::filesystem::path(pfad);
    }
    pfad.resize(pfad.size() * 2);
  }
}

std::filesystem::path rclone_neben(const std::filesystem::path& programm) {
  return programm.has_parent_path() ? programm.parent_path() / "rclone.exe"
                                    : std::filesystem::path("rclone.exe");
}

std::string laufwerk_ziel(char buchstabe) { return std::string(1, buchstabe) + ":\\"; }

shell::TrayEreignis::Taste fenster_taste() { return shell::TrayEreignis::Taste::links; }

}  // namespace nimbo
