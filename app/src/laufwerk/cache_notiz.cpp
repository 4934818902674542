// The companion's note on a cached file: reading it as the companion would, writing it in its layout, and
// the range arithmetic of the cache check.

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <limits>

#include "basis/json.h"
#include "laufwerk/intern.h"

namespace laufwerk {

namespace {

// A note is a few hundred bytes; one with ranges of a much fragmented file stays far below this.
constexpr std::size_t kNotizGrenze = 8 * 1024 * 1024;
// Object, list of ranges, range, value.
constexpr int kNotizTiefe = 4;
constexpr auto kGroesstes = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

bool gleich_ohne_gross(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The field as the companion's decoder finds it: the exact name first, else one that differs in case only.
const nlohmann::json* feld(const nlohmann::json& objekt, std::string_view name) {
  if (const auto genau = objekt.find(std::string(name)); genau != objekt.end()) return &*genau;
  for (auto it = objekt.begin(); it != objekt.end(); ++it)
    if (gleich_ohne_gross(it.key(), name)) return &*it;
  return nullptr;
}

// A non-negative 64-bit signed integer (null reads as 0); none for anything else.
std::optional<std::uint64_t> zahl(const nlohmann::json* wert) {
  if (!wert || wert->is_null()) return 0;
  if (wert->is_number_unsigned()) {
    const auto z = wert->get<std::uint64_t>();
    if (z > kGroesstes) return std::nullopt;
    return z;
  }
  if (wert->is_number_integer()) {
    const auto z = wert->get<std::int64_t>();
    if (z < 0) return std::nullopt;
    return static_cast<std::uint64_t>(z);
  }
  return std::nullopt;
}

std::optional<std::string> text(const nlohmann::json* wert) {
  if (!wert || wert->is_null()) return std::string();
  if (!wert->is_string()) return std::nullopt;
  return wert->get<std::string>();
}

std::string json_text(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::optional<Notiz> notiz_lesen(std::string_view eingabe) {
  if (eingabe.size() > kNotizGrenze) return std::nullopt;
  const auto wert = basis::json_lesen(eingabe, kNotizGrenze, kNotizTiefe);
  if (!wert.is_object()) return std::nullopt;
  Notiz notiz;
  const auto mod_time = text(feld(wert, "ModTime"));
  const auto a_time = text(feld(wert, "ATime"));
  const auto groesse = zahl(feld(wert, "Size"));
  const auto fingerprint = text(feld(wert, "Fingerprint"));
  const auto* dirty = feld(wert, "Dirty");
  if (!mod_time || !a_time || !groesse || !fingerprint ||
      (dirty && !dirty->is_null() && !dirty->is_boolean()))
    return std::nullopt;
  notiz.mod_time = *mod_time;
  notiz.a_time = *a_time;
  notiz.groesse = *groesse;
  notiz.fingerprint = *fingerprint;
  notiz.dirty = dirty && dirty->is_boolean() && dirty->get<bool>();
  if (const auto* rs = feld(wert, "Rs"); rs && !rs->is_null()) {
    if (!rs->is_array()) return std::nullopt;
    for (const auto& r : *rs) {
      if (!r.is_object()) return std::nullopt;
      const auto pos = zahl(feld(r, "Pos"));
      const auto laenge = zahl(feld(r, "Size"));
      if (!pos || !laenge || *laenge > kGroesstes - *pos) return std::nullopt;
      notiz.bereiche.push_back({*pos, *laenge});
    }
  }
  return notiz;
}

std::string notiz_text(const Notiz& notiz) {
  std::string rs = "null";
  if (!notiz.bereiche.empty()) {
    rs = "[";
    for (std::size_t i = 0; i < notiz.bereiche.size(); ++i)
      rs += fmt::format("{}\n\t\t{{\n\t\t\t\"Pos\": {},\n\t\t\t\"Size\": {}\n\t\t}}", i ? "," : "",
                        notiz.bereiche[i].pos, notiz.bereiche[i].groesse);
    rs += "\n\t]";
  }
  return fmt::format(
      "{{\n\t\"ModTime\": {},\n\t\"ATime\": {},\n\t\"Size\": {},\n\t\"Rs\": {},\n\t\"Fingerprint\": {},\n\t"
      "\"Dirty\": {}\n}}",
      json_text(notiz.mod_time), json_text(notiz.a_time), notiz.groesse, rs, json_text(notiz.fingerprint),
      notiz.dirty);
}

Bereiche vereinigen(Bereiche bereiche) {
  std::erase_if(bereiche, [](const Bereich& b) { return b.groesse == 0; });
  std::sort(bereiche.begin(), bereiche.end(),
            [](const Bereich& a, const Bereich& b) { return a.pos < b.pos; });
  Bereiche ergebnis;
  for (const auto& b : bereiche) {
    // Ends saturate: a range read from outside may reach past 2^64.
    const auto ende = b.groesse > UINT64_MAX - b.pos ? UINT64_MAX : b.pos + b.groesse;
    if (!ergebnis.empty() && b.pos <= ergebnis.back().pos + ergebnis.back().groesse) {
      auto& letzter = ergebnis.back();
      letzter.groesse = std::max(letzter.pos + letzter.groesse, ende) - letzter.pos;
    } else {
      ergebnis.push_back({b.pos, ende - b.pos});
    }
  }
  return ergebnis;
}

bool enthalten(const Bereiche& ganz, const Bereiche& teil) {
  const auto g = vereinigen(ganz);
  for (const auto& t : vereinigen(teil)) {
    const auto treffer = std::find_if(g.begin(), g.end(), [&](const Bereich& b) {
      return b.pos <= t.pos && t.pos + t.groesse <= b.pos + b.groesse;
    });
    if (treffer == g.end()) return false;
  }
  return true;
}

Bereiche fehlende(const Bereiche& vorhanden, std::uint64_t grenze) {
  Bereiche ergebnis;
  std::uint64_t pos = 0;
  for (const auto& b : vereinigen(vorhanden)) {
    if (b.pos >= grenze) break;
    if (b.pos > pos) ergebnis.push_back({pos, b.pos - pos});
    pos = std::max(pos, b.pos + b.groesse);
  }
  if (pos < grenze) ergebnis.push_back({pos, grenze - pos});
  return ergebnis;
}

Bereiche schnitt(const Bereiche& a, const Bereiche& b) {
  const auto x = vereinigen(a), y = vereinigen(b);
  Bereiche ergebnis;
  for (std::size_t i = 0, j = 0; i < x.size() && j < y.size();) {
    const auto anfang = std::max(x[i].pos, y[j].pos);
    const auto ende_x = x[i].pos + x[i].groesse, ende_y = y[j].pos + y[j].groesse;
    const auto ende = std::min(ende_x, ende_y);
    if (anfang < ende) ergebnis.push_back({anfang, ende - anfang});
    (ende_x < ende_y ? i : j)++;
  }
  return ergebnis;
}

std::optional<std::uint64_t> fingerprint_groesse(std::string_view fingerprint) {
  // The companion's fingerprint begins with the size in decimal; time and hash follow after commas.
  const auto ende = fingerprint.find(',');
  const auto zahl = fingerprint.substr(0, ende);
  if (zahl.empty() || zahl.size() > 19) return std::nullopt;
  std::uint64_t wert = 0;
  for (const char c : zahl) {
    if (c < '0' || c > '9') return std::nullopt;
    wert = wert * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (wert > kGroesstes) return std::nullopt;
  return wert;
}

std::string url_pfad(const std::filesystem::path& relativ) {
  std::string ergebnis;
  for (const auto& teil : relativ) {
    if (!ergebnis.empty()) ergebnis += '/';
    for (unsigned char c : pfad_text(teil)) {
      if (std::isalnum(c) && c < 0x80)
        ergebnis += static_cast<char>(c);
      else if (c == '-' || c == '.' || c == '_' || c == '~')
        ergebnis += static_cast<char>(c);
      else
        ergebnis += fmt::format("%{:02X}", c);
    }
  }
  return ergebnis;
}

bool ersatzzeichen(std::string_view name) {
  // The companion stores a name the system's file names cannot hold with stand-ins: "‛" (U+201B) before
  // a character it quotes, control pictures U+2400–U+2421, and the fullwidth forms of " * . / : < > ? \ |.
  // On Windows such a cache path is not the path on the share, and which one it is cannot be told for
  // sure; on Linux it only uses the ones for '/' and '.', but a name with them is rare enough to be
  // judged alike.
  static constexpr std::string_view stand_ins[] = {"\u201b", "\uff02", "\uff0a", "\uff0e", "\uff0f", "\uff1a",
                                                   "\uff1c", "\uff1e", "\uff1f", "\uff3c", "\uff5c"};
  for (const auto s : stand_ins)
    if (name.find(s) != std::string_view::npos) return true;
  // U+2400–U+2421 in UTF-8: E2 90 80 to E2 90 A1.
  for (auto pos = name.find("\xe2\x90"); pos != std::string_view::npos; pos = name.find("\xe2\x90", pos + 1))
    if (pos + 2 < name.size() && static_cast<unsigned char>(name[pos + 2]) >= 0x80 &&
        static_cast<unsigned char>(name[pos + 2]) <= 0xa1)
      return true;
  return false;
}

std::optional<std::string> notiz_datei_lesen(const std::filesystem::path& datei) {
  std::error_code f;
  const auto groesse = std::filesystem::file_size(datei, f);
  if (f || groesse > kNotizGrenze) return std::nullopt;
  std::ifstream ein(datei, std::ios::binary);
  if (!ein) return std::nullopt;
  std::string text(static_cast<std::size_t>(groesse), '\0');
  ein.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(ein.gcount()));
  return text;
}

bool atomar_schreiben(const std::filesystem::path& datei, const std::string& text) {
  auto temp = datei;
  temp += ".nimbo-neu";
  {
    std::ofstream aus(temp, std::ios::binary | std::ios::trunc);
    aus.write(text.data(), static_cast<std::streamsize>(text.size()));
    aus.close();
    if (!aus) {
      std::error_code f;
      std::filesystem::remove(temp, f);
      return false;
    }
  }
  std::error_code f;
  std::filesystem::rename(temp, datei, f);
  if (f) std::filesystem::remove(temp, f);
  return !f;
}

bool ungesendet(const std::filesystem::path& notiz) {
  std::error_code f;
  const auto status = std::filesystem::symlink_status(notiz, f);
  if (!std::filesystem::exists(status)) return true;
  if (!std::filesystem::is_regular_file(status)) return true;
  const auto text = notiz_datei_lesen(notiz);
  if (!text) return true;
  const auto gelesen = notiz_lesen(*text);
  return !gelesen || gelesen->dirty;
}

}  // namespace laufwerk
