// Test stand-in, copied under the name it plays:
// - as rclone / rclone.exe (a leftover mount): waits until it is ended, at most two minutes;
// - as an installer ("/i" PACKAGE ...): writes its arguments, one per line, to the file that
//   NIMBO_STELLVERTRETER_PROTOKOLL names and exits with the number written in the package;
// - under any other name (an opener such as explorer.exe): writes its raw command line (Windows) or its
//   arguments (elsewhere) to that file and exits.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

int main(int argc, char** argv) {
  const char* protokoll = std::getenv("NIMBO_STELLVERTRETER_PROTOKOLL");
  if (std::filesystem::path(argv[0]).stem() == "rclone") {
    std::this_thread::sleep_for(std::chrono::minutes(2));
    return 0;
  }
  if (argc >= 3 && std::string(argv[1]) == "/i") {
    if (protokoll) {
      std::ofstream aus(protokoll, std::ios::binary);
      for (int i = 1; i < argc; ++i) aus << argv[i] << '\n';
    }
    std::ifstream paket(argv[2], std::ios::binary);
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
  const std::string neu = std::string(protokoll) + ".neu";
  {
    std::ofstream aus(neu, std::ios::binary);
    aus << inhalt;
  }
  std::filesystem::rename(neu, protokoll);
  return 0;
}
