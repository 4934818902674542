#include "lib/kern.h"

namespace nimbo {

// The self-update thread starts here once it is built; until then nothing is started.
void update_faden_starten(shell::App&) {}

}  // namespace nimbo
