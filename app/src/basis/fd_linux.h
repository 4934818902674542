#pragma once
// Owner of a file descriptor.

#include <fcntl.h>
#include <sys/resource.h>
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

// In a child between fork and exec (async-signal-safe calls only): every descriptor above the three
// standard streams closes at exec, whatever flags it was opened with. Marked, not closed, so a pipe
// that reports a failed exec stays usable until then. Without close_range: one call per descriptor up
// to the limit read before fork.
inline void nur_standardstroeme_vererben(int grenze) {
  if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int fd = 3; fd < grenze; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace basis
