#pragma once
// The tray icons of one application by id, shared by every backend. Safe from any thread.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tl/expected.hpp>
#include <vector>

namespace shell {

template <typename T>
class TrayTabelle {
 public:
  // The error when the id is taken; then nothing is made. `machen` runs outside the table's lock (it may
  // take long or call back into the application) and its error is passed on.
  tl::expected<std::shared_ptr<T>, std::string> anlegen(
      const std::string& id, const std::function<tl::expected<std::shared_ptr<T>, std::string>()>& machen) {
    {
      std::lock_guard halten(sperre_);
      if (trays_.count(id) || in_arbeit_.count(id)) return tl::unexpected(vergeben(id));
      in_arbeit_[id] = true;
    }
    auto neu = machen();
    std::lock_guard halten(sperre_);
    in_arbeit_.erase(id);
    if (neu) trays_[id] = *neu;
    return neu;
  }

  tl::expected<std::shared_ptr<T>, std::string> finden(const std::string& id) const {
    std::lock_guard halten(sperre_);
    auto it = trays_.find(id);
    if (it == trays_.end()) return tl::unexpected("Kein Tray-Symbol \"" + id + "\"");
    return it->second;
  }

  // The first icon that matches; null when none does.
  std::shared_ptr<T> finden_wenn(const std::function<bool(const T&)>& passt) const {
    std::lock_guard halten(sperre_);
    for (const auto& [id, t] : trays_)
      if (passt(*t)) return t;
    return nullptr;
  }

  std::vector<std::shared_ptr<T>> alle() const {
    std::lock_guard halten(sperre_);
    std::vector<std::shared_ptr<T>> liste;
    for (const auto& [id, t] : trays_) liste.push_back(t);
    return liste;
  }

  // Empties the table and hands over what it held (at exit: every icon is removed).
  std::vector<std::shared_ptr<T>> entnehmen() {
    std::lock_guard halten(sperre_);
    std::vector<std::shared_ptr<T>> liste;
    for (auto& [id, t] : trays_) liste.push_back(std::move(t));
    trays_.clear();
    return liste;
  }

  static std::string vergeben(const std::string& id) {
    return "Das Tray-Symbol \"" + id + "\" gibt es schon";
  }

 private:
  mutable std::mutex sperre_;
  std::map<std::string, std::shared_ptr<T>> trays_;
  std::map<std::string, bool> in_arbeit_;
};

}  // namespace shell
