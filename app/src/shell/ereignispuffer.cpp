/*
 * Holds events per name under one mutex until the page subscribes. Once a name is subscribed,
 * senden returns a delivery script, and abonniert returns the held events as scripts. neue_seite
 * forgets the subscriptions but keeps the held events.
 */
#include "shell/ereignispuffer.h"

#include "shell/bruecke.h"

namespace shell {

std::string Ereignispuffer::senden(const std::string& name, const Json& nutzlast) {
  std::lock_guard halten(sperre_);
  if (abos_.count(name)) return ereignis_skript(name, nutzlast);
  auto& liste = gehalten_[name];
  if (name == "zustand") liste.clear();
  // Once grenze (64) are held, the oldest is dropped before the push, so at most 64 remain.
  if (liste.size() >= grenze) liste.erase(liste.begin());
  liste.push_back(nutzlast);
  return {};
}

std::vector<std::string> Ereignispuffer::abonniert(const std::string& name) {
  std::lock_guard halten(sperre_);
  abos_.insert(name);
  std::vector<std::string> skripte;
  auto it = gehalten_.find(name);
  if (it == gehalten_.end()) return skripte;
  for (const auto& nutzlast : it->second) skripte.push_back(ereignis_skript(name, nutzlast));
  gehalten_.erase(it);
  return skripte;
}

void Ereignispuffer::neue_seite() {
  std::lock_guard halten(sperre_);
  abos_.clear();
}

}  // namespace shell
