#pragma once
// Stand-in of the HTTP seam for the fuzz targets: netz::senden and netz::Sitzung answer with the bytes the
// target hands it, read as an HTTP/1.1 answer ("HTTP/1.1 200 OK", header lines, a blank line, the body). The
// seam's promises hold as with a real server: no status line is a request without answer; a body
// shorter than its Content-Length broke off; a body over the request's limit is cut and marked; a
// redirect is the answer when the request allows none.

#include <string>
#include <string_view>

#include "netz/netz.h"

namespace fuzz {

// The answer of the next requests.
void antwort_setzen(std::string_view roh);
// The requests since the last antwort_setzen.
const std::vector<netz::Anfrage>& anfragen();

}  // namespace fuzz
