// Linux layer of the mount process: fork/exec, the child ends with the drive thread, and a FUSE mount
// left by an ended child is detached so that the letter is free again, as it would be on Windows.

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "basis/fd_linux.h"
#include "basis/os_fehler.h"
#include "basis/protokoll.h"
#include "laufwerk/intern.h"
#include "system/system.h"

extern char** environ;

namespace laufwerk {

namespace fs = std::filesystem;

struct Kind::Daten {
  pid_t pid = -1;
  std::optional<int> status;  // once reaped
  std::string einhaengepunkt;
};

Kind::Kind() = default;
Kind::Kind(std::unique_ptr<Daten> daten) : daten_(std::move(daten)) {}
Kind::~Kind() = default;
Kind::Kind(Kind&&) noexcept = default;
Kind& Kind::operator=(Kind&&) noexcept = default;

namespace {

using basis::Fd;
using namespace std::chrono_literals;

// How often kind_toeten looks whether the child has gone after SIGTERM.
constexpr auto kTermAbfrage = 20ms;

std::string status_text(int status) {
  if (WIFEXITED(status)) return exit_status_text(static_cast<std::uint32_t>(WEXITSTATUS(status)));
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
  return fmt::format("status: {}", status);
}

// Lazy unmount: a mount whose FUSE server has died stays as a dead mount point otherwise.
void abhaengen(const std::string& punkt) {
  if (punkt.empty()) return;
  if (umount2(punkt.c_str(), MNT_DETACH) == 0 || errno == EINVAL || errno == ENOENT) return;
  // Without the right to unmount, FUSE's helper may still detach a mount of this user.
  const int grenze = basis::fd_grenze();
  const pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    basis::nur_standardstroeme_vererben(grenze);
    execlp("fusermount3", "fusermount3", "-uz", punkt.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid > 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

void beendet_vermerken(Kind::Daten& d, int status) {
  d.status = status;
  abhaengen(d.einhaengepunkt);
}

}  // namespace

std::optional<std::uint16_t> freier_rc_port() {
  Fd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) return std::nullopt;
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  adresse.sin_port = 0;
  if (bind(s.get(), reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0) return std::nullopt;
  if (listen(s.get(), 1) != 0) return std::nullopt;
  socklen_t laenge = sizeof adresse;
  if (getsockname(s.get(), reinterpret_cast<sockaddr*>(&adresse), &laenge) != 0) return std::nullopt;
  return ntohs(adresse.sin_port);
}

tl::expected<Kind, std::string> kind_starten(const fs::path& programm,
                                             const std::vector<std::string>& argumente,
                                             const std::vector<std::pair<std::string, std::string>>& umgebung,
                                             std::optional<Job>, const std::string& einhaengepunkt) {
  if (auto geprueft = umgebung_pruefen(umgebung); !geprueft) return tl::unexpected(geprueft.error());
  std::error_code ignoriert;
  fs::create_directories(einhaengepunkt, ignoriert);  // rclone reports a missing mount point itself

  // Everything the child needs is built before fork: after it only async-signal-safe calls are made. The
  // user's own settings of our remote stay out: they would change the name of the companion's cache folder.
  std::vector<std::string> umg;
  for (char** e = environ; e && *e; ++e) {
    const std::string eintrag = *e;
    const auto name = eintrag.substr(0, eintrag.find('='));
    bool ersetzt = remote_einstellung(name);
    for (const auto& [n, w] : umgebung) ersetzt = ersetzt || n == name;
    if (!ersetzt) umg.push_back(eintrag);
  }
  for (const auto& [n, w] : umgebung) umg.push_back(n + "=" + w);
  std::vector<char*> envp;
  for (auto& e : umg) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string pfad = programm.string();
  std::vector<std::string> args = argumente;
  std::vector<char*> argv{pfad.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  Fd null(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null) return tl::unexpected(basis::os_fehler(errno));
  int rohr[2];
  if (pipe2(rohr, O_CLOEXEC) != 0) return tl::unexpected(basis::os_fehler(errno));
  Fd lesen(rohr[0]), schreiben(rohr[1]);
  const pid_t eltern = getpid();
  const int grenze = basis::fd_grenze();

  const pid_t pid = fork();
  if (pid < 0) return tl::unexpected(basis::os_fehler(errno));
  if (pid == 0) {
    // The child ends with the thread that made it, like a child in a kill-on-close job, but by SIGTERM:
    // rclone then unmounts and leaves its cache notes whole. One that hangs on it outlives us; the next
    // start ends it as a leftover companion.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != eltern) _exit(127);
    dup2(null.get(), 0);
    dup2(null.get(), 1);
    dup2(null.get(), 2);
    // Our log, sockets and files opened by other threads meanwhile stay ours.
    basis::nur_standardstroeme_vererben(grenze);
    execve(argv[0], argv.data(), envp.data());
    const int fehler = errno;
    [[maybe_unused]] auto n = write(schreiben.get(), &fehler, sizeof fehler);
    _exit(127);
  }
  schreiben.freigeben();
  int fehler = 0;
  ssize_t n;
  while ((n = read(lesen.get(), &fehler, sizeof fehler)) < 0 && errno == EINTR) {
  }
  if (n == sizeof fehler) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return tl::unexpected(basis::os_fehler(static_cast<unsigned long>(fehler)));
  }
  auto daten = std::make_unique<Kind::Daten>();
  daten->pid = pid;
  daten->einhaengepunkt = einhaengepunkt;
  return Kind(std::move(daten));
}

std::optional<std::string> kind_beendet(Kind& kind) {
  auto* d = kind.daten();
  if (!d || d->pid <= 0) return std::nullopt;
  if (d->status) return status_text(*d->status);
  int status = 0;
  if (waitpid(d->pid, &status, WNOHANG) != d->pid) return std::nullopt;
  beendet_vermerken(*d, status);
  return status_text(status);
}

void kind_toeten(Kind& kind) {
  auto* d = kind.daten();
  if (!d || d->pid <= 0 || d->status) return;
  // SIGTERM first: rclone unmounts and ends cleanly on it, a SIGKILL can cut a cache note it rewrites.
  kill(d->pid, SIGTERM);
  const auto frist = std::chrono::steady_clock::now() + nimbo::system::frist_nach_sigterm;
  int status = 0;
  pid_t r;
  while (((r = waitpid(d->pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < frist) ||
         (r < 0 && errno == EINTR))
    std::this_thread::sleep_for(kTermAbfrage);
  if (r == 0) {
    protokoll::ziel(protokoll::laufwerk)
        ->warn("[laufwerk] rclone endet nicht auf SIGTERM: SIGKILL (pid {})", d->pid);
    kill(d->pid, SIGKILL);
    while ((r = waitpid(d->pid, &status, 0)) < 0 && errno == EINTR) {
    }
  }
  beendet_vermerken(*d, r == d->pid ? status : 0);
}

unsigned long kind_pid(const Kind& kind) {
  auto* d = kind.daten();
  return d && d->pid > 0 ? static_cast<unsigned long>(d->pid) : 0;
}

std::optional<Job> job_erstellen() { return std::nullopt; }

bool tote_einbindung_abhaengen(const fs::path& punkt) {
  // Only FUSE answers "not connected", and only once its server has gone; a live mount stays.
  const auto tot = [&] {
    struct stat info {};
    return ::stat(punkt.c_str(), &info) != 0 && errno == ENOTCONN;
  };
  if (!tot()) return false;
  abhaengen(punkt.string());
  return !tot();
}

}  // namespace laufwerk
