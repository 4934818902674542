#pragma once
// How often a page whose web process ended is brought back. A process that ends again and again (a page
// that crashes it, memory that stays short) must not be restarted without end: at most three recoveries
// within any minute; a fourth failure in it stops them for good, and the tray and the drive go on.

#include <chrono>
#include <deque>

namespace shell {

class Ausfallgrenze {
 public:
  using Uhr = std::chrono::steady_clock;
  static constexpr std::size_t hoechstens = 3;
  static constexpr std::chrono::seconds zeitraum{60};

  // A failure at `jetzt`: true when the page is to be brought back; false from the first failure past
  // the bound on, whenever it comes.
  bool wiederholen(Uhr::time_point jetzt);
  bool aufgegeben() const { return aufgegeben_; }

 private:
  std::deque<Uhr::time_point> erholungen_;
  bool aufgegeben_ = false;
};

}  // namespace shell
