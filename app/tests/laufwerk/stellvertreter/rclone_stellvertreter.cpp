// Stand-in companion for the Windows tests (the real rclone cannot mount under Wine): started as
// rclone.exe with the mount command line, it maps the letter with DefineDosDeviceW while it runs, writes
// what it received to "<exe>.aufruf" (its arguments, the seven variables of a start, every other RCLONE_
// variable it inherited), and answers "vfs/stats" and "core/quit" on the --rc-addr port with
// the user and password from RCLONE_RC_USER / RCLONE_RC_PASS. With NIMBO_STELLVERTRETER=taub it answers
// "core/quit" but keeps running.

// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "basis/utf16_windows.h"

namespace {

using utf16::schmal;

// An unset variable comes back as "", so unset and empty look the same to the credential header
// and to the "taub" check.
std::string variable(const char* name) {
  const char* wert = std::getenv(name);
  return wert ? wert : "";
}

// Base64 with '=' padding. Each full group of three bytes gives four characters. Two leftover
// bytes give three characters and one '='. One leftover byte gives two characters and "==".
std::string base64(const std::string& text) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string aus;
  std::size_t i = 0;
  // Writing the test as i + 2 < size, not i < size - 2, keeps the unsigned subtraction from
  // wrapping when the text is shorter than two bytes.
  for (; i + 2 < text.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(text[i]) << 16) |
                       (static_cast<unsigned char>(text[i + 1]) << 8) |
                       static_cast<unsigned char>(text[i + 2]);
    // Takes the 24-bit group apart into four 6-bit indexes, highest first.
    for (int s : {18, 12, 6, 0}) aus += abc[(n >> s) & 63];
  }
  if (i < text.size()) {
    unsigned n = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) n |= static_cast<unsigned char>(text[i + 1]) << 8;
    aus += abc[(n >> 18) & 63];
    aus += abc[(n >> 12) & 63];
    // With only one leftover byte, the third character is padding as well.
    aus += i + 1 < text.size() ? abc[(n >> 6) & 63] : '=';
    aus += '=';
  }
  return aus;
}

// Sends head and body in one send call. Content-Length is the byte count of koerper, and
// "Connection: close" lets the client read to the end of the stream.
void antworten(SOCKET s, int status, const std::string& koerper) {
  const std::string text =
      "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Unauthorized") +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(koerper.size()) +
      "\r\nConnection: close\r\n\r\n" + koerper;
  send(s, text.data(), static_cast<int>(text.size()), 0);
}

}  // namespace

