// libcurl behind the HTTP seam: one easy handle per request, or one per Sitzung for all of its requests.

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "netz/netz.h"

namespace netz {

namespace {

struct EasyLoeschen {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListeLoeschen {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyLoeschen>;
using Liste = std::unique_ptr<curl_slist, ListeLoeschen>;

struct Empfang {
  Antwort antwort;
  std::size_t grenze = 0;
  bool mit_grenze = false;
  bool status_da = false;
  bool kopf_fertig = false;  // the blank line after the headers of the latest answer arrived
};

std::string ohne_zeilenende(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

// Header lines of every answer on the way (redirects, 100 Continue) arrive here; each status line
// starts the list afresh so that the final answer's headers remain.
std::size_t kopf_empfangen(char* daten, std::size_t groesse, std::size_t anzahl, void* ziel) {
  auto& e = *static_cast<Empfang*>(ziel);
  const std::size_t laenge = groesse * anzahl;
  std::string zeile = ohne_zeilenende(std::string(daten, laenge));
  if (zeile.empty()) {
    e.kopf_fertig = e.status_da;
    return laenge;
  }
  if (zeile.rfind("HTTP/", 0) == 0) {
    e.status_da = true;
    e.kopf_fertig = false;
    e.antwort.kopfzeilen.clear();
    e.antwort.grund.clear();
    // "HTTP/1.1 404 Not Found": the reason is whatever follows the code.
    auto erstes = zeile.find(' ');
    if (erstes != std::string::npos) {
      auto zweites = zeile.find(' ', erstes + 1);
      if (zweites != std::string::npos) e.antwort.grund = zeile.substr(zweites + 1);
    }
    return laenge;
  }
  auto doppelpunkt = zeile.find(':');
  if (doppelpunkt != std::string::npos) {
    std::string wert = zeile.substr(doppelpunkt + 1);
    wert.erase(0, wert.find_first_not_of(" \t"));
    e.antwort.kopfzeilen.emplace_back(zeile.substr(0, doppelpunkt), std::move(wert));
  }
  return laenge;
}

std::size_t koerper_empfangen(char* daten, std::size_t groesse, std::size_t anzahl, void* ziel) {
  auto& e = *static_cast<Empfang*>(ziel);
  const std::size_t laenge = groesse * anzahl;
  if (e.mit_grenze && e.antwort.koerper.size() + laenge > e.grenze) {
    e.antwort.koerper.append(daten, e.grenze - e.antwort.koerper.size());
    e.antwort.abgeschnitten = true;
    return CURL_WRITEFUNC_ERROR;  // stop reading: the rest is not wanted
  }
  e.antwort.koerper.append(daten, laenge);
  return laenge;
}

const char* methoden_name(Methode m) {
  switch (m) {
    case Methode::get:
      return "GET";
    case Methode::post:
      return "POST";
    case Methode::propfind:
      return "PROPFIND";
  }
  return "GET";
}

void global_einrichten() {
  static std::once_flag einmal;
  std::call_once(einmal, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string standard_user_agent() {
  return std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
}

struct Sitzung::Innen {
  Easy easy;
};

Sitzung::Sitzung() : innen_(std::make_unique<Innen>()) {}
Sitzung::~Sitzung() = default;
Sitzung::Sitzung(Sitzung&&) noexcept = default;
Sitzung& Sitzung::operator=(Sitzung&&) noexcept = default;

tl::expected<Antwort, std::string> senden(const Anfrage& anfrage) { return Sitzung().senden(anfrage); }

tl::expected<Antwort, std::string> Sitzung::senden(const Anfrage& anfrage) {
  global_einrichten();
  if (!innen_) innen_ = std::make_unique<Innen>();
  // A reset handle keeps its open connections; every option is set afresh below.
  if (innen_->easy)
    curl_easy_reset(innen_->easy.get());
  else
    innen_->easy.reset(curl_easy_init());
  if (!innen_->easy) return tl::unexpected(std::string("HTTP-Client nicht verfügbar"));
  CURL* h = innen_->easy.get();
  char fehlertext[CURL_ERROR_SIZE] = {};
  Empfang empfang;
  if (anfrage.koerper_grenze) {
    empfang.mit_grenze = true;
    empfang.grenze = *anfrage.koerper_grenze;
  }

  curl_easy_setopt(h, CURLOPT_URL, anfrage.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // No redirect from https down to plain http: the body (a password, a token) would travel in clear.
  // Custom Authorization and Cookie headers go only to the first host and port (curl's own rule).
  const bool sicher =
      anfrage.url.size() >= 8 &&
      std::equal(anfrage.url.begin(), anfrage.url.begin() + 8, "https://",
                 [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, sicher ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, fehlertext);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, kopf_empfangen);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &empfang);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, koerper_empfangen);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &empfang);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(anfrage.verbindungs_zeitlimit.count()));
  if (anfrage.zeitlimit)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(anfrage.zeitlimit->count()));
  // Without redirects curl is not told to follow at all: a limit of 0 would fail on the first one.
  const bool folgen = anfrage.weiterleitungen > 0;
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, folgen ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(anfrage.weiterleitungen));
  // A redirect keeps the method (PROPFIND stays PROPFIND, POST stays POST).
  curl_easy_setopt(h, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  curl_easy_setopt(h, CURLOPT_USERAGENT,
                   anfrage.user_agent ? anfrage.user_agent->c_str() : standard_user_agent().c_str());
  // The extra trust for local test servers comes only from the environment, as the curl tool does it.
  if (const char* bundle = std::getenv("CURL_CA_BUNDLE"); bundle && *bundle)
    curl_easy_setopt(h, CURLOPT_CAINFO, bundle);

  if (anfrage.methode != Methode::get || !anfrage.koerper.empty()) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(anfrage.koerper.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, anfrage.koerper.data());
  }
  if (anfrage.methode == Methode::get && anfrage.koerper.empty()) curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  if (anfrage.methode != Methode::post)
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, methoden_name(anfrage.methode));

