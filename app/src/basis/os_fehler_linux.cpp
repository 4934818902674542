#include <string.h>

#include "basis/os_fehler.h"

namespace basis {

std::string os_meldung(unsigned long code, const char*) {
  char puffer[256];
  // The GNU form: returns the text, which need not lie in the buffer.
  const char* text = ::strerror_r(static_cast<int>(code), puffer, sizeof puffer);
  return text ? std::string(text) : std::string();
}

}  // namespace basis
