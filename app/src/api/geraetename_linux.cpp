#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "api/dienst.h"
#include "api/zeichen.h"

namespace api {

namespace {
constexpr const char* ersatz = "Windows-PC";
}

std::string geraetename() {
  // COMPUTERNAME is normally unset here; the host name stands in for it.
  if (const char* wert = std::getenv("COMPUTERNAME")) return zeichen::utf8_gueltig(wert) ? wert : ersatz;
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0' || !zeichen::utf8_gueltig(name))
    return ersatz;
  return name;
}

}  // namespace api
