// Windows sends a GUI program no signals; the end of the session reaches it through its window.

#include "lib/kern.h"

namespace nimbo {

void bei_signalen_beenden(shell::App&) {}

}  // namespace nimbo
