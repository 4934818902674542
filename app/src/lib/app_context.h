#pragma once
// The built-in application configuration and the embedded page, both generated at build time from
// app/nimbo-drive.json (target nimbo_konfig).

#include <string>
#include <tl/expected.hpp>

#include "shell/kontext.h"

namespace nimbo {

// The asset table of the page folder (Brotli bodies) with the policy's two hash lists.
shell::Assets eingebettete_assets();

// The application context; an error only when a built-in value is malformed.
tl::expected<shell::Kontext, std::string> app_context(shell::Assets assets);

}  // namespace nimbo
