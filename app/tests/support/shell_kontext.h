#pragma once
// The shell's context as its tests build it, on every platform.

#include <string>

#include "shell/kontext.h"

namespace testhilfe {

// The window "main" as the program has it (460 × 640, at least 400 × 520, the page "index.html"), the
// program's policy, a version of its own and three granted facility calls; no page assets.
shell::Kontext test_kontext(std::string kennung);

// The policy a page of that context is served with when its script is the one given: the context's
// policy and the script's SHA-256 as its one script source.
std::string seitenrichtlinie(const std::string& skript);

}  // namespace testhilfe
