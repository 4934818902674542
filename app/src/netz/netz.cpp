/*
 * Turns an HTTP answer's status into display text and finds its headers by name, for both platform
 * clients. status_text uses the reason phrase the server sent, falls back to a fixed table of
 * registry phrases, and ends with the bare number. Header lookup walks the list in the order the
 * server sent it and folds case byte by byte, so the first matching header wins.
 */
#include "netz/netz.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace netz {

namespace {
// Lengths are compared first so std::equal never reads past b; each char goes through unsigned
// char because std::tolower on a negative char is undefined.
bool gleich_ohne_fall(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The reason phrases of the IANA status code registry.
constexpr std::pair<long, const char*> standard_gruende[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// Linear search over the table; an unlisted code such as 299 yields an empty string, which
// status_text takes as no phrase.
std::string standard_grund(long status) {
  for (const auto& [nummer, grund] : standard_gruende)
    if (nummer == status) return grund;
  return {};
}

}  // namespace

std::string status_text(const Antwort& antwort) {
  std::string text = std::to_string(antwort.status);
  // Example: status 404 with an empty grund gets "Not Found" from the table and becomes "404 Not
  // Found"; status 0 with no grund stays "0".
  const std::string grund = antwort.grund.empty() ? standard_grund(antwort.status) : antwort.grund;
  if (!grund.empty()) text += " " + grund;
  return text;
}

// Returns a copy of the first match only; later headers of the same name, such as further
// Set-Cookie lines, are never reached.
std::optional<std::string> Antwort::kopfzeile(const std::string& name) const {
  for (const auto& [n, wert] : kopfzeilen)
    if (gleich_ohne_fall(n, name)) return wert;
  return std::nullopt;
}

}  // namespace netz
