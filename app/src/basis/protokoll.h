#pragma once
// The program's log targets. Every target writes to one shared list of outputs: setup adds the log file,
// tests add a capturing output.

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>

namespace protokoll {

inline constexpr const char* lib = "nimbo_drive_lib";
inline constexpr const char* laufwerk = "nimbo_drive_lib::laufwerk";
inline constexpr const char* system = "nimbo_drive_lib::system";

inline std::shared_ptr<spdlog::sinks::dist_sink_mt> ausgaben() {
  static auto liste = std::make_shared<spdlog::sinks::dist_sink_mt>();
  return liste;
}

// The logger of one target, made on first use; level info and above.
inline std::shared_ptr<spdlog::logger> ziel(const std::string& name) {
  static std::mutex sperre;
  std::lock_guard halten(sperre);
  if (auto vorhanden = spdlog::get(name)) return vorhanden;
  auto neu = std::make_shared<spdlog::logger>(name, ausgaben());
  neu->set_level(spdlog::level::info);
  neu->flush_on(spdlog::level::info);
  spdlog::register_logger(neu);
  return neu;
}

}  // namespace protokoll
