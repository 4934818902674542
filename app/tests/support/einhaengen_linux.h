// Whether this machine can mount a drive for the end-to-end tests (root, /dev/fuse and fusermount3), and
// a letter held by another file system.
// Header only: it asks the system module, which the test binaries that mount link anyway.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>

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

// A tmpfs on the folder while it lives: another file system holds the letter of that folder.
class FremdeEinbindung {
 public:
  explicit FremdeEinbindung(std::filesystem::path ordner) : ordner_(std::move(ordner)) {
    std::filesystem::create_directories(ordner_);
    ok = ::mount("none", ordner_.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~FremdeEinbindung() {
    if (ok) ::umount2(ordner_.c_str(), MNT_DETACH);
  }
  FremdeEinbindung(const FremdeEinbindung&) = delete;
  FremdeEinbindung& operator=(const FremdeEinbindung&) = delete;
  bool ok = false;

 private:
  std::filesystem::path ordner_;
};

}  // namespace testhilfe
