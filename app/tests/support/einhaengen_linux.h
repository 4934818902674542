// Whether this machine can mount a drive for the end-to-end tests: root, /dev/fuse and fusermount3.
// Header only: it asks the system module, which the test binaries that mount link anyway.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "system/system.h"

namespace testhilfe {

inline bool einhaengen_moeglich() {
  return geteuid() == 0 && std::filesystem::exists("/dev/fuse") && nimbo::system::winfsp_vorhanden();
}

// Skips the test where the machine cannot mount. CI runs as root with FUSE: there a skip would hide that
// the run never happened, so it fails instead. Callers return when `IsSkipped()` or `HasFatalFailure()`.
inline void einhaengen_verlangen() {
  if (einhaengen_moeglich()) return;
  const char* ci = std::getenv("CI");
  if (ci && std::string_view(ci) == "true")
    FAIL() << "CI=true, but root, /dev/fuse or fusermount3 is missing";
  GTEST_SKIP() << "needs root, /dev/fuse and fusermount3";
}

}  // namespace testhilfe
