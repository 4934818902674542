// The owner of a file descriptor: one close, handed over by a move, never copied. And what a child
// inherits at exec on a kernel without close_range.

#include "basis/fd_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <type_traits>
#include <utility>

namespace {

bool offen(int fd) { return fcntl(fd, F_GETFD) != -1; }

static_assert(!std::is_copy_constructible_v<basis::Fd> && !std::is_copy_assignable_v<basis::Fd>);
static_assert(std::is_nothrow_move_constructible_v<basis::Fd>);

TEST(Fd, ClosesOnceAfterEveryMove) {
  int roh = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(roh, 0);
  {
    basis::Fd a(roh);
    basis::Fd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), roh);
    basis::Fd c;
    c = std::move(b);
    EXPECT_EQ(c.get(), roh);
    EXPECT_TRUE(offen(roh));
  }
  EXPECT_FALSE(offen(roh));

  // A failed open makes an empty owner; moving onto a full owner closes what it held.
  EXPECT_FALSE(basis::Fd(-5));
  int erster = open("/dev/null", O_RDONLY | O_CLOEXEC);
  basis::Fd voll(erster);
  voll = basis::Fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
  // The new descriptor was opened while the first was still open, so its number differs.
  EXPECT_FALSE(offen(erster));
  EXPECT_TRUE(voll);
  int gelassen = voll.loslassen();
  EXPECT_FALSE(voll);
  EXPECT_TRUE(offen(gelassen));
  close(gelassen);
}

// The descriptors this process holds, each with its flags.
std::map<int, int> offene_mit_flags() {
  std::map<int, int> offen;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(e.path().filename().string());
    const int flags = fcntl(fd, F_GETFD);
    if (flags != -1) offen[fd] = flags;  // the listing's own descriptor is closed by now
  }
  return offen;
}

// The kernel's most descriptors per process, up to which root may raise the hard limit.
rlim_t hoechste_grenze() {
  std::ifstream ein("/proc/sys/fs/nr_open");
  rlim_t n = 0;
  return ein >> n ? n : 0;
}

// What the child found, as its exit code.
enum Befund { kGut, kOhneFlag, kAndereMenge, kStandardstromGeaendert, kNichtVorbereitet };
constexpr const char* befunde[] = {"gut", "ein offener Deskriptor ohne FD_CLOEXEC",
                                   "Deskriptoren geschlossen oder dazugekommen", "ein Standardstrom geändert",
                                   "Kind nicht vorbereitet (ptrace, Grenze, Deskriptoren, /proc)"};

// The soft limit the test raises to at most. fs.nr_open can be 2^30, and a descriptor at the top of such
// a limit makes the kernel's table gigabytes large; 2^20 still shows the work does not follow the limit.
constexpr rlim_t kGrenzeHoechstens = rlim_t{1} << 20;

// In a traced child: descriptors without FD_CLOEXEC, one of them at the top of a soft limit raised as
// high as this process may (up to fs.nr_open with CAP_SYS_RESOURCE, at most kGrenzeHoechstens), then the
// fallback between two stops of its own. Ends with a Befund.
[[noreturn]] void kind(bool ohne_proc) {
  if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kNichtVorbereitet);
  rlimit grenze{};
  getrlimit(RLIMIT_NOFILE, &grenze);
  if (const rlim_t hoechste = std::min(hoechste_grenze(), kGrenzeHoechstens); hoechste > grenze.rlim_max) {
    rlimit hoeher{hoechste, hoechste};
    if (setrlimit(RLIMIT_NOFILE, &hoeher) == 0) grenze = hoeher;
  }
  // Without /proc the fallback walks up to the limit: a small one keeps the traced walk short.
  grenze.rlim_cur = ohne_proc ? 4096 : std::min(grenze.rlim_max, kGrenzeHoechstens);
  int rohr[2];
  if (setrlimit(RLIMIT_NOFILE, &grenze) != 0 || pipe(rohr) != 0 ||
      dup2(rohr[0], static_cast<int>(grenze.rlim_cur) - 1) < 0 || open("/dev/null", O_RDONLY) < 0)
    _exit(kNichtVorbereitet);
  const auto vorher = offene_mit_flags();
  // Private first, so that the empty /proc stays in this child's own namespace.
  if (ohne_proc &&
      (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
       mount("leer", "/proc", "tmpfs", 0, nullptr) != 0))
    _exit(kNichtVorbereitet);
  const int g = basis::fd_grenze();
  raise(SIGSTOP);
  basis::offene_beim_exec_schliessen(g);
  raise(SIGSTOP);
  if (ohne_proc && umount("/proc") != 0) _exit(kNichtVorbereitet);
  const auto nachher = offene_mit_flags();
  if (nachher.size() != vorher.size()) _exit(kAndereMenge);
  for (const auto& [fd, flags] : nachher) {
    if (!vorher.count(fd)) _exit(kAndereMenge);
    if (fd < 3 && flags != vorher.at(fd)) _exit(kStandardstromGeaendert);
    if (fd >= 3 && !(flags & FD_CLOEXEC)) _exit(kOhneFlag);
  }
  _exit(kGut);
}

