// Single instance on Linux: a Unix socket in the user's runtime folder. The first start listens; a later
// start hands its arguments and folder over and ends before anything of its own exists.

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "basis/befehlszeile_linux.h"
#include "basis/ordner_linux.h"
#include "basis/os_fehler.h"
#include "shell/gtk_app_linux.h"

namespace shell::gtk {

namespace {

using basis::Fd;

// The most a second start may send.
constexpr std::size_t groesste_nachricht = 1u << 20;

// The socket's folder: the runtime folder, or a private one of the program's own without it.
using Ort = basis::Laufzeitort;

tl::expected<Ort, std::string> socket_ordner(const std::string& kennung) {
  return basis::laufzeitort(kennung, "einzelinstanz");
}

// The address reaches the socket through the opened folder, so that the folder's own path may be as
// long as it is: a socket address holds only 108 bytes.
tl::expected<sockaddr_un, std::string> adresse(const Ort& ort, const std::string& name) {
  const auto pfad = "/proc/self/fd/" + std::to_string(ort.ordner.get()) + "/" + name;
  sockaddr_un a{};
  if (pfad.size() >= sizeof a.sun_path) return tl::unexpected("Pfad zu lang: " + pfad);
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, pfad.c_str(), pfad.size());
  return a;
}

// Sends this start's arguments and folder to the running instance and waits for its receipt.
void uebergeben(int fd) {
  std::error_code f;
  auto ordner = std::filesystem::current_path(f);
  std::string text = Json{{"argumente", basis::befehlszeile()}, {"ordner", ordner.string()}}.dump(
      -1, ' ', false, Json::error_handler_t::replace);
  for (std::size_t gesendet = 0; gesendet < text.size();) {
    auto n = send(fd, text.data() + gesendet, text.size() - gesendet, MSG_NOSIGNAL);
    if (n <= 0) return;
    gesendet += std::size_t(n);
  }
  shutdown(fd, SHUT_WR);
  timeval frist{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &frist, sizeof frist);
  char c;
  while (recv(fd, &c, 1, 0) > 0) {
  }
}

struct Empfang {
  std::function<void(const std::string&)> angekommen;
  std::string text;
};

void annehmen(int hoerer, const std::function<void(const std::string&)>& angekommen) {
  int fd = accept4(hoerer, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  // Only this user's own starts are heard.
  ucred wer{};
  socklen_t laenge = sizeof wer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &wer, &laenge) != 0 || wer.uid != getuid()) {
    close(fd);
    return;
  }
  g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
      +[](gint fd, GIOCondition, gpointer d) -> gboolean {
        auto* e = static_cast<Empfang*>(d);
        char block[4096];
        auto n = read(fd, block, sizeof block);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
        if (n > 0 && e->text.size() + std::size_t(n) <= groesste_nachricht) {
          e->text.append(block, std::size_t(n));
          return G_SOURCE_CONTINUE;
        }
        if (n == 0) {
          (void)!write(fd, "ok\n", 3);
          e->angekommen(e->text);
        }
        close(fd);
        return G_SOURCE_REMOVE;
      },
      new Empfang{angekommen, {}}, +[](gpointer d) { delete static_cast<Empfang*>(d); });
}

}  // namespace

tl::expected<Einzelinstanz, std::string> einzelinstanz(const std::string& kennung) {
  auto ort = socket_ordner(kennung);
  if (!ort) return tl::unexpected(ort.error());
  const auto name = kennung + ".sock";
  auto a = adresse(*ort, name);
  if (!a) return tl::unexpected(a.error());
  const int ordner = ort->ordner.get();
  // The lock makes check-and-bind one step, so two starts at once cannot both become the first.
  Fd sperre(openat(ordner, (name + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!sperre || flock(sperre.get(), LOCK_EX) != 0) return tl::unexpected(basis::os_fehler(errno));
  Fd verbindung(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!verbindung) return tl::unexpected(basis::os_fehler(errno));
  if (connect(verbindung.get(), reinterpret_cast<sockaddr*>(&*a), sizeof *a) == 0) {
    flock(sperre.get(), LOCK_UN);
    uebergeben(verbindung.get());
    return Einzelinstanz{true, {}, {}};
  }
  // Nobody listens: a socket left by an ended instance is removed; nothing else is touched.
  const auto pfad = ort->pfad / name;
  struct stat st {};
  if (fstatat(ordner, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISSOCK(st.st_mode)) return tl::unexpected(pfad.string() + " ist kein Socket");
    unlinkat(ordner, name.c_str(), 0);
  }
  Fd hoerer(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!hoerer) return tl::unexpected(basis::os_fehler(errno));
  auto alt = umask(077);
  int r = bind(hoerer.get(), reinterpret_cast<sockaddr*>(&*a), sizeof *a);
  umask(alt);
  if (r != 0 || listen(hoerer.get(), 8) != 0) return tl::unexpected(basis::os_fehler(errno));
  return Einzelinstanz{false, std::move(hoerer), pfad};
}

void starts_hoeren(int hoerer, std::function<void(const std::string&)> angekommen) {
  g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, hoerer, G_IO_IN,
      +[](gint fd, GIOCondition, gpointer d) -> gboolean {
        annehmen(fd, *static_cast<std::function<void(const std::string&)>*>(d));
        return G_SOURCE_CONTINUE;
      },
      new std::function<void(const std::string&)>(std::move(angekommen)),
      +[](gpointer d) { delete static_cast<std::function<void(const std::string&)>*>(d); });
}

}  // namespace shell::gtk
