/*
 * Implements the same socket layer over Winsock, for use under Wine. WSAStartup runs once per
 * process, on the first lauschen; the other functions rely on that having happened.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "support/sockel.h"

namespace testhilfe::sockel {

namespace {

SOCKET roh(Sock s) { return static_cast<SOCKET>(s); }

void starten() {
  // The function-local static is initialised once and thread-safely, so concurrent first calls
  // start Winsock only once.
  static const bool einmal = [] {
    WSADATA daten;
    return WSAStartup(MAKEWORD(2, 2), &daten) == 0;
  }();
  (void)einmal;
}

}  // namespace

Sock lauschen(int& port) {
  starten();
  const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return kein;
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0 || listen(s, 64) != 0) {
    closesocket(s);
    return kein;
  }
  int laenge = sizeof adresse;
  getsockname(s, reinterpret_cast<sockaddr*>(&adresse), &laenge);
  port = ntohs(adresse.sin_port);
  return static_cast<Sock>(s);
}

Sock annehmen(Sock lauscher) {
  const SOCKET v = accept(roh(lauscher), nullptr, nullptr);
  return v == INVALID_SOCKET ? kein : static_cast<Sock>(v);
}

bool bereit(Sock s, int ms, bool schreiben) {
  fd_set menge;
  FD_ZERO(&menge);
  FD_SET(roh(s), &menge);
  // Splits the milliseconds into seconds and microseconds: 1500 becomes {1, 500000}.
  timeval warten{ms / 1000, (ms % 1000) * 1000};
  // Winsock ignores the first argument. The one socket goes into either the read set or the write
  // set.
  return select(0, schreiben ? nullptr : &menge, schreiben ? &menge : nullptr, nullptr, &warten) > 0;
}

void nicht_blockieren(Sock s) {
  u_long an = 1;
  ioctlsocket(roh(s), FIONBIO, &an);
}

int empfangen(Sock s, char* puffer, int groesse) { return recv(roh(s), puffer, groesse, 0); }

int senden(Sock s, const char* daten, int groesse, bool& spaeter) {
  const int n = send(roh(s), daten, groesse, 0);
  spaeter = n < 0 && WSAGetLastError() == WSAEWOULDBLOCK;
  return n;
}

void schliessen(Sock s) { closesocket(roh(s)); }

}  // namespace testhilfe::sockel
