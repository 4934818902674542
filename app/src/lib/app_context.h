#pragma once
// The built-in application configuration, generated at build time from app/nimbo-drive.json (target
// nimbo_konfig); the page comes from shell/eingebettete_seite.h.

#include <string>
#include <tl/expected.hpp>

#include "shell/kontext.h"

namespace nimbo {

// The application context; an error only when a built-in value is malformed.
tl::expected<shell::Kontext, std::string> app_context(shell::Assets assets);

}  // namespace nimbo
