#pragma once
// The one text of an operating-system error: the system's message and " (os error N)".

#include <string>

namespace basis {

// The system's message for a raw code (errno on Linux, GetLastError or an HRESULT on Windows), with
// line breaks folded into blanks and no trailing blanks; empty when the system has none. On Windows a
// module name (such as "winhttp.dll") is asked for its own message table first; Linux ignores it.
std::string os_meldung(unsigned long code, const char* modul = nullptr);

// "<message> (os error N)"; "Unbekannter Fehler" stands in for a missing message.
std::string os_fehler(unsigned long code);

}  // namespace basis