// The UTF-16 arguments are narrowed with schmal, so every comparison below works on narrow
// strings.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(schmal(argv[i]));
  std::string port, laufwerk = args.size() > 2 ? args[2] : "";
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--rc-addr") port = args[i + 1].substr(args[i + 1].find(':') + 1);

  std::wstring selbst(MAX_PATH, L'\0');
  // GetModuleFileNameW returns the length it wrote, which trims the MAX_PATH buffer to the real
  // path.
  selbst.resize(GetModuleFileNameW(nullptr, selbst.data(), MAX_PATH));
  // "wb" truncates the file, so it holds only what the latest start received.
  if (FILE* f = _wfopen((selbst + L".aufruf").c_str(), L"wb")) {
    for (const auto& a : args) std::fprintf(f, "arg %s\n", a.c_str());
    for (const char* v : {"RCLONE_CONFIG_NIMBODRIVE_TYPE", "RCLONE_CONFIG_NIMBODRIVE_URL",
                          "RCLONE_CONFIG_NIMBODRIVE_VENDOR", "RCLONE_CONFIG_NIMBODRIVE_USER",
                          "RCLONE_CONFIG_NIMBODRIVE_PASS", "RCLONE_RC_USER", "RCLONE_RC_PASS"})
      std::fprintf(f, "env %s=%s\n", v, variable(v).c_str());
    // Every other RCLONE_ variable it inherited, in the case it came in.
    if (wchar_t* umgebung = GetEnvironmentStringsW()) {
      // The environment block is a run of NUL-terminated entries that ends with an empty one, so
      // each step skips the entry's length plus its terminator.
      for (const wchar_t* e = umgebung; *e; e += wcslen(e) + 1) {
        const std::string eintrag = schmal(e);
        // This prefix test ignores case, so an entry such as "rclone_x=..." also counts as an
        // RCLONE_ variable.
        if (_strnicmp(eintrag.c_str(), "RCLONE_", 7) != 0) continue;
        bool bekannt = false;
        // Each known name carries its '=', so a longer name that shares a prefix, such as
        // RCLONE_RC_USER_X, is still written as inherited. This prefix test is case-sensitive.
        for (const char* v : {"RCLONE_CONFIG_NIMBODRIVE_TYPE=", "RCLONE_CONFIG_NIMBODRIVE_URL=",
                              "RCLONE_CONFIG_NIMBODRIVE_VENDOR=", "RCLONE_CONFIG_NIMBODRIVE_USER=",
                              "RCLONE_CONFIG_NIMBODRIVE_PASS=", "RCLONE_RC_USER=", "RCLONE_RC_PASS="})
          bekannt = bekannt || eintrag.rfind(v, 0) == 0;
        if (!bekannt) std::fprintf(f, "erbe %s\n", eintrag.c_str());
      }
      FreeEnvironmentStringsW(umgebung);
    }
    std::fclose(f);
  }

  // Widens byte by byte, which suits a plain ASCII argument such as "Q:".
  const std::wstring buchstabe(laufwerk.begin(), laufwerk.end());
  wchar_t ziel[MAX_PATH];
  // The letter points at the temp directory, so to the drive thread it looks mounted while this
  // process runs.
  GetTempPathW(MAX_PATH, ziel);
  DefineDosDeviceW(0, buchstabe.c_str(), ziel);

  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET lauscher = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  // Listens on loopback only.
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // atoi gives 0 for an empty or non-numeric port, and bind then takes a port the system chooses.
  adresse.sin_port = htons(static_cast<u_short>(std::atoi(port.c_str())));
  if (bind(lauscher, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0 || listen(lauscher, 4) != 0)
    return 3;

  // Built once from the same two variables that were recorded above. The client must send exactly
  // this value.
  const std::string erwartet =
      "Basic " + base64(variable("RCLONE_RC_USER") + ":" + variable("RCLONE_RC_PASS"));
  const bool taub = variable("NIMBO_STELLVERTRETER") == "taub";
  // Handles one connection at a time and serves until a core/quit that is not in taub mode.
  for (;;) {
    SOCKET s = accept(lauscher, nullptr, nullptr);
    if (s == INVALID_SOCKET) continue;
    std::string anfrage;
    char puffer[2048];
    int n;
    // Reads until the blank line that ends the headers, or until the peer closes or fails. Any
    // body is ignored.
    while (anfrage.find("\r\n\r\n") == std::string::npos && (n = recv(s, puffer, sizeof puffer, 0)) > 0)
      anfrage.append(puffer, static_cast<std::size_t>(n));
    const auto zeile_ende = anfrage.find("\r\n");
    const std::string erste = anfrage.substr(0, zeile_ende);
    // The header must match in this exact case and spacing and end with CRLF. Credentials are
    // checked before the path, so any request without them gets 401.
    const bool erlaubt = anfrage.find("\r\nAuthorization: " + erwartet + "\r\n") != std::string::npos;
    if (!erlaubt) {
      antworten(s, 401, "{\"error\":\"auth\"}");
    } else if (erste.rfind("POST /vfs/stats ", 0) == 0) {
      // The trailing space in the matched prefix keeps longer paths such as "/vfs/statsX" out. The
      // reply is fixed: 1 in progress, 2 queued.
      antworten(s, 200, "{\"diskCache\":{\"uploadsInProgress\":1,\"uploadsQueued\":2,\"bytesUsed\":12345}}");
    } else if (erste.rfind("POST /core/quit ", 0) == 0) {
      antworten(s, 200, "{}");
      // In taub mode it answers core/quit but stays in the loop, so the letter stays mapped.
      if (!taub) {
        closesocket(s);
        // Removes the letter's mapping before exiting with 0.
        DefineDosDeviceW(DDD_REMOVE_DEFINITION, buchstabe.c_str(), nullptr);
        return 0;
      }
    } else {
      antworten(s, 404, "{}");
    }
    closesocket(s);
  }
}
