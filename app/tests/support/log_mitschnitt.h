/*
 * Captures log lines for tests by adding a spdlog sink to protokoll::ausgaben() on construction
 * and removing it on destruction. Each message is formatted from its level, logger name and
 * payload, appended under a mutex, and read back as a copy.
 */
#pragma once
// Captures every log line of the program's targets while it lives.

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "basis/protokoll.h"

namespace testhilfe {

class LogMitschnitt {
 public:
  LogMitschnitt() : senke_(std::make_shared<Senke>()) { protokoll::ausgaben()->add_sink(senke_); }
  ~LogMitschnitt() { protokoll::ausgaben()->remove_sink(senke_); }
  LogMitschnitt(const LogMitschnitt&) = delete;
  LogMitschnitt& operator=(const LogMitschnitt&) = delete;

  // Lines as "<level> <target>: <message>", e.g. "warning nimbo_drive_lib::system: [laufwerk] …".
  std::vector<std::string> zeilen() const {
    std::lock_guard halten(senke_->sperre_zeilen);
    return senke_->zeilen;
  }
  bool enthaelt(const std::string& teil) const {
    for (const auto& z : zeilen())
      if (z.find(teil) != std::string::npos) return true;
    return false;
  }

 private:
  // base_sink locks its own mutex around sink_it_; sperre_zeilen separately guards the vector
  // against readers in zeilen(), which do not take that lock.
  struct Senke : spdlog::sinks::base_sink<std::mutex> {
    std::mutex sperre_zeilen;
    std::vector<std::string> zeilen;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      // Only level, logger name and raw payload are used, with no timestamp or pattern formatting.
      std::string zeile = std::string(spdlog::level::to_string_view(msg.level).data(),
                                      spdlog::level::to_string_view(msg.level).size()) +
                          " " + std::string(msg.logger_name.data(), msg.logger_name.size()) + ": " +
                          std::string(msg.payload.data(), msg.payload.size());
      std::lock_guard halten(sperre_zeilen);
      zeilen.push_back(std::move(zeile));
    }
    // Lines are stored at once, so there is nothing to flush.
    void flush_() override {}
  };
  std::shared_ptr<Senke> senke_;
};

}  // namespace testhilfe
