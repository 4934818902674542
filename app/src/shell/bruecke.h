#pragma once
// The page's side of the call bridge, shared by the platform backends: the injected script interface,
// the gate in front of the dispatcher and the scripts that settle calls and deliver events.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace shell {

// The script injected before the page's own: defines window.__NIMBO__ (see shell.h). It posts messages
// {"id", "name", "argumente"} as text through post, a script expression for a function of one text that
// the backend provides.
std::string seiten_schnittstelle(std::string_view post);

// Script that settles call id on the page.
std::string antwort_skript(std::uint64_t id, bool ok, const Json& wert);
// Script that delivers an event to the page's subscribers.
std::string ereignis_skript(const std::string& name, const Json& nutzlast);

class Bruecke {
 public:
  Bruecke(const Kontext& kontext, std::vector<std::string> befehl_namen, Dispatcher befehle);

  // One raw message of the page. senden(script) must run the script in the page; it may be called from any
  // thread, once per call.
  void nachricht(App& app, std::string_view text, std::function<void(std::string)> senden);

  // Routes one call: the program's own names to the dispatcher, granted facility calls to the shell,
  // everything else is refused.
  void aufruf(App& app, const std::string& name, const Json& argumente, Antwort antwort);

  // Called with the event's name after the page's subscription was answered, so that events held for
  // it can follow the answer.
  void bei_abo(std::function<void(const std::string& name)> f) { bei_abo_ = std::move(f); }

 private:
  std::set<std::string> befehl_namen_;
  std::set<std::string> erlaubt_;
  Dispatcher befehle_;
  std::function<void(const std::string&)> bei_abo_;
};

}  // namespace shell
