#pragma once
// Events for a page that is not listening yet. The web view comes into being at the window's first show,
// so events sent before then (or before the page has subscribed to them) would be lost; the shell holds
// them instead and delivers them once the page subscribes: of "zustand" only the latest (each one is the
// whole state), of every other event each one in order (the tray's "frage" must not be lost).

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace shell {

class Ereignispuffer {
 public:
  // The script that delivers the event now, or an empty text when the event is held.
  std::string senden(const std::string& name, const Json& nutzlast);
  // The page has subscribed to name: from now on its events go through; returns the scripts of the held
  // ones, in the order they were sent.
  std::vector<std::string> abonniert(const std::string& name);
  // A new page was loaded: it has no subscriptions yet.
  void neue_seite();

  // Bound on the events held per name; past it the oldest one goes (a page that never subscribes must
  // not grow the program without end).
  static constexpr std::size_t grenze = 64;

 private:
  std::mutex sperre_;
  std::set<std::string> abos_;
  std::map<std::string, std::vector<Json>> gehalten_;
};

}  // namespace shell
