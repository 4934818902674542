#pragma once
// A small task runtime for the page's slow calls: a few worker threads run tasks (coroutines); blocking
// work goes to a pool of its own and is awaited without holding a worker. An exception that escapes a
// task, or blocking work that throws, becomes a text.

#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tl/expected.hpp>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace nimbo {

// The runtime's own description of a failure that escaped a task or its blocking work.
std::string aufgabe_fehlertext(std::exception_ptr fehler);

// Threads that take jobs from one queue. With `hoechstens` above `anfang`, a thread is added whenever a
// job arrives and no thread is idle.
class Faedenpool {
 public:
  Faedenpool(std::size_t anfang, std::size_t hoechstens);
  ~Faedenpool();
  Faedenpool(const Faedenpool&) = delete;
  Faedenpool& operator=(const Faedenpool&) = delete;
  // Jobs handed in after anhalten are dropped.
  void einreihen(std::function<void()> auftrag);
  // Lets the threads end after their current job; the destructor waits for them.
  void anhalten();

 private:
  void arbeiten();

  std::mutex sperre_;
  std::condition_variable wecker_;
  std::deque<std::function<void()>> schlange_;
  std::vector<std::thread> faeden_;
  std::size_t hoechstens_;
  std::size_t frei_ = 0;
  bool ende_ = false;
};

class Laufzeit;

// A task: a coroutine that starts on a worker once handed to Laufzeit::starten and frees itself at its
// end. Nobody waits for it.
class Aufgabe {
 public:
  struct promise_type {
    std::function<void(std::string)> bei_fehler;
    Aufgabe get_return_object() { return Aufgabe(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() {
      auto text = aufgabe_fehlertext(std::current_exception());
      if (bei_fehler) bei_fehler(std::move(text));
    }
  };

  Aufgabe(Aufgabe&& o) noexcept : griff_(std::exchange(o.griff_, {})) {}
  Aufgabe(const Aufgabe&) = delete;
  Aufgabe& operator=(const Aufgabe&) = delete;
  Aufgabe& operator=(Aufgabe&&) = delete;
  ~Aufgabe() {
    if (griff_) griff_.destroy();  // never started
  }

 private:
  friend class Laufzeit;
  explicit Aufgabe(std::coroutine_handle<promise_type> g) : griff_(g) {}
  std::coroutine_handle<promise_type> griff_;
};

class Laufzeit {
 public:
  explicit Laufzeit(std::size_t arbeiter = 2, std::size_t blockierend_hoechstens = 32);
  // Both pools stop taking jobs before either waits for its threads, since each hands jobs to the other.
  ~Laufzeit();
  Laufzeit(const Laufzeit&) = delete;
  Laufzeit& operator=(const Laufzeit&) = delete;

  // Hands the task to a worker and lets go of it. `bei_fehler` receives the text of an exception that
  // escapes the task.
  void starten(Aufgabe aufgabe, std::function<void(std::string)> bei_fehler = {});

  // Awaitable inside a task: runs f() on the blocking pool and resumes the task on a worker with f's
  // result, or with the runtime's text when f threw. Keep it in a named local and await that: GCC 12
  // mishandles a temporary awaiter with owned captures.
  template <typename F>
  auto blockierend(F f);

  void auf_arbeiter(std::function<void()> auftrag) { arbeiter_.einreihen(std::move(auftrag)); }
  void auf_blockierend(std::function<void()> auftrag) { blockierend_.einreihen(std::move(auftrag)); }

 private:
  Faedenpool blockierend_;
  Faedenpool arbeiter_;
};

// The program's one runtime, made on first use.
Laufzeit& laufzeit();

// What an awaited piece of blocking work yields: its value (std::monostate for none) or the text.
template <typename T>
using Blockiert = tl::expected<std::conditional_t<std::is_void_v<T>, std::monostate, T>, std::string>;

template <typename F>
auto Laufzeit::blockierend(F f) {
  using T = std::invoke_result_t<F&>;
  struct Warten {
    Laufzeit& laufzeit;
    F f;
    std::optional<Blockiert<T>> ergebnis;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> griff) {
      laufzeit.auf_blockierend([this, griff] {
        try {
          if constexpr (std::is_void_v<T>) {
            f();
            ergebnis.emplace(std::monostate{});
          } else {
            ergebnis.emplace(f());
          }
        } catch (...) {
          ergebnis.emplace(tl::unexpected(aufgabe_fehlertext(std::current_exception())));
        }
        laufzeit.auf_arbeiter([griff] { griff.resume(); });
      });
    }
    Blockiert<T> await_resume() { return std::move(*ergebnis); }
  };
  return Warten{*this, std::move(f), std::nullopt};
}

}  // namespace nimbo
