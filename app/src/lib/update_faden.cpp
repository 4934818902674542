#include <thread>

#include "lib/kern.h"
#include "lib/update.h"

namespace nimbo {

namespace {

struct EchteUhr : UpdateUhr {
  bool schlafen(std::chrono::seconds dauer) override {
    std::this_thread::sleep_for(dauer);
    return true;
  }
};

}  // namespace

void update_schleife(shell::App& app) {
  EchteUhr uhr;
  // A new hook with its own handle for every pass; it goes with that pass's updater.
  update_schleife(app, uhr, [](shell::App& a, ZustandHandle zustand) {
    return UpdaterBuilder(a).vor_dem_beenden(vor_dem_beenden(std::move(zustand))).bauen();
  });
}

void update_faden_starten(shell::App& app) {
  std::thread([&app] { update_schleife(app); }).detach();
}

}  // namespace nimbo
