// Explorer on Linux: xdg-open; no drive notices; leftover rclone processes through /proc.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "basis/fd_linux.h"
#include "basis/protokoll.h"
#include "system/system.h"

namespace nimbo::system {

namespace fs = std::filesystem;

void explorer_benachrichtigen(char, bool) {}  // file managers notice mounts themselves

void explorer_oeffnen(const std::string& ziel) {
  // Never through a shell: the text is one argument. The middle child exits at once, so the opener
  // is not our child and leaves no zombie; we do not wait for it.
  const char* argv[] = {"xdg-open", ziel.c_str(), nullptr};
  const int grenze = basis::fd_grenze();
  const pid_t kind = ::fork();
  if (kind < 0) return;
  if (kind == 0) {
    if (::fork() == 0) {
      basis::nur_standardstroeme_vererben(grenze);
      ::execvp(argv[0], const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::_exit(0);
  }
  while (::waitpid(kind, nullptr, 0) < 0 && errno == EINTR) {
  }
}

namespace {

struct Fremder {
  pid_t pid;
  fs::path bild;
};

// Not our child, so no wait: it is gone once /proc shows its image no more at that pid (it ended, it is
// a zombie its parent has not reaped yet, or the pid belongs to another program by now).
bool laeuft_noch(const Fremder& f) {
  std::error_code fehler;
  const auto bild = fs::read_symlink("/proc/" + std::to_string(f.pid) + "/exe", fehler);
  return !fehler && bild == f.bild;
}

// How often the wait after SIGTERM looks at the leftovers.
constexpr auto kTermAbfrage = std::chrono::milliseconds(50);

}  // namespace

std::size_t fremde_rclone_beenden(const fs::path& rclone_exe) {
  // Our two places as they lie, links never followed: /proc/<pid>/exe shows the file that runs, so a
  // place that is a link (or lies in a linked folder) matches no process, and a link to the system's
  // rclone never makes the user's own rclone count as ours.
  std::vector<fs::path> bekannt{rclone_exe.lexically_normal()};
  if (auto ordner = alter_ordner()) bekannt.push_back((*ordner / "rclone").lexically_normal());
  std::error_code fehler;

  const auto eigene = ::getpid();
  std::vector<Fremder> fremde;
  // Processes come and go while we walk: every step reports errors instead of throwing.
  for (fs::directory_iterator eintrag("/proc", fehler), ende; !fehler && eintrag != ende;
       eintrag.increment(fehler)) {
    const auto name = eintrag->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (pid == eigene) continue;
    std::error_code lesefehler;
    const auto bild = fs::read_symlink(eintrag->path() / "exe", lesefehler);
    if (lesefehler) continue;
    for (const auto& pfad : bekannt) {
      if (bild != pfad) continue;
      // SIGTERM first: rclone unmounts and ends cleanly on it, a SIGKILL can cut a cache note it rewrites.
      if (::kill(pid, SIGTERM) == 0) fremde.push_back({pid, bild});
      break;
    }
  }

  std::vector<Fremder> uebrig = fremde;
  const auto frist = std::chrono::steady_clock::now() + frist_nach_sigterm;
  while (!uebrig.empty()) {
    std::erase_if(uebrig, [](const Fremder& f) { return !laeuft_noch(f); });
    if (uebrig.empty() || std::chrono::steady_clock::now() >= frist) break;
    std::this_thread::sleep_for(kTermAbfrage);
  }
  auto log = protokoll::ziel(protokoll::system);
  for (const auto& f : fremde) {
    const bool haengt =
        std::any_of(uebrig.begin(), uebrig.end(), [&](const Fremder& u) { return u.pid == f.pid; });
    // The image is compared again right before: a pid that has gone meanwhile may be another program's.
    if (haengt && laeuft_noch(f) && ::kill(f.pid, SIGKILL) == 0)
      log->warn("[laufwerk] fremde Einbindung hart beendet: pid {} ({})", f.pid, f.bild.string());
    else
      log->warn("[laufwerk] fremde Einbindung beendet: pid {} ({})", f.pid, f.bild.string());
  }
  if (!fremde.empty()) std::this_thread::sleep_for(pause_nach_beenden);
  return fremde.size();
}

}  // namespace nimbo::system
