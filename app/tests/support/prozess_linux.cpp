#include "support/prozess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace testhilfe {

Hintergrund::Hintergrund(std::vector<std::string> argv, std::map<std::string, std::string> umgebung,
                         const std::string& log) {
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork fehlgeschlagen");
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setpgid(0, 0);
    int aus = open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int ein = open("/dev/null", O_RDONLY);
    dup2(ein, 0);
    dup2(aus, 1);
    dup2(aus, 2);
    for (auto& [name, wert] : umgebung) setenv(name.c_str(), wert.c_str(), 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
}

Hintergrund::~Hintergrund() { beenden(); }

bool Hintergrund::laeuft() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void Hintergrund::beenden(int gnadenfrist_ms) {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  kill(pid_, SIGTERM);
  const auto ende = std::chrono::steady_clock::now() + std::chrono::milliseconds(gnadenfrist_ms);
  while (std::chrono::steady_clock::now() < ende) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

int freier_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse);
  socklen_t laenge = sizeof adresse;
  getsockname(s, reinterpret_cast<sockaddr*>(&adresse), &laenge);
  close(s);
  return ntohs(adresse.sin_port);
}

bool port_offen(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_port = htons(static_cast<uint16_t>(port));
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool offen = connect(s, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) == 0;
  close(s);
  return offen;
}

}  // namespace testhilfe
