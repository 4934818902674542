// The system's requests to end (the desktop's SIGTERM at logout, Ctrl-C, a closed terminal) go through
// the quit sequence, so that the companion is stopped and no dead mount stays behind.

#include <glib-unix.h>
#include <signal.h>

#include <atomic>

#include "lib/kern.h"

namespace nimbo {

void bei_signalen_beenden(shell::App& app) {
  // Dispatched in the main loop, not in a signal handler: the quit sequence may start there.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        +[](gpointer a) -> gboolean {
          static std::atomic<bool> schon{false};
          // The watch stays: without it a second signal would end the program in the middle.
          if (!schon.exchange(true)) beenden(*static_cast<shell::App*>(a), true);
          return G_SOURCE_CONTINUE;
        },
        &app);
  }
}

}  // namespace nimbo
