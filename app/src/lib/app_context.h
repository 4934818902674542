#pragma once
// The built-in application configuration and the embedded page, both generated at build time from
// app/nimbo-drive.json (targets nimbo_konfig and nimbo_seite).

#include <string>
#include <tl/expected.hpp>

#include "shell/eingebettete_seite.h"
#include "shell/kontext.h"

namespace nimbo {

// The embedded page (target nimbo_seite).
using shell::eingebettete_assets;

// The application context; an error only when a built-in value is malformed.
tl::expected<shell::Kontext, std::string> app_context(shell::Assets assets);

}  // namespace nimbo
