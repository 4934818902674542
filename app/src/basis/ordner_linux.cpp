#include "basis/ordner_linux.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace basis {

tl::expected<std::filesystem::path, std::string> heimordner() {
  if (const char* h = std::getenv("HOME"); h && *h == '/') return std::filesystem::path(h);
  if (auto* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir == '/')
    return std::filesystem::path(pw->pw_dir);
  return tl::unexpected(std::string("Kein Benutzerordner gefunden"));
}

tl::expected<std::filesystem::path, std::string> xdg_ordner(const char* variable, const char* standard) {
  if (const char* v = std::getenv(variable); v && *v == '/') return std::filesystem::path(v);
  return heimordner().map([&](const std::filesystem::path& heim) { return heim / standard; });
}

}  // namespace basis
