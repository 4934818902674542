#include <gtest/gtest.h>

#include <cstdio>

#include "basis/gcrypt.h"

int main(int argc, char** argv) {
  // As at the program's start: libgcrypt is started before any test, and with it any thread, uses it.
  if (auto r = basis::gcrypt_starten(); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
