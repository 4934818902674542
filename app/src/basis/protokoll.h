#pragma once
// The program's log targets. Every target writes to one shared list of outputs: setup adds the log file,
// tests add a capturing output. The list makes every message safe to write first.

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace protokoll {

inline constexpr const char* lib = "nimbo_drive_lib";
inline constexpr const char* laufwerk = "nimbo_drive_lib::laufwerk";
inline constexpr const char* system = "nimbo_drive_lib::system";

// At most this many bytes of one message reach the log: one line never fills the 40,000-byte file, and
// a peer's padded text cannot push the earlier lines out.
inline constexpr std::size_t zeile_grenze = 1000;

// A message as the log writes it, whoever gave its text (the program, the update server, the device
// service, the share, the companion): control characters (C0, DEL, C1, the Unicode line and paragraph
// separators and the bidirectional overrides) and bytes that are no UTF-8 in a visible form ("\n",
// "\x1b", "\u2028"), so that a text cannot begin a line of its own or hide what follows; longer than
// zeile_grenze, it is cut and says how many bytes are missing.
std::string entschaerfen(std::string_view text);

// The one list of outputs: every message is made safe here, before any output sees it.
class Ausgaben : public spdlog::sinks::dist_sink_mt {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string sicher = entschaerfen(std::string_view(msg.payload.data(), msg.payload.size()));
    spdlog::details::log_msg kopie = msg;
    kopie.payload = sicher;
    spdlog::sinks::dist_sink_mt::sink_it_(kopie);
  }
};

inline std::shared_ptr<Ausgaben> ausgaben() {
  static auto liste = std::make_shared<Ausgaben>();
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
