/*
 * Implements the thread pools and the runtime that hands coroutine tasks to them. Each pool thread
 * loops in arbeiten and counts itself idle in frei_ while it waits, so einreihen can tell when
 * every thread is busy and add one, up to hoechstens_. Laufzeit::starten moves the coroutine
 * handle out of the Aufgabe, so that the Aufgabe's destructor no longer destroys it, and queues
 * the task's first resume on a worker pool thread.
 */
#include "lib/aufgaben.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace nimbo {

std::string aufgabe_fehlertext(std::exception_ptr fehler) {
  try {
    std::rethrow_exception(fehler);
  } catch (const std::exception& e) {
    return fmt::format("Aufgabe fehlgeschlagen: {}", e.what());
  } catch (...) {
    return "Aufgabe fehlgeschlagen";
  }
}

Faedenpool::Faedenpool(std::size_t anfang, std::size_t hoechstens)
    : hoechstens_(std::max(anfang, hoechstens)) {
  std::lock_guard halten(sperre_);
  for (std::size_t i = 0; i < anfang; ++i) faeden_.emplace_back([this] { arbeiten(); });
}

Faedenpool::~Faedenpool() {
  anhalten();
  for (auto& f : faeden_) f.join();
}

void Faedenpool::anhalten() {
  {
    std::lock_guard halten(sperre_);
    ende_ = true;
  }
  wecker_.notify_all();
}

void Faedenpool::einreihen(std::function<void()> auftrag) {
  // Woken under the lock: once it is released, a caller on another pool's thread no longer touches this
  // one, which may then be destroyed.
  std::lock_guard halten(sperre_);
  if (ende_) return;
  schlange_.push_back(std::move(auftrag));
  // Example: frei_ 0, one job queued and 3 of at most 32 threads gives a fourth thread.
  if (frei_ < schlange_.size() && faeden_.size() < hoechstens_) faeden_.emplace_back([this] { arbeiten(); });
  wecker_.notify_one();
}

void Faedenpool::arbeiten() {
  std::unique_lock halten(sperre_);
  for (;;) {
    ++frei_;
    wecker_.wait(halten, [&] { return ende_ || !schlange_.empty(); });
    --frei_;
    // ende_ is tested before the queue, so jobs still queued at anhalten are never run.
    if (ende_) return;
    auto auftrag = std::move(schlange_.front());
    schlange_.pop_front();
    halten.unlock();
    auftrag();
    halten.lock();
  }
}

Laufzeit::Laufzeit(std::size_t arbeiter, std::size_t blockierend_hoechstens)
    : blockierend_(0, blockierend_hoechstens), arbeiter_(arbeiter, arbeiter) {}

Laufzeit::~Laufzeit() {
  blockierend_.anhalten();
  arbeiter_.anhalten();
}

void Laufzeit::starten(Aufgabe aufgabe, std::function<void(std::string)> bei_fehler) {
  // Emptying the Aufgabe's handle stops its destructor from destroying the running coroutine.
  auto griff = std::exchange(aufgabe.griff_, {});
  griff.promise().bei_fehler = std::move(bei_fehler);
  arbeiter_.einreihen([griff] { griff.resume(); });
}

Laufzeit& laufzeit() {
  // Never destroyed: the process ends with tasks possibly still waiting.
  static auto* einzige = new Laufzeit();
  return *einzige;
}

}  // namespace nimbo
