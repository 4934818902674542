#pragma once
// The page the build embeds: the files of the page folder (Brotli bodies) with the policy's two hash
// lists. Generated at build time from app/nimbo-drive.json into a target of its own (nimbo_seite), apart
// from the rest of the configuration, so that whatever serves the page can use the real one.

#include "shell/kontext.h"

namespace shell {

Assets eingebettete_assets();

}  // namespace shell
