// Test stand-in, copied under the name it plays:
// - as rclone / rclone.exe (a leftover mount): waits until it is ended, at most two minutes; elsewhere
//   than Windows it notes each SIGTERM as a line "TERM" in the file NIMBO_STELLVERTRETER_PROTOKOLL names,
//   and ends on it unless NIMBO_STELLVERTRETER_TERM is "ignorieren" (a companion that hangs);
// - as an installer ("/i" PACKAGE ...): writes its arguments, one per line, to the file that
//   NIMBO_STELLVERTRETER_PROTOKOLL names and exits with the number written in the package;
// - under any other name (an opener such as explorer.exe): writes its raw command line (Windows) or its
//   arguments (elsewhere) to that file and exits.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#ifdef _WIN32
#include <shellapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace {
int term_protokoll = -1;
bool term_ignorieren = false;

void term_erhalten(int) {
  if (term_protokoll >= 0) {
    [[maybe_unused]] auto n = write(term_protokoll, "TERM\n", 5);
  }
  if (!term_ignorieren) _exit(143);
}
}  // namespace
#endif

int main(int argc, char** argv) {
  // Arguments and the record's name as UTF-8 and paths, whatever the user's code page.
  std::vector<std::string> args(argv, argv + argc);
  std::optional<std::filesystem::path> protokoll;
#ifdef _WIN32
  int anzahl = 0;
  if (wchar_t** breit = CommandLineToArgvW(GetCommandLineW(), &anzahl)) {
    args.clear();
    for (int i = 0; i < anzahl; ++i) {
      const auto u8 = std::filesystem::path(breit[i]).u8string();
      args.emplace_back(u8.begin(), u8.end());
    }
    LocalFree(breit);
  }
  if (const wchar_t* p = _wgetenv(L"NIMBO_STELLVERTRETER_PROTOKOLL")) protokoll = std::filesystem::path(p);
#else
  if (const char* p = std::getenv("NIMBO_STELLVERTRETER_PROTOKOLL")) protokoll = std::filesystem::path(p);
#endif
  const auto pfad = [](const std::string& u8) {
    return std::filesystem::path(std::u8string(u8.begin(), u8.end()));
  };
  if (std::filesystem::path(argv[0]).stem() == "rclone") {
#ifndef _WIN32
    const char* term = std::getenv("NIMBO_STELLVERTRETER_TERM");
    term_ignorieren = term && std::strcmp(term, "ignorieren") == 0;
    signal(SIGTERM, term_erhalten);
    // Made after the handler stands, so a test that waits for the file signals no earlier.
    if (protokoll) term_protokoll = open(protokoll->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
#endif
    std::this_thread::sleep_for(std::chrono::minutes(2));
    return 0;
  }
  if (args.size() >= 3 && args[1] == "/i") {
    if (protokoll) {
      std::ofstream aus(*protokoll, std::ios::binary);
      for (std::size_t i = 1; i < args.size(); ++i) aus << args[i] << '\n';
    }
    std::ifstream paket(pfad(args[2]), std::ios::binary);
    long code = 0;
    if (!(paket >> code)) return 99;
    return static_cast<int>(code);
  }
  if (!protokoll) return 98;
  std::string inhalt;
#ifdef _WIN32
  const wchar_t* zeile = GetCommandLineW();
  const int n = WideCharToMultiByte(CP_UTF8, 0, zeile, -1, nullptr, 0, nullptr, nullptr);
  inhalt.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
  WideCharToMultiByte(CP_UTF8, 0, zeile, -1, inhalt.data(), n, nullptr, nullptr);
#else
  for (int i = 1; i < argc; ++i) inhalt += std::string(argv[i]) + '\n';
#endif
  // Written under another name first, so the test never reads half a file.
  auto neu = *protokoll;
  neu += ".neu";
  {
    std::ofstream aus(neu, std::ios::binary);
    aus << inhalt;
  }
  std::filesystem::rename(neu, *protokoll);
  return 0;
}
