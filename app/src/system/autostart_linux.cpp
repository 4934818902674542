// Autostart on Linux: an XDG autostart file; the older setup under the XDG folders.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "system/intern.h"
#include "system/ordner_linux.h"
#include "system/system.h"

namespace nimbo::system {

namespace fs = std::filesystem;

namespace {

// Only this file name is looked at by autostart_aktiv and removed when switched off; the "Nimbo
// Drive.desktop" of autostart_verknuepfung in the same folder belongs to the older setup.
fs::path autostart_datei() { return intern::autostart_ordner() / "nimbo-drive.desktop"; }

// One quoted argument of an Exec key: first the quoting of the argument, then the escapes of a string
// value, so that blanks, quotes, backslashes, $ and % in the path arrive unchanged.
std::string exec_argument(const std::string& text) {
  // Order matters: the second pass doubles the backslashes the first one adds. Example: /opt/a b$c
  // becomes "/opt/a b\$c", then "/opt/a b\\$c" in the file.
  std::string zitiert = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') zitiert.push_back('\\');
    zitiert.push_back(c);
  }
  zitiert.push_back('"');
  std::string wert;
  for (char c : zitiert) {
    switch (c) {
      case '\\':
        wert += "\\\\";
        break;
      case '\n':
        wert += "\\n";
        break;
      case '\t':
        wert += "\\t";
        break;
      case '\r':
        wert += "\\r";
        break;
      case '%':
        wert += "%%";
        break;
      default:
        wert.push_back(c);
    }
  }
  return wert;
}

// An existing file is truncated and written over in place; the loop repeats because write may take
// fewer bytes than asked, and an interrupted call is retried.
tl::expected<void, std::string> schreiben(const fs::path& pfad, const std::string& inhalt) {
  const int datei = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (datei < 0) return tl::unexpected(fehlertext_os(errno));
  std::size_t geschrieben = 0;
  while (geschrieben < inhalt.size()) {
    const auto n = ::write(datei, inhalt.data() + geschrieben, inhalt.size() - geschrieben);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may change errno.
      const int fehler = errno;
      ::close(datei);
      return tl::unexpected(fehlertext_os(fehler));
    }
    geschrieben += static_cast<std::size_t>(n);
  }
  // A failing close is reported too, as the data may not have reached the file.
  if (::close(datei) != 0) return tl::unexpected(fehlertext_os(errno));
  return {};
}

}  // namespace

bool autostart_aktiv() {
  std::error_code fehler;
  return fs::is_regular_file(autostart_datei(), fehler);
}

tl::expected<void, std::string> autostart_eintragen(bool an) {
  // Switching off needs no program path.
  if (!an) return autostart_eintragen_fuer(false, {});
  std::error_code fehler;
  // The running program's own path, read from the kernel's link to it.
  const auto programm = fs::read_symlink("/proc/self/exe", fehler);
  if (fehler) return tl::unexpected(fehlertext(fehler));
  return autostart_eintragen_fuer(true, programm);
}

tl::expected<void, std::string> autostart_eintragen_fuer(bool an, const fs::path& programm) {
  const auto datei = autostart_datei();
  std::error_code fehler;
  if (!an) {
    fs::remove(datei, fehler);  // a missing file or a failure is ignored, as with a missing value
    return {};
  }
  // Makes the autostart folder when it does not exist yet.
  fs::create_directories(datei.parent_path(), fehler);
  if (fehler) return tl::unexpected(fehlertext(fehler));
  return schreiben(datei,
                   "[Desktop Entry]\n"
                   "Type=Application\n"
                   "Name=Nimbo Drive\n"
                   "Exec=" +
                       exec_argument(programm.string()) +
                       " --minimized\n"
                       "X-GNOME-Autostart-enabled=true\n");
}

// Never empty on Linux, so alte_einrichtung_vorhanden always checks this folder.
std::optional<fs::path> alter_ordner() { return intern::daten_basis() / "NimboDrive"; }

std::optional<fs::path> autostart_verknuepfung() {
  return intern::autostart_ordner() / "Nimbo Drive.desktop";
}

tl::expected<void, std::string> intern::umbenennen(const fs::path& von, const fs::path& nach) {
  // rename fails with an error across file systems, so the cache is never copied.
  if (std::rename(von.c_str(), nach.c_str()) != 0) return tl::unexpected(fehlertext_os(errno));
  return {};
}

}  // namespace nimbo::system
