// Explorer on Linux: xdg-open; no drive notices; leftover rclone processes through /proc.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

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

std::size_t fremde_rclone_beenden(const fs::path& rclone_exe) {
  // Our two places as they lie, links never followed: /proc/<pid>/exe shows the file that runs, so a
  // place that is a link (or lies in a linked folder) matches no process, and a link to the system's
  // rclone never makes the user's own rclone count as ours.
  std::vector<fs::path> bekannt{rclone_exe.lexically_normal()};
  if (auto ordner = alter_ordner()) bekannt.push_back((*ordner / "rclone").lexically_normal());
  std::error_code fehler;

  const auto eigene = ::getpid();
  std::size_t beendet = 0;
  auto log = protokoll::ziel(protokoll::system);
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
      if (::kill(pid, SIGKILL) == 0) {
        log->warn("[laufwerk] fremde Einbindung beendet: pid {} ({})", pid, bild.string());
        ++beendet;
      }
      break;
    }
  }
  if (beendet > 0) std::this_thread::sleep_for(pause_nach_beenden);
  return beendet;
}

}  // namespace nimbo::system
