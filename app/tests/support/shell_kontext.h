#pragma once
// The shell's context as its tests build it, on every platform.

#include <string>

#include "shell/kontext.h"

namespace testhilfe {

// The window "main" as the program has it (460 × 640, at least 400 × 520, the page "index.html"), the
// program's policy and three granted facility calls; no page assets.
shell::Kontext test_kontext(std::string kennung);

}  // namespace testhilfe
