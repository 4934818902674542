#pragma once
// Owner of one handle of the system: no copies, a move hands the handle over, the end closes it.

#include <utility>

namespace basis {

template <typename T, auto Schliessen, auto Leer = T{}>
class Besitz {
 public:
  Besitz() = default;
  explicit Besitz(T wert) : wert_(wert) {}
  ~Besitz() { freigeben(); }
  Besitz(const Besitz&) = delete;
  Besitz& operator=(const Besitz&) = delete;
  Besitz(Besitz&& anderer) noexcept : wert_(std::exchange(anderer.wert_, Leer)) {}
  Besitz& operator=(Besitz&& anderer) noexcept {
    if (this != &anderer) {
      freigeben();
      wert_ = std::exchange(anderer.wert_, Leer);
    }
    return *this;
  }
  T get() const { return wert_; }
  explicit operator bool() const { return wert_ != Leer; }
  // Gives the handle up without closing it.
  T loslassen() { return std::exchange(wert_, Leer); }
  // Closes the handle now; the owner is empty afterwards.
  void freigeben() {
    if (wert_ != Leer) Schliessen(std::exchange(wert_, Leer));
  }

 private:
  T wert_ = Leer;
};

}  // namespace basis
