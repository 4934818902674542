#pragma once
// Inside the module: the one way the share is asked with PROPFIND.

#include <cstddef>
#include <string>

#include "api/anmeldung.h"
#include "netz/netz.h"

namespace api {

// A PROPFIND with the share's credentials, user agent and time limit, no body (all properties) and
// `grenze` bytes of answer at most. A 404 counts by its status alone, even when its body breaks off, and
// no redirect is followed: the credentials go to the share's own address only.
netz::Anfrage propfind_anfrage(const std::string& adresse, const Anmeldung& anmeldung, const char* tiefe,
                               std::size_t grenze);

}  // namespace api
