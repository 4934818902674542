#include <string_view>

#include "api/dienst.h"
#include "api/zeichen.h"
#include "basis/base64.h"
#include "bau_einstellungen.h"
#include "netz/netz.h"

namespace api {

namespace {

constexpr std::size_t antwort_grenze = 10 * 1024 * 1024;
// Prefixed tags only (<d:response>, </d:response>): the root alone gives two matches, every entry
// below it two more.
constexpr std::string_view treffer = ":response>";
constexpr std::size_t schwelle = 3;

std::size_t zaehlen(std::string_view text) {
  std::size_t anzahl = 0;
  for (auto pos = text.find(treffer); pos != std::string_view::npos;
       pos = text.find(treffer, pos + treffer.size()))
    ++anzahl;
  return anzahl;
}

}  // namespace

bool ordner_leer_an(const std::string& adresse, const Anmeldung& anmeldung) {
  netz::Anfrage anfrage;
  anfrage.methode = netz::Methode::propfind;
  anfrage.url = adresse;
  anfrage.kopfzeilen = {
      {"Depth", "1"},
      {"Authorization", "Basic " + basis::base64(anmeldung.benutzer + ":" + anmeldung.token)}};
  anfrage.zeitlimit = zeitlimit;
  anfrage.user_agent = user_agent;
  anfrage.koerper_grenze = antwort_grenze;
  // A 404 is judged by its status alone, even when its body then breaks off.
  anfrage.teilantwort = true;
  // The credentials go only to the share's own address, never to a redirect target.
  anfrage.weiterleitungen = 0;

  auto antwort = netz::senden(anfrage);
  if (!antwort) return false;
  if (antwort->status == 404) return true;
  if (antwort->status >= 400) return false;
  if (antwort->abgeschnitten || antwort->abbruch || !zeichen::utf8_gueltig(antwort->koerper)) return false;
  return zaehlen(antwort->koerper) < schwelle;
}

bool ordner_leer(const Anmeldung& anmeldung) {
  return ordner_leer_an(std::string("https://") + bau::webdav_host + "/tekta/", anmeldung);
}

}  // namespace api
