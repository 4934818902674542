#include "api/dienst.h"

#include <fmt/core.h>

#include "api/zeichen.h"
#include "basis/json.h"
#include "bau_einstellungen.h"
#include "netz/netz.h"

namespace api {

using nlohmann::json;

namespace {

std::string text_unter(const json& objekt, const char* schluessel) {
  auto it = objekt.find(schluessel);
  return it != objekt.end() && it->is_string() ? it->get<std::string>() : std::string();
}

constexpr const char* record_felder[] = {"benutzer", "token", "name", "firma", "geraet"};

// The record's texts reach the companion's environment and command files: a control character there
// (a NUL above all) could end one value and begin another, so such an answer counts as unreadable.
bool steuerzeichen_im_record(const json& wert) {
  for (const char* feld : record_felder) {
    auto it = wert.find(feld);
    if (it == wert.end() || !it->is_string()) continue;
    for (unsigned char c : it->get_ref<const std::string&>())
      if (c < 0x20) return true;
  }
  return false;
}

}  // namespace

tl::expected<std::pair<std::uint16_t, json>, std::string> api_post_an(const std::string& basis,
                                                                      const json& koerper) {
  netz::Anfrage anfrage;
  anfrage.methode = netz::Methode::post;
  anfrage.url = basis + dienst_pfad;
  anfrage.kopfzeilen = {{"Content-Type", "application/json"}};
  // Keys come out sorted byte-wise (json keeps its objects in a std::map); text that is not UTF-8
  // is replaced rather than thrown on.
  anfrage.koerper = koerper.dump(-1, ' ', false, json::error_handler_t::replace);
  anfrage.zeitlimit = zeitlimit;
  anfrage.user_agent = user_agent;
  anfrage.koerper_grenze = basis::json_groesste_laenge;
  // A status line counts as an answer even when its body breaks off.
  anfrage.teilantwort = true;
  // The body carries the password or the token: never re-sent to wherever a redirect points.
  anfrage.weiterleitungen = 0;

  auto antwort = netz::senden(anfrage);
  if (!antwort)
    return tl::unexpected(
        fmt::format("Server nicht erreichbar ({}). Bitte Internetverbindung prüfen.", antwort.error()));
  json wert;  // null
  if (!antwort->abbruch && !antwort->abgeschnitten) wert = basis::json_lesen(antwort->koerper);
  return std::pair{static_cast<std::uint16_t>(antwort->status), std::move(wert)};
}

tl::expected<AnmeldeErgebnis, std::string> api_anmelden_an(const std::string& basis, const std::string& login,
                                                           const std::string& passwort,
                                                           const std::optional<std::string>& firma) {
  json anfrage = {{"action", "anmelden"},
                  {"login", std::string(zeichen::leerraum_weg(login))},
                  {"passwort", passwort},
                  {"geraet", geraetename()}};
  if (firma) anfrage["firma"] = *firma;

  auto antwort = api_post_an(basis, anfrage);
  if (!antwort) return tl::unexpected(antwort.error());
  const auto& [status, wert] = *antwort;

  if (status == 200) {
    Anmeldung a;
    if (wert.is_object() && !steuerzeichen_im_record(wert)) {
      a.benutzer = text_unter(wert, "benutzer");
      a.token = text_unter(wert, "token");
      a.name = text_unter(wert, "name");
      a.firma = text_unter(wert, "firma");
      a.geraet = text_unter(wert, "geraet");
    }
    return Angemeldet{std::move(a)};
  }
  if (status == 409) {
    if (wert.is_object())
      if (auto it = wert.find("auswahl"); it != wert.end()) return Auswahl{*it};
    return Auswahl{json::array()};
  }
  if (std::string fehler = wert.is_object() ? text_unter(wert, "error") : std::string(); !fehler.empty())
    return tl::unexpected(fehler);
  return tl::unexpected(fmt::format("Anmeldung fehlgeschlagen (HTTP {}).", status));
}

Pruefergebnis geraet_pruefen_an(const std::string& basis, const Anmeldung& anmeldung) {
  auto antwort = api_post_an(
      basis, {{"action", "pruefen"}, {"benutzer", anmeldung.benutzer}, {"token", anmeldung.token}});
  if (!antwort) return Pruefergebnis::Unklar;
  if (antwort->first == 200) return Pruefergebnis::Gueltig;
  if (antwort->first == 401) return Pruefergebnis::Abgemeldet;
  return Pruefergebnis::Unklar;
}

void api_abmelden_an(const std::string& basis, const Anmeldung& anmeldung) {
  // Whatever the service answers, the device is signed out here; nothing to report.
  (void)api_post_an(basis,
                    {{"action", "abmelden"}, {"benutzer", anmeldung.benutzer}, {"token", anmeldung.token}});
}

tl::expected<std::pair<std::uint16_t, json>, std::string> api_post(const json& koerper) {
  return api_post_an(bau::api_basis, koerper);
}

tl::expected<AnmeldeErgebnis, std::string> api_anmelden(const std::string& login, const std::string& passwort,
                                                        const std::optional<std::string>& firma) {
  return api_anmelden_an(bau::api_basis, login, passwort, firma);
}

Pruefergebnis geraet_pruefen(const Anmeldung& anmeldung) {
  return geraet_pruefen_an(bau::api_basis, anmeldung);
}

void api_abmelden(const Anmeldung& anmeldung) { api_abmelden_an(bau::api_basis, anmeldung); }

}  // namespace api
