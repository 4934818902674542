// One file's state on the share (PROPFIND, Depth 0): what the cache check before a start of the companion
// asks for a cached file whose note a kill damaged.

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

#include "api/dienst.h"
#include "api/propfind.h"
#include "netz/netz.h"

namespace api {

namespace {

// A Depth-0 answer lists one resource; more is not read.
constexpr std::size_t kStandGrenze = 256 * 1024;

constexpr std::size_t kPraefixGrenze = 64;

bool ziffer(char c) { return c >= '0' && c <= '9'; }

// The text of the first element named `name` (any prefix, any attributes): from after its opening tag
// to the next '<'. None when there is no such element or it is empty (<x/>).
std::optional<std::string_view> element_text(std::string_view text, std::string_view name) {
  for (auto pos = text.find(name); pos != std::string_view::npos; pos = text.find(name, pos + 1)) {
    // An opening tag: '<' or "<prefix:" right before the name, and the name ends there.
    // A prefix is short: the walk back is bounded, so many matches cost no square time.
    std::size_t anfang = pos;
    if (anfang > 0 && text[anfang - 1] == ':') {
      --anfang;
      const std::size_t grenze = anfang > kPraefixGrenze ? anfang - kPraefixGrenze : 0;
      while (anfang > grenze && text[anfang - 1] != '<' && text[anfang - 1] != '/' &&
             text[anfang - 1] != '>' && text[anfang - 1] != ' ')
        --anfang;
    }
    if (anfang == 0 || text[anfang - 1] != '<') continue;
    const auto ende = pos + name.size();
    if (ende >= text.size() || (text[ende] != '>' && text[ende] != ' ' && text[ende] != '/' &&
                                text[ende] != '\t' && text[ende] != '\r' && text[ende] != '\n'))
      continue;
    const auto zu = text.find('>', ende);
    if (zu == std::string_view::npos || text[zu - 1] == '/') return std::nullopt;
    const auto naechstes = text.find('<', zu + 1);
    if (naechstes == std::string_view::npos) return std::nullopt;
    return text.substr(zu + 1, naechstes - zu - 1);
  }
  return std::nullopt;
}

std::string_view ohne_leerraum(std::string_view text) {
  while (!text.empty() &&
         (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
    text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> zahl_lesen(std::string_view text) {
  text = ohne_leerraum(text);
  if (text.empty() || text.size() > 19) return std::nullopt;  // below 2^63 only
  std::uint64_t wert = 0;
  for (char c : text) {
    if (!ziffer(c)) return std::nullopt;
    wert = wert * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return wert;
}

// "Mon, 02 Jan 2006 15:04:05 GMT" (RFC 1123, the form WebDAV prescribes); none for anything else.
std::optional<std::int64_t> datum_lesen(std::string_view text) {
  text = ohne_leerraum(text);
  const auto komma = text.find(", ");
  if (komma == std::string_view::npos || text.size() != komma + 2 + 24) return std::nullopt;
  const auto teil = text.substr(komma + 2);  // "02 Jan 2006 15:04:05 GMT"
  static constexpr std::array<std::string_view, 12> monate = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto zwei = [&](std::size_t p) -> int {
    if (!ziffer(teil[p]) || !ziffer(teil[p + 1])) return -1;
    return (teil[p] - '0') * 10 + (teil[p + 1] - '0');
  };
  const auto monat = std::find(monate.begin(), monate.end(), teil.substr(3, 3));
  const int tag = zwei(0), jh = zwei(7), jahr2 = zwei(9), h = zwei(12), m = zwei(15), s = zwei(18);
  if (monat == monate.end() || tag < 1 || jh < 0 || jahr2 < 0 || h < 0 || h > 23 || m < 0 || m > 59 ||
      s < 0 || s > 60 || teil[2] != ' ' || teil[6] != ' ' || teil[11] != ' ' || teil[14] != ':' ||
      teil[17] != ':' || teil.substr(20) != " GMT")
    return std::nullopt;
  const std::chrono::year_month_day datum{std::chrono::year(jh * 100 + jahr2),
                                          std::chrono::month(unsigned(monat - monate.begin() + 1)),
                                          std::chrono::day(unsigned(tag))};
  if (!datum.ok()) return std::nullopt;
  const auto tage = std::chrono::sys_days(datum).time_since_epoch().count();
  return std::int64_t(tage) * 86400 + h * 3600 + m * 60 + s;
}

}  // namespace

DateiStand datei_stand_lesen(std::string_view koerper) {
  DateiStand stand;
  if (!element_text(koerper, "response") && koerper.find(":response") == std::string_view::npos) {
    stand.grund = "Antwort ohne response-Element";
    return stand;
  }
  stand.art = DateiStand::Art::vorhanden;
  stand.ordner = koerper.find(":collection") != std::string_view::npos ||
                 koerper.find("<collection") != std::string_view::npos;
  if (const auto laenge = element_text(koerper, "getcontentlength")) stand.groesse = zahl_lesen(*laenge);
  if (const auto datum = element_text(koerper, "getlastmodified")) stand.geaendert = datum_lesen(*datum);
  return stand;
}

DateiStand datei_stand_an(const std::string& adresse, const Anmeldung& anmeldung,
                          std::chrono::milliseconds zeitlimit_gesamt) {
  auto anfrage = propfind_anfrage(adresse, anmeldung, "0", kStandGrenze);
  const auto grenze = std::min<std::chrono::milliseconds>(zeitlimit_gesamt, zeitlimit);
  anfrage.zeitlimit = grenze;
  anfrage.verbindungs_zeitlimit = grenze;

  DateiStand stand;
  const auto antwort = netz::senden(anfrage);
  if (!antwort) {
    stand.grund = antwort.error();
    return stand;
  }
  if (antwort->status == 404) {
    stand.art = DateiStand::Art::fehlt;
    return stand;
  }
  if (antwort->status != 207) {
    stand.grund = netz::status_text(*antwort);
    return stand;
  }
  if (antwort->abgeschnitten || antwort->abbruch) {
    stand.grund = "Antwort unvollständig";
    return stand;
  }
  return datei_stand_lesen(antwort->koerper);
}

}  // namespace api
