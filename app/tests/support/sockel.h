#pragma once
// The few socket calls of the test servers, over BSD sockets on Linux and Winsock under Wine.

#include <cstdint>

namespace testhilfe::sockel {

using Sock = std::intptr_t;
inline constexpr Sock kein = -1;

// A socket listening on 127.0.0.1 on a free port, which lands in `port`; kein when there is none.
Sock lauschen(int& port);
// The next connection, kein when none is waiting or accepting failed.
Sock annehmen(Sock lauscher);
// Whether the socket can be read (or written) within `ms` milliseconds.
bool bereit(Sock s, int ms, bool schreiben = false);
void nicht_blockieren(Sock s);
// Bytes received; 0 when the peer closed, negative on an error.
int empfangen(Sock s, char* puffer, int groesse);
// Bytes sent, never raising a signal; negative on an error, with `spaeter` set when it would block.
int senden(Sock s, const char* daten, int groesse, bool& spaeter);
void schliessen(Sock s);

}  // namespace testhilfe::sockel
