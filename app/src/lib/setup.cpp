#include "lib/start.h"

namespace nimbo {

// The start-up sequence grows here; for now the window opens unless started minimised.
tl::expected<void, std::string> setup(shell::App& app) {
  if (!minimiert_gestartet()) fenster_zeigen(app);
  return {};
}

}  // namespace nimbo
