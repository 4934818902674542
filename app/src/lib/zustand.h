#pragma once
// The shared drive-state record: the mailbox between the page's calls, the tray, the drive thread, the
// quit sequence and the updater. Every access goes through one mutex.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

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

// A broken invariant: the thread or task that meets it ends.
struct KaputteInvariante : std::logic_error {
  using std::logic_error::logic_error;
};

// The record behind its mutex. A holder that throws leaves the lock broken; every later attempt to take
// it throws KaputteInvariante.
class GeteilterZustand {
 public:
  explicit GeteilterZustand(Zustand anfang) : zustand_(std::move(anfang)) {}

  template <typename F>
  decltype(auto) mit(F&& f) {
    std::lock_guard sperre(mutex_);
    if (kaputt_) throw KaputteInvariante("Zustand: Sperre ist kaputt");
    try {
      return std::forward<F>(f)(zustand_);
    } catch (...) {
      kaputt_ = true;
      throw;
    }
  }

 private:
  std::mutex mutex_;
  bool kaputt_ = false;
  Zustand zustand_;
};

using ZustandHandle = std::shared_ptr<GeteilterZustand>;

struct App {
  std::filesystem::path einstellungen_pfad;
  ZustandHandle zustand;
};

}  // namespace nimbo
