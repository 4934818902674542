#pragma once
// The state registry behind App::verwalten / App::verwaltet, shared by every backend: one value per
// type, the first registration of a type counts.

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace shell {

class Register {
 public:
  // A second value of a type already registered is dropped.
  void eintragen(std::type_index typ, std::shared_ptr<void> wert) {
    std::lock_guard halten(sperre_);
    werte_.emplace(typ, std::move(wert));
  }
  // Null when no value of that type was registered.
  std::shared_ptr<void> finden(std::type_index typ) const {
    std::lock_guard halten(sperre_);
    auto it = werte_.find(typ);
    return it == werte_.end() ? nullptr : it->second;
  }

 private:
  mutable std::mutex sperre_;
  std::map<std::type_index, std::shared_ptr<void>> werte_;
};

}  // namespace shell
