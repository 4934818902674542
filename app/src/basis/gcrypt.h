#pragma once
// libgcrypt's one start-up. The library must be initialised exactly once, before any thread uses it:
// the program's start calls gcrypt_starten before the shell is built, the tests' main before any test.

#include <string>
#include <tl/expected.hpp>

namespace basis {

// Version check and end of initialisation; later calls return the first call's result. The error is
// a German sentence.
tl::expected<void, std::string> gcrypt_starten();

// True once gcrypt_starten has succeeded. Users check this instead of starting the library themselves.
bool gcrypt_bereit();

}  // namespace basis
