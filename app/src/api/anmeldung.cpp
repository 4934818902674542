#include "api/anmeldung.h"

#include <array>
#include <nlohmann/json.hpp>

#include "api/anmeldespeicher.h"

namespace api {

namespace {

using json = nlohmann::json;

// Nesting deeper than this (the outer value counting as 1) makes a stored text invalid.
constexpr int max_tiefe = 128;

std::string als_json_text(const std::string& wert) {
  // A field that is not valid UTF-8 is written with U+FFFD rather than making the record unwritable.
  return json(wert).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Reads the record while the parser walks the text: the five fields by name (object) or by place
// (array), duplicate fields, wrong types and the nesting depth are judged as they come.
class Leser : public nlohmann::json_sax<json> {
 public:
  std::array<std::optional<std::string>, 5> felder;
  bool ist_array = false;
  std::size_t array_stellen = 0;

  bool null() override { return wert_ist_kein_text(); }
  bool boolean(bool) override { return wert_ist_kein_text(); }
  bool number_integer(number_integer_t) override { return wert_ist_kein_text(); }
  bool number_unsigned(number_unsigned_t) override { return wert_ist_kein_text(); }
  bool number_float(number_float_t, const string_t&) override { return wert_ist_kein_text(); }
  bool binary(binary_t&) override { return wert_ist_kein_text(); }

  bool string(string_t& wert) override {
    if (tiefe_ == 0) return false;  // a bare string is no record
    if (tiefe_ > 1) return true;
    if (ist_array) {
      if (array_stellen >= felder.size()) return false;
      felder[array_stellen++] = std::move(wert);
      return true;
    }
    if (feld_ >= 0) felder[static_cast<std::size_t>(feld_)] = std::move(wert);
    return true;
  }

  bool start_object(std::size_t) override { return oeffnen(false); }
  bool start_array(std::size_t) override { return oeffnen(true); }
  bool end_object() override { return schliessen(); }
  bool end_array() override { return schliessen(); }

  bool key(string_t& name) override {
    if (tiefe_ != 1) return true;
    feld_ = -1;
    for (std::size_t i = 0; i < namen.size(); ++i)
      if (name == namen[i]) {
        if (felder[i]) return false;  // the same field twice
        feld_ = static_cast<int>(i);
      }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  std::optional<Anmeldung> ergebnis() const {
    for (const auto& f : felder)
      if (!f) return std::nullopt;
    return Anmeldung{*felder[0], *felder[1], *felder[2], *felder[3], *felder[4]};
  }

 private:
  static constexpr std::array<const char*, 5> namen = {"benutzer", "token", "name", "firma", "geraet"};
  int tiefe_ = 0;
  int feld_ = -1;  // the field whose value comes next, inside the outer object

  // A value that is not a string: fine inside a skipped key, fatal where a field or element stands.
  bool wert_ist_kein_text() const {
    if (tiefe_ == 0) return false;
    if (tiefe_ > 1) return true;
    return !ist_array && feld_ < 0;
  }

  bool oeffnen(bool array) {
    if (tiefe_ == 0) {
      ist_array = array;
    } else if (tiefe_ == 1 && (ist_array || feld_ >= 0)) {
      return false;  // a field or element that is a container
    }
    return ++tiefe_ <= max_tiefe;
  }

  bool schliessen() {
    --tiefe_;
    return true;
  }
};

}  // namespace

std::string anmeldung_json(const Anmeldung& a) {
  return "{\"benutzer\":" + als_json_text(a.benutzer) + ",\"token\":" + als_json_text(a.token) +
         ",\"name\":" + als_json_text(a.name) + ",\"firma\":" + als_json_text(a.firma) +
         ",\"geraet\":" + als_json_text(a.geraet) + "}";
}

std::optional<Anmeldung> anmeldung_aus_json(std::string_view text) {
  // The parser would skip a byte-order mark; only blanks may stand before the value.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  Leser leser;
  // Strict: blanks may surround the value, anything else after it fails the parse.
  if (!json::sax_parse(text.begin(), text.end(), &leser, json::input_format_t::json, true))
    return std::nullopt;
  if (leser.ist_array && leser.array_stellen != 5) return std::nullopt;
  return leser.ergebnis();
}

tl::expected<void, std::string> anmeldung_speichern(const Anmeldung& anmeldung) {
  const std::string text = anmeldung_json(anmeldung);
  auto eintrag = speicher::Eintrag::oeffnen(speicher::dienst, speicher::benutzer);
  if (!eintrag) return tl::unexpected(std::string("Anmeldeverwaltung nicht verfügbar."));
  if (auto geschrieben = eintrag->schreiben(text); !geschrieben)
    return tl::unexpected("Anmeldung konnte nicht gespeichert werden: " + geschrieben.error());
  return {};
}

namespace {
std::optional<Anmeldung> gespeichert(const char* dienst) {
  auto eintrag = speicher::Eintrag::oeffnen(dienst, speicher::benutzer);
  if (!eintrag) return std::nullopt;
  auto text = eintrag->lesen();
  if (!text) return std::nullopt;
  return anmeldung_aus_json(*text);
}
}  // namespace

std::optional<Anmeldung> anmeldung_laden() {
  if (auto aktuell = gespeichert(speicher::dienst)) return aktuell;
  auto alt = gespeichert(speicher::dienst_alt);
  if (!alt) return std::nullopt;
  // The older entry goes only once its record is safe under the current name; otherwise the move is
  // tried again at the next start.
  if (anmeldung_speichern(*alt)) {
    if (auto eintrag = speicher::Eintrag::oeffnen(speicher::dienst_alt, speicher::benutzer))
      (void)eintrag->loeschen();  // a failure is ignored
  }
  return alt;
}

void anmeldung_loeschen() {
  auto aktuell = speicher::Eintrag::oeffnen(speicher::dienst, speicher::benutzer);
  auto alt = speicher::Eintrag::oeffnen(speicher::dienst_alt, speicher::benutzer);
  // Every failure, a missing entry included, is ignored.
  if (aktuell) (void)aktuell->loeschen();
  if (alt) (void)alt->loeschen();
}

}  // namespace api
