#pragma once
// The shared drive-state record: the mailbox between the page's calls, the tray, the drive thread, the
// quit sequence and the updater. Every access goes through one mutex.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "api/anmeldung.h"

namespace nimbo {

struct Zustand {
  std::string phase = "getrennt";
  std::string meldung;
  std::string hinweis;
  std::uint64_t uploads = 0;
  std::uint64_t cache_bytes = 0;
  char buchstabe = 'A';
  std::optional<api::Anmeldung> anmeldung;
  bool soll_verbunden = false;
  bool neu_verbinden = false;
  bool cache_leeren = false;
  bool beenden = false;
  bool beendet = false;
};

// A broken invariant: the thread or task that meets it ends. The drive thread and the update thread
// catch it at the top of their body and return, so the rest of the program runs on; on the main
// thread nothing catches it, and it ends the program (std::terminate).
struct KaputteInvariante : std::logic_error {
  using std::logic_error::logic_error;
};

// The record behind its one mutex. Holders read or write a few fields and let go; nothing that can
// fail belongs inside. Should a holder throw all the same, the lock counts as broken: the exception
// goes on to the holder's thread, and every later attempt to take the lock, on any thread, throws
// KaputteInvariante. Taking it twice on one thread would deadlock; it throws instead.
class GeteilterZustand {
 public:
  explicit GeteilterZustand(Zustand anfang) : zustand_(std::move(anfang)) {}
  GeteilterZustand(const GeteilterZustand&) = delete;
  GeteilterZustand& operator=(const GeteilterZustand&) = delete;

  // Runs f(Zustand&) under the lock and returns its result.
  template <typename F>
  decltype(auto) mit(F&& f) {
    if (besitzer_.load() == std::this_thread::get_id())
      throw KaputteInvariante("Zustand: Sperre auf demselben Faden zweimal genommen");
    std::lock_guard sperre(mutex_);
    if (kaputt_) throw KaputteInvariante("Zustand: Sperre ist kaputt");
    struct Besitz {
      std::atomic<std::thread::id>& b;
      explicit Besitz(std::atomic<std::thread::id>& x) : b(x) { b.store(std::this_thread::get_id()); }
      ~Besitz() { b.store(std::thread::id()); }
    } besitz(besitzer_);
    try {
      return std::forward<F>(f)(zustand_);
    } catch (...) {
      kaputt_ = true;
      throw;
    }
  }

  // True once a holder has thrown; for the log of a thread that ends on it.
  bool kaputt() {
    std::lock_guard sperre(mutex_);
    return kaputt_;
  }

 private:
  std::mutex mutex_;
  bool kaputt_ = false;
  std::atomic<std::thread::id> besitzer_{};
  Zustand zustand_;
};

using ZustandHandle = std::shared_ptr<GeteilterZustand>;

// The application state that every call of the page reaches.
struct App {
  std::filesystem::path einstellungen_pfad;
  ZustandHandle zustand;
};

}  // namespace nimbo
