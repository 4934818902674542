/*
 * Formats an operating-system error from os_meldung, putting a fixed German text in place of a
 * missing message.
 */
#include "basis/os_fehler.h"

#include <fmt/format.h>

namespace basis {

std::string os_fehler(unsigned long code) {
  auto text = os_meldung(code);
  if (text.empty()) text = "Unbekannter Fehler";
  return fmt::format("{} (os error {})", text, code);
}

}  // namespace basis
