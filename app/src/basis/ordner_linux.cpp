/*
 * Resolves the user's home, the XDG base folders and a runtime folder, each falling back one step:
 * the variable, then the home, then the password database. laufzeitort opens the folder it settles
 * on with O_PATH and returns that descriptor together with the path.
 */
#include "basis/ordner_linux.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "basis/os_fehler.h"

namespace basis {

tl::expected<std::filesystem::path, std::string> heimordner() {
  // Relative or empty values are ignored: HOME set to "" or to "home" falls through to the
  // password database.
  if (const char* h = std::getenv("HOME"); h && *h == '/') return std::filesystem::path(h);
  if (auto* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir == '/')
    return std::filesystem::path(pw->pw_dir);
  return tl::unexpected(std::string("Kein Benutzerordner gefunden"));
}

tl::expected<std::filesystem::path, std::string> xdg_ordner(const char* variable, const char* standard) {
  if (const char* v = std::getenv(variable); v && *v == '/') return std::filesystem::path(v);
  return heimordner().map([&](const std::filesystem::path& heim) { return heim / standard; });
}

tl::expected<Laufzeitort, std::string> laufzeitort(const std::string& kennung, const std::string& ersatz) {
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt == '/') {
    Fd fd(open(rt, O_PATH | O_DIRECTORY | O_CLOEXEC));
    // A runtime folder that cannot be opened is not an error; the fallback below is used instead.
    if (fd) return Laufzeitort{std::move(fd), rt};
  }
  auto daten = xdg_ordner("XDG_DATA_HOME", ".local/share");
  if (!daten) return tl::unexpected(daten.error());
  const auto ordner = *daten / kennung / ersatz;
  std::error_code f;
  std::filesystem::create_directories(ordner.parent_path(), f);
  if (f) return tl::unexpected(os_fehler(f.value()));
  // An existing folder is accepted here and checked below, once it is opened. With O_NOFOLLOW a
  // symlink in its place fails the S_ISDIR test.
  if (mkdir(ordner.c_str(), 0700) != 0 && errno != EEXIST) return tl::unexpected(os_fehler(errno));
  Fd fd(open(ordner.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd || fstat(fd.get(), &st) != 0) return tl::unexpected(os_fehler(errno));
  // Mode 0700 passes and 0750 fails, since any group or other bit (077) makes the folder shared.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
    return tl::unexpected("Ordner " + ordner.string() + " gehört nicht allein diesem Benutzer");
  return Laufzeitort{std::move(fd), ordner};
}

}  // namespace basis
