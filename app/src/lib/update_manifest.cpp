/*
 * Reads and checks an update manifest. json_lesen parses the body with a nesting limit.
 * manifest_lesen pulls version, notes, pub_date and either a per-platform table or top-level url
 * and signature out of it. paket_waehlen then picks the first usable package for the build's
 * platform keys. semver_lesen and SemVer::vergleichen parse and order versions for both the
 * manifest and the running program, and rfc3339_gueltig checks pub_date. Every failure comes back
 * as error text, and JSON exceptions are caught and turned into text too.
 */
#include "lib/update_manifest.h"

#include <fmt/format.h>

#include <limits>

namespace nimbo {

namespace {

using json = nlohmann::json;

// Copying and walking a JSON value recurses once per level: deeper bodies count as unreadable.
constexpr int tiefe_grenze = 128;

bool ziffer(char c) { return c >= '0' && c <= '9'; }

bool bezeichner_zeichen(char c) {
  return ziffer(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// The overflow test keeps wert*10 + stelle within uint64. Example: for "18446744073709551616", at
// the last digit wert = 1844674407370955161 and (max − 6)/10 = 1844674407370955160, so the number
// is rejected. A final 5 passes.
tl::expected<std::uint64_t, std::string> zahl_lesen(std::string_view teil, const char* was) {
  if (teil.empty()) return tl::unexpected(fmt::format("empty {} version number", was));
  // "0" alone is accepted, and "01" is rejected.
  if (teil.size() > 1 && teil[0] == '0')
    return tl::unexpected(fmt::format("invalid leading zero in {} version number", was));
  std::uint64_t wert = 0;
  for (char c : teil) {
    if (!ziffer(c))
      return tl::unexpected(fmt::format("unexpected character '{}' in {} version number", c, was));
    const auto stelle = static_cast<std::uint64_t>(c - '0');
    if (wert > (std::numeric_limits<std::uint64_t>::max() - stelle) / 10)
      return tl::unexpected(fmt::format("value of {} version number exceeds the maximum", was));
    wert = wert * 10 + stelle;
  }
  return wert;
}

// Dot-separated identifiers of the pre-release or build part; numeric pre-release ones have no
// leading zero.
tl::expected<std::vector<std::string>, std::string> bezeichner_lesen(std::string_view teil, bool vorab) {
  // The loop ends only when no dot remains. An empty segment rejects "1.0.0-", "a..b" and a
  // trailing dot. The leading-zero rule applies to pre-release only, so build metadata "001"
  // passes.
  std::vector<std::string> aus;
  const char* was = vorab ? "pre-release" : "build metadata";
  while (true) {
    const auto punkt = teil.find('.');
    const auto b = teil.substr(0, punkt);
    if (b.empty()) return tl::unexpected(fmt::format("empty identifier segment in {}", was));
    bool nur_ziffern = true;
    for (char c : b) {
      if (!bezeichner_zeichen(c))
        return tl::unexpected(fmt::format("unexpected character '{}' in {}", c, was));
      nur_ziffern = nur_ziffern && ziffer(c);
    }
    if (vorab && nur_ziffern && b.size() > 1 && b[0] == '0')
      return tl::unexpected(fmt::format("invalid leading zero in {} identifier", was));
    aus.emplace_back(b);
    if (punkt == std::string_view::npos) return aus;
    teil.remove_prefix(punkt + 1);
  }
}

bool numerisch(const std::string& b) {
  for (char c : b)
    if (!ziffer(c)) return false;
  return true;
}

// Numeric identifiers rank below alphanumeric ones. Two numeric ones are compared by length first:
// "2" vs "10" is less. Two alphanumeric ones compare bytewise, so "Beta" < "alpha".
std::strong_ordering bezeichner_vergleichen(const std::string& a, const std::string& b) {
  const bool na = numerisch(a), nb = numerisch(b);
  if (na && nb) {
    // Without leading zeros the longer number is the greater one.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// An absent or null field gives nullopt. Any non-string value is an error naming the field and,
// through wo, its platform entry.
tl::expected<std::optional<std::string>, std::string> text_feld(const json& objekt, const char* name,
                                                                const std::string& wo) {
  auto it = objekt.find(name);
  if (it == objekt.end() || it->is_null()) return std::nullopt;
  if (!it->is_string())
    return tl::unexpected(
        fmt::format("invalid type: {}, expected a string for `{}`{}", it->type_name(), name, wo));
  return it->get<std::string>();
}

// Reads exactly n digits starting at von. The bound check comes first, so a short text fails
// instead of being read past its end.
bool zahlen(std::string_view t, std::size_t von, std::size_t n, int& wert) {
  if (von + n > t.size()) return false;
  wert = 0;
  for (std::size_t i = von; i < von + n; ++i) {
    if (!ziffer(t[i])) return false;
    wert = wert * 10 + (t[i] - '0');
  }
  return true;
}

// Divisible by 4 but not by 100, or divisible by 400: year 1900 is not a leap year, 2000 is.
bool schaltjahr(int j) { return (j % 4 == 0 && j % 100 != 0) || j % 400 == 0; }

}  // namespace

// Build metadata is never compared, so 1.0.0+a equals 1.0.0+b. Example orders: 1.0.0-alpha <
// 1.0.0-alpha.1, because a shorter matching prefix is less, and 1.0.0-rc.1 < 1.0.0.
std::strong_ordering SemVer::vergleichen(const SemVer& b) const {
  if (auto c = major <=> b.major; c != 0) return c;
  if (auto c = minor <=> b.minor; c != 0) return c;
  if (auto c = patch <=> b.patch; c != 0) return c;
  // A pre-release comes before its release.
  if (vorab.empty() || b.vorab.empty()) {
    if (vorab.empty() && b.vorab.empty()) return std::strong_ordering::equal;
    return vorab.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  for (std::size_t i = 0; i < vorab.size() && i < b.vorab.size(); ++i)
    if (auto c = bezeichner_vergleichen(vorab[i], b.vorab[i]); c != 0) return c;
  return vorab.size() <=> b.vorab.size();
}

// The '+' part is split off first, so a hyphen inside build metadata ("1.0.0+a-b") does not start
// a pre-release. Build metadata is kept as raw text, and pre-release as its identifier list.
tl::expected<SemVer, std::string> semver_lesen(std::string_view text) {
  if (text.empty()) return tl::unexpected(std::string("empty string, expected a semver version"));
  SemVer v;
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto bau = bezeichner_lesen(text.substr(plus + 1), false);
    if (!bau) return tl::unexpected(bau.error());
    v.bau = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
  }
  auto minus = text.find('-');
  if (minus != std::string_view::npos) {
    auto vorab = bezeichner_lesen(text.substr(minus + 1), true);
    if (!vorab) return tl::unexpected(vorab.error());
    v.vorab = std::move(*vorab);
    text = text.substr(0, minus);
  }
  std::uint64_t* teile[] = {&v.major, &v.minor, &v.patch};
  const char* namen[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    const auto punkt = text.find('.');
    if ((i < 2) == (punkt == std::string_view::npos))
      return tl::unexpected(
          i < 2 ? fmt::format("unexpected end of input while parsing {} version number", namen[i + 1])
                : std::string("unexpected character '.' after patch version number"));
    auto zahl = zahl_lesen(text.substr(0, punkt), namen[i]);
    if (!zahl) return tl::unexpected(zahl.error());
    *teile[i] = *zahl;
    if (punkt != std::string_view::npos) text.remove_prefix(punkt + 1);
  }
  return v;
}

// The minimum form is 20 characters: date, 'T' (or 't' or space), time and 'Z'. Fractional seconds
// are optional but need at least one digit. After them comes either 'Z' or 'z' ending the text, or
// ±HH:MM ending it exactly.
bool rfc3339_gueltig(std::string_view t) {
  int jahr, monat, tag, stunde, minute, sekunde;
  if (!zahlen(t, 0, 4, jahr) || t.size() < 20 || t[4] != '-' || !zahlen(t, 5, 2, monat) || t[7] != '-' ||
      !zahlen(t, 8, 2, tag) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !zahlen(t, 11, 2, stunde) ||
      t[13] != ':' || !zahlen(t, 14, 2, minute) || t[16] != ':' || !zahlen(t, 17, 2, sekunde))
    return false;
  static constexpr int tage[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (monat < 1 || monat > 12 || tag < 1) return false;
  // February gets a 29th day only in leap years.
  if (tag > tage[monat - 1] + (monat == 2 && schaltjahr(jahr) ? 1 : 0)) return false;
  // 60 admits a leap second.
  if (stunde > 23 || minute > 59 || sekunde > 60) return false;
  std::size_t i = 19;
  if (i < t.size() && t[i] == '.') {
    const auto anfang = ++i;
    while (i < t.size() && ziffer(t[i])) ++i;
    if (i == anfang) return false;
  }
  // The offset is mandatory: a text ending right after the seconds or fraction is invalid.
  if (i == t.size()) return false;
  if (t[i] == 'Z' || t[i] == 'z') return i + 1 == t.size();
  int oh, om;
  if ((t[i] != '+' && t[i] != '-') || !zahlen(t, i + 1, 2, oh) || i + 3 >= t.size() || t[i + 3] != ':' ||
      !zahlen(t, i + 4, 2, om))
    return false;
  return oh <= 23 && om <= 59 && i + 6 == t.size();
}

// Once an object or array opens at depth tiefe_grenze or deeper, the callback returns false for
// every further value. Parsing still finishes, and the flag rejects the result afterwards. The
// final true lets syntax errors throw, and they are caught below.
tl::expected<json, std::string> json_lesen(std::string_view text) {
  bool zu_tief = false;
  try {
    json wert = json::parse(
        text,
        [&](int tiefe, json::parse_event_t ereignis, json&) {
          if ((ereignis == json::parse_event_t::object_start ||
               ereignis == json::parse_event_t::array_start) &&
              tiefe >= tiefe_grenze)
            zu_tief = true;
          return !zu_tief;
        },
        true);
    if (zu_tief) return tl::unexpected(std::string("error decoding response body: nested too deeply"));
    return wert;
  } catch (const json::exception& e) {
    return tl::unexpected(fmt::format("error decoding response body: {}", e.what()));
  }
}

// "name" is consulted only when "version" is absent or null, so a non-string "version" is an error
// even if "name" exists. With a non-null "platforms" object, the top-level url and signature are
// ignored. Entries may lack either field, and paket_waehlen checks for that.
tl::expected<Manifest, std::string> manifest_lesen(const json& wert) {
  if (!wert.is_object())
    return tl::unexpected(
        fmt::format("invalid type: {}, expected a release manifest object", wert.type_name()));
  Manifest m;
  auto version = text_feld(wert, "version", "");
  if (!version) return tl::unexpected(version.error());
  if (!*version) {
    version = text_feld(wert, "name", "");
    if (!version) return tl::unexpected(version.error());
  }
  if (!*version) return tl::unexpected(std::string("missing field `version`"));
  auto semver = semver_lesen(**version);
  if (!semver) return tl::unexpected(fmt::format("invalid value for `version`: {}", semver.error()));
  m.version_text = **version;
  m.version = std::move(*semver);

  auto notes = text_feld(wert, "notes", "");
  if (!notes) return tl::unexpected(notes.error());
  m.notes = std::move(*notes);
  auto datum = text_feld(wert, "pub_date", "");
  if (!datum) return tl::unexpected(datum.error());
  // pub_date is optional, but when present it must pass rfc3339_gueltig or the whole manifest is
  // rejected.
  if (*datum && !rfc3339_gueltig(**datum))
    return tl::unexpected(
        fmt::format("invalid value for `pub_date`: `{}` is no RFC 3339 date and time", **datum));
  m.pub_date = std::move(*datum);

  auto plattformen = wert.find("platforms");
  if (plattformen != wert.end() && !plattformen->is_null()) {
    if (!plattformen->is_object())
      return tl::unexpected(
          fmt::format("invalid type: {}, expected an object for `platforms`", plattformen->type_name()));
    m.plattformen.emplace();
    for (const auto& [schluessel, eintrag] : plattformen->items()) {
      const std::string wo = fmt::format(" in `platforms.{}`", schluessel);
      if (!eintrag.is_object())
        return tl::unexpected(fmt::format("invalid type: {}, expected an object{}", eintrag.type_name(), wo));
      auto url = text_feld(eintrag, "url", wo);
      if (!url) return tl::unexpected(url.error());
      auto signatur = text_feld(eintrag, "signature", wo);
      if (!signatur) return tl::unexpected(signatur.error());
      (*m.plattformen)[schluessel] = {std::move(*url), std::move(*signatur)};
    }
  } else {
    auto url = text_feld(wert, "url", "");
    if (!url) return tl::unexpected(url.error());
    auto signatur = text_feld(wert, "signature", "");
    if (!signatur) return tl::unexpected(signatur.error());
    m.url = std::move(*url);
    m.signatur = std::move(*signatur);
  }
  return m;
}

// Keys are tried in the caller's order, and the first entry holding both url and signature wins.
// Incomplete entries are skipped, not reported. Example: keys {"a", "b"}, with "a" lacking its
// signature and "b" complete, picks "b".
tl::expected<Paketeintrag, std::string> paket_waehlen(const Manifest& m,
                                                      const std::vector<std::string>& schluessel) {
  if (!m.plattformen) {
    if (!m.url) return tl::unexpected(std::string("the `url` field was not set on the updater response"));
    if (!m.signatur)
      return tl::unexpected(std::string("the `signature` field was not set on the updater response"));
    return Paketeintrag{*m.url, *m.signatur};
  }
  for (const auto& s : schluessel) {
    auto it = m.plattformen->find(s);
    if (it != m.plattformen->end() && it->second.first && it->second.second)
      return Paketeintrag{*it->second.first, *it->second.second};
  }
  std::string liste;
  // Each key is quoted and joined with ", ". Example: {"a", "b"} gives "a", "b" inside the
  // brackets of the message.
  for (const auto& s : schluessel) liste += (liste.empty() ? "\"" : ", \"") + s + "\"";
  return tl::unexpected(fmt::format(
      "None of the fallback platforms `[{}]` were found in the response `platforms` object", liste));
}

}  // namespace nimbo