  Liste liste;
  auto anhaengen = [&](const std::string& zeile) {
    // curl_slist_append gives back the head of the list, or null and leaves the list as it was.
    if (curl_slist* kopf = curl_slist_append(liste.get(), zeile.c_str())) {
      liste.release();
      liste.reset(kopf);
    }
  };
  bool hat_typ = false;
  for (const auto& [name, wert] : anfrage.kopfzeilen) {
    // curl sends "Name:" with nothing after as "remove this header"; "Name;" sends it empty.
    anhaengen(wert.empty() ? name + ";" : name + ": " + wert);
    std::string klein = name;
    for (char& c : klein) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (klein == "content-type") hat_typ = true;
  }
  // No form type guessed for a body the caller did not label, and no 100-continue round trip.
  if (!hat_typ && (anfrage.methode != Methode::get || !anfrage.koerper.empty())) anhaengen("Content-Type:");
  anhaengen("Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, liste.get());

  const CURLcode ergebnis = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  empfang.antwort.status = status;

  if (ergebnis == CURLE_OK || (ergebnis == CURLE_WRITE_ERROR && empfang.antwort.abgeschnitten))
    return std::move(empfang.antwort);

  std::string beschreibung = fehlertext[0] ? ohne_zeilenende(fehlertext) : curl_easy_strerror(ergebnis);
  // A partial answer needs the final answer's whole head; a redirect's head is not one when it is followed.
  const bool weiterleitung = folgen && status >= 300 && status < 400 && empfang.antwort.kopfzeile("Location");
  if (anfrage.teilantwort && empfang.kopf_fertig && status != 0 && !weiterleitung &&
      ergebnis != CURLE_TOO_MANY_REDIRECTS) {
    empfang.antwort.abbruch = beschreibung;
    return std::move(empfang.antwort);
  }
  return tl::unexpected(std::move(beschreibung));
}

}  // namespace netz
