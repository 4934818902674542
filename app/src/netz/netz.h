#pragma once
// The HTTP seam: one request per call, a fresh client each time unless a Sitzung keeps one (libcurl on
// Linux, WinHTTP on Windows).
// Every HTTP answer comes back with its status, 4xx and 5xx included; only a request that got no
// answer fails, with a one-line description.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

namespace netz {

enum class Methode { get, post, propfind };

using Kopfzeilen = std::vector<std::pair<std::string, std::string>>;

struct Anfrage {
  Methode methode = Methode::get;
  std::string url;
  Kopfzeilen kopfzeilen;
  std::string koerper;
  // The whole request: connecting, sending and receiving the body. None: no limit.
  std::optional<std::chrono::milliseconds> zeitlimit;
  std::chrono::milliseconds verbindungs_zeitlimit = std::chrono::seconds(30);
  // Redirects followed at most; one more fails the request. 0: none is followed, and a redirect comes
  // back as the answer it is (status, Location, body).
  int weiterleitungen = 5;
  // None: the client's own (standard_user_agent()).
  std::optional<std::string> user_agent;
  // At most this many body bytes are read; whatever follows is not read (Antwort::abgeschnitten).
  std::optional<std::size_t> koerper_grenze;
  // When the status line arrived but the body broke off (time limit, lost connection): false fails
  // the request; true returns the answer with `abbruch` set and what arrived in `koerper`.
  bool teilantwort = false;
};

struct Antwort {
  long status = 0;
  std::string grund;      // reason phrase of the status line, may be empty
  Kopfzeilen kopfzeilen;  // of the final answer, names as the server sent them
  std::string koerper;
  bool abgeschnitten = false;          // the body was longer than koerper_grenze
  std::optional<std::string> abbruch;  // only with teilantwort: why the body is incomplete

  // The first header of that name, compared without regard to case.
  std::optional<std::string> kopfzeile(const std::string& name) const;
};

tl::expected<Antwort, std::string> senden(const Anfrage& anfrage);

// The status as "404 Not Found": the number and the answer's reason phrase, or the standard phrase of
// the number when the answer has none (HTTP/2 carries none); the number alone for an unknown one.
std::string status_text(const Antwort& antwort);

// A client kept for a series of requests: its connections stay open between them, so a peer asked again
// and again (the companion's remote control, every two seconds) costs no new connection each time.
// Answers and errors are those of `senden`. One thread at a time.
class Sitzung {
 public:
  Sitzung();
  ~Sitzung();
  Sitzung(Sitzung&&) noexcept;
  Sitzung& operator=(Sitzung&&) noexcept;
  Sitzung(const Sitzung&) = delete;
  Sitzung& operator=(const Sitzung&) = delete;

  tl::expected<Antwort, std::string> senden(const Anfrage& anfrage);

 private:
  struct Innen;
  std::unique_ptr<Innen> innen_;
};

// The user agent sent when the request names none.
std::string standard_user_agent();

}  // namespace netz
