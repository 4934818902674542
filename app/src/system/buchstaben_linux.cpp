// Drive letters on Linux: letter X is the folder "X:" below <local data>/laufwerke; it is occupied while
// that folder is a mount point.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "basis/fd_linux.h"
#include "system/ordner_linux.h"
#include "system/system.h"

namespace nimbo::system {

namespace {

// mountinfo writes blank, tab, newline and backslash in paths as \ooo.
std::string entschluesseln(const std::string& feld) {
  std::string text;
  for (std::size_t i = 0; i < feld.size(); ++i) {
    if (feld[i] == '\\' && i + 3 < feld.size()) {
      const auto oktal = feld.substr(i + 1, 3);
      if (oktal.find_first_not_of("01234567") == std::string::npos) {
        text.push_back(static_cast<char>(std::stoi(oktal, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    text.push_back(feld[i]);
  }
  return text;
}

// The mount table, read again only after the kernel reported a change of it (the file signals one as a
// priority event). The drive thread asks every second, and on a virtual machine every system call costs.
class Einhaengetabelle {
 public:
  // The mount points (resolved paths) and whether the table changed since the last call.
  std::pair<const std::set<std::string>*, bool> lesen() {
    bool geaendert = false;
    if (!fd_) {
      fd_ = basis::Fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
      geaendert = true;
    } else {
      pollfd p{fd_.get(), POLLPRI, 0};
      geaendert = ::poll(&p, 1, 0) != 0;  // an error counts as a change, too
    }
    if (geaendert) neu_lesen();
    return {&punkte_, geaendert};
  }

 private:
  void neu_lesen() {
    punkte_.clear();
    std::string text;
    if (fd_ && ::lseek(fd_.get(), 0, SEEK_SET) == 0) {
      char puffer[8192];
      for (;;) {
        const auto n = ::read(fd_.get(), puffer, sizeof puffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          if (n < 0) fd_.freigeben();  // opened afresh at the next call
          break;
        }
        text.append(puffer, static_cast<std::size_t>(n));
      }
    } else {
      fd_.freigeben();
    }
    // The fifth field of each line is the mount point.
    std::string_view rest(text);
    while (!rest.empty()) {
      const auto ende = rest.find('\n');
      std::string_view zeile = rest.substr(0, ende);
      rest = ende == std::string_view::npos ? std::string_view() : rest.substr(ende + 1);
      for (int i = 0; i < 4; ++i) {
        const auto blank = zeile.find(' ');
        zeile = blank == std::string_view::npos ? std::string_view() : zeile.substr(blank + 1);
      }
      if (zeile.empty()) continue;
      punkte_.insert(entschluesseln(std::string(zeile.substr(0, zeile.find(' ')))));
    }
  }

  basis::Fd fd_;
  std::set<std::string> punkte_;
};

}  // namespace

std::filesystem::path einhaengepunkt(char buchstabe) {
  return intern::lokale_daten() / "laufwerke" / (std::string(1, buchstabe) + ":");
}

std::uint32_t laufwerksmaske() {
  static std::mutex sperre;
  static Einhaengetabelle tabelle;
  static std::filesystem::path ordner_gefragt, ordner_aufgeloest;
  std::lock_guard lock(sperre);
  const auto [punkte, geaendert] = tabelle.lesen();
  // The kernel lists resolved paths. The letters' folder is resolved again only when it or the mount
  // table changed, a letter's own folder only when it is a link itself.
  const auto ordner = intern::lokale_daten() / "laufwerke";
  if (geaendert || ordner != ordner_gefragt) {
    std::error_code fehler;
    ordner_aufgeloest = std::filesystem::weakly_canonical(ordner, fehler);
    ordner_gefragt = fehler ? std::filesystem::path() : ordner;
    if (fehler) return 0;
  }
  // Advanced with the error code: the increment's throwing form would leave this function, and the caller's
  // lock, by an exception. What cannot be read holds no letter in use.
  std::error_code fehler;
  std::uint32_t maske = 0;
  for (std::filesystem::directory_iterator it(ordner_aufgeloest, fehler), ende; !fehler && it != ende;
       it.increment(fehler)) {
    const auto name = it->path().filename().string();
    if (name.size() != 2 || name[1] != ':' || name[0] < 'A' || name[0] > 'Z') continue;
    std::error_code f;
    const auto punkt = it->is_symlink(f) ? std::filesystem::weakly_canonical(it->path(), f) : it->path();
    if (!f && punkte->count(punkt.string())) maske |= 1u << (name[0] - 'A');
  }
  return maske;
}

std::vector<char> netzlaufwerk_buchstaben() { return {}; }

}  // namespace nimbo::system
