/*
 * Implements the small socket layer for the test servers over BSD sockets. Sockets are created
 * close-on-exec, so children started by the tests do not inherit them. send uses MSG_NOSIGNAL, so
 * a peer that closed early yields an error instead of SIGPIPE.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/sockel.h"

namespace testhilfe::sockel {

Sock lauschen(int& port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return kein;
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then reads
  // back.
  if (bind(s, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0 || listen(s, 64) != 0) {
    close(s);
    return kein;
  }
  socklen_t laenge = sizeof adresse;
  getsockname(s, reinterpret_cast<sockaddr*>(&adresse), &laenge);
  port = ntohs(adresse.sin_port);
  return s;
}

Sock annehmen(Sock lauscher) {
  const int v = accept4(static_cast<int>(lauscher), nullptr, nullptr, SOCK_CLOEXEC);
  return v < 0 ? kein : v;
}

bool bereit(Sock s, int ms, bool schreiben) {
  // Returns false after ms milliseconds without readiness; a poll error also counts as not ready.
  pollfd p{static_cast<int>(s), static_cast<short>(schreiben ? POLLOUT : POLLIN), 0};
  return poll(&p, 1, ms) > 0;
}

void nicht_blockieren(Sock s) {
  const int fd = static_cast<int>(s);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int empfangen(Sock s, char* puffer, int groesse) {
  return static_cast<int>(recv(static_cast<int>(s), puffer, static_cast<std::size_t>(groesse), 0));
}

int senden(Sock s, const char* daten, int groesse, bool& spaeter) {
  const auto n = send(static_cast<int>(s), daten, static_cast<std::size_t>(groesse), MSG_NOSIGNAL);
  spaeter = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  return static_cast<int>(n);
}

void schliessen(Sock s) { close(static_cast<int>(s)); }

}  // namespace testhilfe::sockel
