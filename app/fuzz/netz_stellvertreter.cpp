#include "netz_stellvertreter.h"

#include <charconv>

namespace fuzz {

namespace {

std::string roh_;
std::vector<netz::Anfrage> anfragen_;

// Takes one line and drops a trailing CR; without a newline the whole rest is the line and rest
// becomes empty.
std::string_view zeile(std::string_view& rest) {
  auto ende = rest.find('\n');
  auto z = rest.substr(0, ende);
  rest = ende == std::string_view::npos ? std::string_view{} : rest.substr(ende + 1);
  if (!z.empty() && z.back() == '\r') z.remove_suffix(1);
  return z;
}

}  // namespace

void antwort_setzen(std::string_view roh) {
  roh_.assign(roh);
  anfragen_.clear();
}

const std::vector<netz::Anfrage>& anfragen() { return anfragen_; }

}  // namespace fuzz

namespace netz {

tl::expected<Antwort, std::string> senden(const Anfrage& anfrage) {
  fuzz::anfragen_.push_back(anfrage);
  std::string_view rest = fuzz::roh_;
  auto status = fuzz::zeile(rest);
  Antwort antwort;
  // A status line needs at least "HTTP/1.1 " plus three characters; "HTTP/1.1 20" (11 characters)
  // is rejected.
  if (status.substr(0, 9) != "HTTP/1.1 " || status.size() < 12)
    return tl::unexpected(std::string("keine Antwort"));
  // from_chars stops at the first non-digit, so "HTTP/1.1 2xx" reads as 2 without error and is
  // caught by the check below 100.
  auto [_, fehler] = std::from_chars(status.data() + 9, status.data() + 12, antwort.status);
  if (fehler != std::errc() || antwort.status < 100) return tl::unexpected(std::string("keine Antwort"));
  antwort.grund = std::string(status.size() > 13 ? status.substr(13) : std::string_view{});
  std::optional<std::size_t> laenge;
  for (;;) {
    // The headers must end in a blank line; input that runs out first counts as a broken
    // connection.
    if (rest.empty()) return tl::unexpected(std::string("Verbindung abgebrochen"));
    auto z = fuzz::zeile(rest);
    if (z.empty()) break;
    auto doppelpunkt = z.find(':');
    if (doppelpunkt == std::string_view::npos) continue;
    std::string name(z.substr(0, doppelpunkt));
    auto wert = z.substr(doppelpunkt + 1);
    while (!wert.empty() && wert.front() == ' ') wert.remove_prefix(1);
    antwort.kopfzeilen.emplace_back(name, std::string(wert));
    // The name is matched case-sensitively, and the last parsable value wins.
    if (name == "Content-Length") {
      std::size_t n = 0;
      if (std::from_chars(wert.data(), wert.data() + wert.size(), n).ec == std::errc()) laenge = n;
    }
  }
  // A redirect is never followed here: with none allowed it is the answer, as with the real client;
  // otherwise the request fails as if its target had not answered.
  if (anfrage.weiterleitungen > 0 && antwort.status >= 300 && antwort.status < 400 &&
      antwort.kopfzeile("Location"))
    return tl::unexpected(std::string("Weiterleitung nicht erreichbar"));
  // Bytes beyond Content-Length are dropped before the limit check; with Content-Length 10 and a
  // 4-byte body, the request fails unless it accepts a partial answer.
  if (laenge && rest.size() > *laenge) rest = rest.substr(0, *laenge);
  if (anfrage.koerper_grenze && rest.size() > *anfrage.koerper_grenze) {
    rest = rest.substr(0, *anfrage.koerper_grenze);
    antwort.abgeschnitten = true;
  } else if (laenge && rest.size() < *laenge) {
    if (!anfrage.teilantwort) return tl::unexpected(std::string("Verbindung abgebrochen"));
    antwort.abbruch = "Verbindung abgebrochen";
  }
  antwort.koerper.assign(rest);
  return antwort;
}

// A kept client answers like single requests; the whole class stands in, so no part of the real one is
// linked.
struct Sitzung::Innen {};
// Innen is empty: it only gives the unique_ptr member a complete type.
Sitzung::Sitzung() : innen_(std::make_unique<Innen>()) {}
Sitzung::~Sitzung() = default;
Sitzung::Sitzung(Sitzung&&) noexcept = default;
Sitzung& Sitzung::operator=(Sitzung&&) noexcept = default;
tl::expected<Antwort, std::string> Sitzung::senden(const Anfrage& anfrage) { return netz::senden(anfrage); }

}  // namespace netz