struct Lauf {
  long aufrufe = 0;  // system calls between the child's two stops
  int status = -1;
};

// Counts the child's system calls between its stops; past `hoechstens` it is killed.
Lauf verfolgen(pid_t pid, long hoechstens) {
  Lauf lauf;
  int status = 0;
  bool zaehlen = false;
  int signal = 0;
  for (;;) {
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) break;
    signal = 0;
    if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      // Each call stops twice, on entry and on exit.
      if (++lauf.aufrufe > 2 * hoechstens + 1) {
        kill(pid, SIGKILL);
        continue;
      }
    } else if (WSTOPSIG(status) == SIGSTOP) {
      if (zaehlen) {
        ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
        waitpid(pid, &status, 0);
        break;
      }
      zaehlen = true;
      ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    } else {
      signal = WSTOPSIG(status);
    }
    ptrace(zaehlen ? PTRACE_SYSCALL : PTRACE_CONT, pid, nullptr, signal);
  }
  lauf.aufrufe /= 2;
  lauf.status = status;
  return lauf;
}

// Why a child of this process cannot have a mount namespace of its own; empty when it can.
std::string ohne_namensraum() {
  const pid_t pid = fork();
  if (pid == 0) _exit(unshare(CLONE_NEWNS) == 0 ? 0 : errno);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return "fork/waitpid: " + std::string(std::strerror(errno));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  return "unshare(CLONE_NEWNS): " + std::string(WIFEXITED(status) ? std::strerror(WEXITSTATUS(status)) : "?");
}

// The fallback in a traced child: its Befund, and at most `hoechstens` system calls.
void pruefen(bool ohne_proc, long hoechstens) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) kind(ohne_proc);
  const Lauf lauf = verfolgen(pid, hoechstens);
  EXPECT_LE(lauf.aufrufe, hoechstens) << "Systemaufrufe (beim ersten zu viel beendet)";
  ASSERT_TRUE(WIFEXITED(lauf.status)) << "Kind endete mit Status " << lauf.status;
  const int befund = WEXITSTATUS(lauf.status);
  EXPECT_EQ(befund, kGut) << (befund < static_cast<int>(std::size(befunde)) ? befunde[befund] : "unbekannt");
}

// Without close_range (kernels before 5.11): every open descriptor is marked, the highest too, and the
// work follows the descriptors that are open, not a soft limit that can be 2^30.
TEST(Fd, OhneCloseRangeWerdenAlleOffenenMarkiertMitArbeitNachIhrerZahl) { pruefen(false, 200); }

// Without /proc the limit is all there is to go by; still every open descriptor is marked.
TEST(Fd, OhneCloseRangeUndOhneProcBisZurGrenze) {
  if (geteuid() != 0) GTEST_SKIP() << "ein eigener Mount-Namensraum ohne /proc braucht root";
  // Root without CAP_SYS_ADMIN (a container, a dropped capability) has no namespace of its own either.
  if (const auto grund = ohne_namensraum(); !grund.empty())
    GTEST_SKIP() << "kein eigener Mount-Namensraum: " << grund;
  pruefen(true, 4096 + 200);
}

}  // namespace
