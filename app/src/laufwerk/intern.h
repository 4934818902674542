#pragma once
// Inside the module: the platform layer of the mount process and small helpers.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "basis/pfad.h"
#include "laufwerk/laufwerk.h"

namespace laufwerk {

void zufall(std::uint8_t* ziel, std::size_t laenge);

using basis::pfad_text;
// "exit code: N", or with the highest bit set "exit code: 0x…" in lower-case hexadecimal.
std::string exit_status_text(std::uint32_t code);

// The added variables as they go into the child's environment block: a name must be non-empty and hold
// neither '=' nor NUL, a value no NUL. The German sentence names the offending variable (never its value).
tl::expected<void, std::string> umgebung_pruefen(
    const std::vector<std::pair<std::string, std::string>>& umgebung);

// The companion's counters from its "vfs/stats" answer: uploads in progress plus queued, and the cache
// bytes when the answer names them.
void zaehler_lesen(const nlohmann::json& antwort, Anzeige& anzeige);

// --- platform layer (rclone_linux.cpp / rclone_windows.cpp) ---

// A port of a loopback listener opened and closed again; none when that fails.
std::optional<std::uint16_t> freier_rc_port();
// Creates the child with its streams on the null device; the error is the system's text.
tl::expected<Kind, std::string> kind_starten(const std::filesystem::path& programm,
                                             const std::vector<std::string>& argumente,
                                             const std::vector<std::pair<std::string, std::string>>& umgebung,
                                             std::optional<Job> job, const std::string& einhaengepunkt);
// Exit status text once the child has ended; none while it runs or when the query fails.
std::optional<std::string> kind_beendet(Kind& kind);
// Ends the child and waits for it without a limit. Linux: SIGTERM, then SIGKILL when it still runs after
// kind_term_frist. Windows: at once by force with exit code 1 (the job object knows no gentler way).
void kind_toeten(Kind& kind);
// rclone unmounts on SIGTERM within a second; five leave room for a busy mount on a loaded machine.
inline constexpr std::chrono::seconds kind_term_frist{5};
unsigned long kind_pid(const Kind& kind);
// A mount on the folder whose companion has gone (a killed program leaves one on Linux) is detached;
// true when there was one and it is gone. Windows removes the drive with its process: always false.
bool tote_einbindung_abhaengen(const std::filesystem::path& punkt);

}  // namespace laufwerk
