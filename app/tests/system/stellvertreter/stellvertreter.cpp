// Test stand-in, copied under the name it plays:
// - as a leftover rclone (no arguments): waits until it is ended, at most two minutes;
// - as an installer ("/i" PACKAGE ...): writes its arguments, one per line, to the file that
//   NIMBO_STELLVERTRETER_PROTOKOLL names and exits with the number written in the package.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "/i") {
    if (const char* protokoll = std::getenv("NIMBO_STELLVERTRETER_PROTOKOLL")) {
      std::ofstream aus(protokoll, std::ios::binary);
      for (int i = 1; i < argc; ++i) aus << argv[i] << '\n';
    }
    std::ifstream paket(argv[2], std::ios::binary);
    long code = 0;
    if (!(paket >> code)) return 99;
    return static_cast<int>(code);
  }
  std::this_thread::sleep_for(std::chrono::minutes(2));
  return 0;
}
