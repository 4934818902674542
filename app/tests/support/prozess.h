#pragma once
// Linux tests: a program started in the background (a local server, a stand-in), ended at the end.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testhilfe {

class Hintergrund {
 public:
  // Starts argv[0] (searched on the PATH) with the extra environment; output goes to the log file
  // (or /dev/null when empty).
  explicit Hintergrund(std::vector<std::string> argv, std::map<std::string, std::string> umgebung = {},
                       const std::string& log = "");
  ~Hintergrund();
  Hintergrund(const Hintergrund&) = delete;
  Hintergrund& operator=(const Hintergrund&) = delete;

  pid_t pid() const { return pid_; }
  bool laeuft();
  // Waits up to the bound for the end: the exit code (128 + signal when killed by one), or -1 when it
  // ran on and was ended by force.
  int ende_abwarten(std::chrono::milliseconds grenze);
  // SIGTERM, then SIGKILL after the grace period; waits for the end.
  void beenden(int gnadenfrist_ms = 5000);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// A free TCP port on 127.0.0.1 (bound and released).
int freier_port();

// True once a TCP connection to 127.0.0.1:port succeeds.
bool port_offen(int port);

}  // namespace testhilfe
