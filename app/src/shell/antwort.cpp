/*
 * Settles a page's call at most once, and collects the shell's registrations. The Antwort keeps
 * its state behind a shared pointer, so whichever of erfuellen or ablehnen runs first sends the
 * result. The Builder's methods each fill one part of reg_ and return the builder for chaining,
 * and laufen then moves reg_ to the platform.
 */
#include <atomic>

#include "shell/shell.h"

namespace shell {

struct Antwort::Zustand {
  std::function<void(bool, Json)> senden;
  std::atomic<bool> erledigt{false};
};

Antwort::Antwort(std::function<void(bool ok, Json wert)> senden) : zustand_(std::make_shared<Zustand>()) {
  zustand_->senden = std::move(senden);
}

void Antwort::erfuellen(Json wert) const {
  // exchange sets the flag and returns its old value in one atomic step, so of several calls, even
  // on different threads, only the first sends; any later erfuellen or ablehnen does nothing.
  if (!zustand_->erledigt.exchange(true)) zustand_->senden(true, std::move(wert));
}

void Antwort::ablehnen(Json fehler) const {
  if (!zustand_->erledigt.exchange(true)) zustand_->senden(false, std::move(fehler));
}

Builder& Builder::einzelinstanz(ZweiterStartHandler handler) {
  reg_.zweiter_start = std::move(handler);
  return *this;
}
Builder& Builder::updater() {
  reg_.updater = true;
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  reg_.setup = std::move(hook);
  return *this;
}
Builder& Builder::fenster_ereignisse(FensterHandler handler) {
  reg_.fenster = std::move(handler);
  return *this;
}
Builder& Builder::befehle(std::vector<std::string> namen, Dispatcher dispatcher) {
  reg_.befehl_namen = std::move(namen);
  reg_.befehle = std::move(dispatcher);
  return *this;
}

tl::expected<void, std::string> Builder::laufen(Kontext kontext) {
  return plattform_laufen(std::move(reg_), std::move(kontext));
}

}  // namespace shell
