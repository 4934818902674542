#include <string_view>

#include "api/dienst.h"
#include "api/propfind.h"
#include "api/zeichen.h"
#include "basis/base64.h"
#include "bau_einstellungen.h"
#include "netz/netz.h"

namespace api {

namespace {

constexpr std::size_t antwort_grenze = 10 * 1024 * 1024;
// One response element per listed resource, the root's own included. They are counted by their
// closing tags, which carry no attributes, whatever the opening ones carry (Apache writes
// <D:response xmlns:lp1="DAV:">). Prefixed tags only, as a namespace prefix is what names them here.
constexpr std::string_view ende_name = ":response";
// The root alone is empty; from a second element on there is an entry below it.
constexpr std::size_t schwelle = 2;

bool namenszeichen(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || u >= 0x80;
}

// Closing tags "</P:response>" with a non-empty prefix P, white space allowed before the ">".
std::size_t zaehlen(std::string_view text) {
  std::size_t anzahl = 0;
  for (auto pos = text.find(ende_name); pos != std::string_view::npos; pos = text.find(ende_name, pos + 1)) {
    std::size_t anfang = pos;
    while (anfang > 0 && namenszeichen(text[anfang - 1])) --anfang;
    if (anfang == pos || anfang < 2 || text.substr(anfang - 2, 2) != "</") continue;
    std::size_t ende = pos + ende_name.size();
    while (ende < text.size() &&
           (text[ende] == ' ' || text[ende] == '\t' || text[ende] == '\r' || text[ende] == '\n'))
      ++ende;
    if (ende < text.size() && text[ende] == '>') ++anzahl;
  }
  return anzahl;
}

}  // namespace

netz::Anfrage propfind_anfrage(const std::string& adresse, const Anmeldung& anmeldung, const char* tiefe,
                               std::size_t grenze) {
  netz::Anfrage anfrage;
  anfrage.methode = netz::Methode::propfind;
  anfrage.url = adresse;
  // No body: with one, rclone's HTTP/2 server answers a 404 now and then by resetting the stream before
  // curl has read the answer's head.
  anfrage.kopfzeilen = {
      {"Depth", tiefe},
      {"Authorization", "Basic " + basis::base64(anmeldung.benutzer + ":" + anmeldung.token)}};
  anfrage.zeitlimit = zeitlimit;
  anfrage.user_agent = user_agent;
  anfrage.koerper_grenze = grenze;
  anfrage.teilantwort = true;
  anfrage.weiterleitungen = 0;
  return anfrage;
}

bool ordner_leer_an(const std::string& adresse, const Anmeldung& anmeldung) {
  auto antwort = netz::senden(propfind_anfrage(adresse, anmeldung, "1", antwort_grenze));
  if (!antwort) return false;
  if (antwort->status == 404) return true;
  if (antwort->status >= 400) return false;
  // A redirect (not followed, see above) lists nothing: the check could not be made.
  if (antwort->status >= 300) return false;
  if (antwort->abgeschnitten || antwort->abbruch || !zeichen::utf8_gueltig(antwort->koerper)) return false;
  return zaehlen(antwort->koerper) < schwelle;
}

bool ordner_leer(const Anmeldung& anmeldung) {
  return ordner_leer_an(std::string("https://") + bau::webdav_host + "/tekta/", anmeldung);
}

}  // namespace api
