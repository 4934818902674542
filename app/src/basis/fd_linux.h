#pragma once
// Owner of a file descriptor.

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "basis/besitz.h"

namespace basis {

inline void fd_schliessen(int fd) { ::close(fd); }

// -1 is empty; a negative result of open, socket and the like makes an empty owner.
class Fd : public Besitz<int, fd_schliessen, -1> {
 public:
  Fd() = default;
  explicit Fd(int fd) : Besitz(fd < 0 ? -1 : fd) {}
};

// The highest descriptor count this process may hold; read before fork for the loop below.
inline int fd_grenze() {
  rlimit grenze{};
  if (getrlimit(RLIMIT_NOFILE, &grenze) != 0 || grenze.rlim_cur == RLIM_INFINITY ||
      grenze.rlim_cur > (1u << 30))
    return 1 << 20;
  return static_cast<int>(grenze.rlim_cur);
}

// What nur_standardstroeme_vererben does on a kernel without close_range(CLOSE_RANGE_CLOEXEC) (before
// 5.11): one call per descriptor listed in /proc/self/fd, read with the raw getdents64 into the stack (no
// opendir, which allocates). The soft limit can be 2^30 in a container, so it is walked only without
// /proc or when the listing fails.
inline void offene_beim_exec_schliessen(int grenze) {
  const int ordner = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (ordner >= 0) {
    alignas(dirent64) char puffer[4096];
    long n;
    while ((n = ::syscall(SYS_getdents64, ordner, puffer, sizeof puffer)) > 0) {
      for (long pos = 0; pos < n;) {
        const auto* eintrag = reinterpret_cast<const dirent64*>(puffer + pos);
        pos += eintrag->d_reclen;
        int fd = 0;
        const char* z = eintrag->d_name;
        for (; *z >= '0' && *z <= '9'; ++z) fd = fd * 10 + (*z - '0');
        if (*z == '\0' && z != eintrag->d_name && fd >= 3 && fd != ordner) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
    }
    ::close(ordner);
    if (n == 0) return;
  }
  for (int fd = 3; fd < grenze; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// In a child between fork and exec (async-signal-safe calls only): every descriptor above the three
// standard streams closes at exec, whatever flags it was opened with. Marked, not closed, so a pipe
// that reports a failed exec stays usable until then.
inline void nur_standardstroeme_vererben(int grenze) {
  if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  offene_beim_exec_schliessen(grenze);
}

}  // namespace basis
