#pragma once
// Owner of a Windows kernel handle (process, thread, file, mutex, snapshot, job).

#include <windows.h>

#include "basis/besitz.h"

namespace basis {

inline void handle_schliessen(HANDLE h) { CloseHandle(h); }

// Null is empty; INVALID_HANDLE_VALUE, which some calls return on failure, makes an empty owner too.
class Griff : public Besitz<HANDLE, handle_schliessen> {
 public:
  Griff() = default;
  explicit Griff(HANDLE h) : Besitz(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
};

}  // namespace basis
