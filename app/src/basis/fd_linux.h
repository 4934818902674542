#pragma once
// Owner of a file descriptor.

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

}  // namespace basis
