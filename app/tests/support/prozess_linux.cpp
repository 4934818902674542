/*
 * Starts a helper program as a child in its own process group for Linux tests, and ends it again.
 * The constructor builds the argument and environment arrays, then forks and execs. laeuft reaps
 * the child without blocking and keeps its exit code in status_. beenden signals the whole group,
 * gently first. pid_ becomes -1 once the child is reaped, so later calls do nothing. freier_port
 * and port_offen give a test a loopback port and tell when something listens on it.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/prozess.h"

extern char** environ;

namespace testhilfe {

namespace {

// The program as execve needs it: a name without a slash is looked up on the PATH.
std::string programmpfad(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* suchpfad = std::getenv("PATH");
  std::string rest = suchpfad ? suchpfad : "/usr/bin:/bin";
  // Walks the colon-separated entries: with PATH "/usr/local/bin:/bin" and name "ls" it tries
  // "/usr/local/bin/ls", then "/bin/ls". The <= lets the last entry be tried even when it is empty
  // after a trailing colon.
  for (std::size_t anfang = 0; anfang <= rest.size();) {
    auto ende = rest.find(':', anfang);
    if (ende == std::string::npos) ende = rest.size();
    auto kandidat = rest.substr(anfang, ende - anfang) + "/" + name;
    if (access(kandidat.c_str(), X_OK) == 0) return kandidat;
    anfang = ende + 1;
  }
  // When nothing executable is found, the bare name goes to execve, which fails there, and the
  // child exits with 127.
  return name;
}

}  // namespace

Hintergrund::Hintergrund(std::vector<std::string> argv, std::map<std::string, std::string> umgebung,
                         const std::string& log) {
  // Everything the child needs is made before the fork: other threads of the test may hold the locks
  // that setenv or malloc would take in the child.
  std::vector<std::string> eintraege;
  for (char** e = environ; *e; ++e) {
    std::string eintrag = *e;
    // Inherited entries whose name is overridden are dropped, so HOME=/a with umgebung {HOME: /b}
    // yields only HOME=/b.
    if (!umgebung.count(eintrag.substr(0, eintrag.find('=')))) eintraege.push_back(std::move(eintrag));
  }
  for (const auto& [name, wert] : umgebung) eintraege.push_back(name + "=" + wert);
  std::vector<char*> envp;
  for (auto& e : eintraege) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string pfad = programmpfad(argv.at(0));
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const std::string ziel = log.empty() ? "/dev/null" : log;

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork fehlgeschlagen");
  if (pid_ == 0) {
    // The child gets SIGKILL if the parent dies. Its own process group lets beenden reach anything
    // the child spawns.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setpgid(0, 0);
    int aus = open(ziel.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int ein = open("/dev/null", O_RDONLY);
    dup2(ein, 0);
    dup2(aus, 1);
    dup2(aus, 2);
    execve(pfad.c_str(), args.data(), envp.data());
    // This is reached only when execve fails. _exit skips the atexit handlers and the stdio
    // buffers copied from the test process.
    _exit(127);
  }
}

Hintergrund::~Hintergrund() { beenden(); }

bool Hintergrund::laeuft() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    // A child killed by SIGTERM (15) reports 143.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return false;
  }
  return true;
}

int Hintergrund::ende_abwarten(std::chrono::milliseconds grenze) {
  const auto ende = std::chrono::steady_clock::now() + grenze;
  while (laeuft() && std::chrono::steady_clock::now() < ende)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // This asks again because the loop may have ended on the time bound alone.
  if (!laeuft()) return status_;
  beenden();
  return -1;
}

void Hintergrund::beenden(int gnadenfrist_ms) {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  // The group exists only once the child has run setpgid; this second signal reaches a child that
  // has not got that far.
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
