// WinHTTP behind the HTTP seam: one session per request, or one per Sitzung for all of its requests. WinHTTP
// has no overall time limit of its own, so every step gets the time that is left, and the body loop checks
// the deadline after each read. Redirects are followed here rather than by WinHTTP so that the limit counts
// as with libcurl.

#include <winsock2.h>
// winsock2.h before windows.h, winhttp.h after it
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <memory>
#include <optional>

#include "basis/os_fehler.h"
#include "basis/utf16_windows.h"
#include "netz/netz.h"

namespace netz {

namespace {

using utf16::breit;
using utf16::schmal;

using Uhr = std::chrono::steady_clock;

// unique_ptr calls this only for a non-null handle, so a failed WinHTTP open needs no check before
// it is stored.
struct HandleSchliessen {
  void operator()(void* h) const { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleSchliessen>;

// The system's text for a WinHTTP or system error code and " (os error N)".
std::string fehlertext(DWORD code) {
  // WinHTTP's own codes have their texts in its module's table.
  const bool winhttp = code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST;
  std::wstring text = breit(basis::os_meldung(code, winhttp ? "winhttp.dll" : nullptr));
  // The text stands inside a sentence of its own.
  while (!text.empty() && text.back() == L'.') text.pop_back();
  // The German fallbacks are used only when the system gives no text; any code not listed gets the
  // generic WinHTTP text.
  if (text.empty()) {
    switch (code) {
      case ERROR_WINHTTP_TIMEOUT:
      case WSAETIMEDOUT:
        text = L"Zeitlimit überschritten";
        break;
      case WSAECONNREFUSED:
        text = L"Verbindung abgelehnt";
        break;
      case WSAECONNRESET:
        text = L"Verbindung zurückgesetzt";
        break;
      case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        text = L"Name nicht auflösbar";
        break;
      case ERROR_WINHTTP_CANNOT_CONNECT:
        text = L"Verbindung nicht möglich";
        break;
      case ERROR_WINHTTP_CONNECTION_ERROR:
        text = L"Verbindung abgebrochen";
        break;
      case ERROR_WINHTTP_SECURE_FAILURE:
        text = L"TLS-Fehler";
        break;
      case ERROR_WINHTTP_INVALID_URL:
        text = L"ungültige Adresse";
        break;
      case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
        text = L"Adresse ohne http oder https";
        break;
      default:
        text = L"WinHTTP-Fehler";
        break;
    }
  }
  // Example: ERROR_WINHTTP_TIMEOUT with no system text gives "Zeitlimit überschritten (os error
  // N)", N being the code's numeric value.
  return schmal(text) + " (os error " + std::to_string(code) + ")";
}

// Reads GetLastError at once, so it must be called straight after the failing WinHTTP call, before
// anything else can overwrite the code.
tl::unexpected<std::string> letzter_fehler() { return tl::unexpected(fehlertext(GetLastError())); }

// One parsed target: whether the scheme is https, the host, the port (the scheme's default when
// the address names none) and the path with its query.
struct Ziel {
  bool sicher = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring pfad;
};

// Only http and https pass; any other scheme fails with the unrecognized-scheme text.
tl::expected<Ziel, std::string> zerlegen(const std::wstring& url) {
  URL_COMPONENTS teile{};
  teile.dwStructSize = sizeof teile;
  // A length of -1 with a null pointer makes WinHttpCrackUrl point each part into url itself, so
  // the assigns below copy the parts out while url is alive.
  teile.dwSchemeLength = static_cast<DWORD>(-1);
  teile.dwHostNameLength = static_cast<DWORD>(-1);
  teile.dwUrlPathLength = static_cast<DWORD>(-1);
  teile.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &teile)) return letzter_fehler();
  if (teile.nScheme != INTERNET_SCHEME_HTTP && teile.nScheme != INTERNET_SCHEME_HTTPS)
    return tl::unexpected(fehlertext(ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
  Ziel z;
  z.sicher = teile.nScheme == INTERNET_SCHEME_HTTPS;
  z.host.assign(teile.lpszHostName, teile.dwHostNameLength);
  z.port = teile.nPort;
  z.pfad.assign(teile.lpszUrlPath, teile.dwUrlPathLength);
  // Extra info starts at '?' or '#', so a path such as "/a?x=1" reaches WinHttpOpenRequest whole.
  if (teile.lpszExtraInfo) z.pfad.append(teile.lpszExtraInfo, teile.dwExtraInfoLength);
  if (z.pfad.empty()) z.pfad = L"/";
  return z;
}

// A Location value against the address it came from: absolute, host-relative ("/x") or path-relative.
std::wstring aufloesen(const Ziel& basis, const std::wstring& ort) {
  // Any value containing "://" is taken as absolute and used unchanged.
  if (ort.find(L"://") != std::wstring::npos) return ort;
  std::wstring anfang =
      std::wstring(basis.sicher ? L"https://" : L"http://") + basis.host + L":" + std::to_wstring(basis.port);
  // Scheme-relative "//other/x" keeps the current scheme and takes the host from the value.
  if (ort.rfind(L"//", 0) == 0) return std::wstring(basis.sicher ? L"https:" : L"http:") + ort;
  if (!ort.empty() && ort[0] == L'/') return anfang + ort;
  // Path-relative example: base path "/dav/a/b?x=1" and ort "c" drop the query, keep the directory
  // "/dav/a/" and give "<anfang>/dav/a/c".
  std::wstring ordner = basis.pfad.substr(0, basis.pfad.find(L'?'));
  ordner = ordner.substr(0, ordner.rfind(L'/') + 1);
  return anfang + ordner + ort;
}

// Two calls: the first, without a buffer, only reports the size in bytes; the second fills a
// buffer of that size. A missing header or any failure yields an empty string.
std::wstring kopf_abfragen(HINTERNET anfrage, DWORD was) {
  DWORD groesse = 0;
  WinHttpQueryHeaders(anfrage, was, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &groesse,
                      WINHTTP_NO_HEADER_INDEX);
  // An existing header fails the sizing call with ERROR_INSUFFICIENT_BUFFER; any other error, such
  // as a missing header, ends here.
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || groesse == 0) return {};
  // groesse counts bytes; one extra wchar_t leaves room for the terminating null.
  std::wstring puffer(groesse / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(anfrage, was, WINHTTP_HEADER_NAME_BY_INDEX, puffer.data(), &groesse,
                           WINHTTP_NO_HEADER_INDEX))
    return {};
  // After success groesse is the byte count without the null, so this resize drops it.
  puffer.resize(groesse / sizeof(wchar_t));
  return puffer;
}

// The raw head is CRLF-separated lines ending in a blank line; lines without a colon are skipped.
Kopfzeilen kopfzeilen_lesen(HINTERNET anfrage) {
  Kopfzeilen liste;
  const std::string roh = schmal(kopf_abfragen(anfrage, WINHTTP_QUERY_RAW_HEADERS_CRLF));
  std::size_t pos = roh.find("\r\n");  // the status line is not a header
  // The closing blank line has no colon and adds nothing; once pos sits on the last CRLF, pos + 2
  // reaches the end and the loop stops.
  while (pos != std::string::npos && pos + 2 < roh.size()) {
    pos += 2;
    std::size_t ende = roh.find("\r\n", pos);
    const std::string zeile = roh.substr(pos, ende == std::string::npos ? std::string::npos : ende - pos);
    const auto dp = zeile.find(':');
    if (dp != std::string::npos) {
      std::string wert = zeile.substr(dp + 1);
      wert.erase(0, wert.find_first_not_of(" \t"));
      liste.emplace_back(zeile.substr(0, dp), wert);
    }
    pos = ende;
  }
  return liste;
}

const wchar_t* methoden_name(Methode m) {
  switch (m) {
    case Methode::get:
      return L"GET";
    case Methode::post:
      return L"POST";
    case Methode::propfind:
      return L"PROPFIND";
  }
  return L"GET";
}

// Only these five codes are followed; 300, 304, 305 and any other 3xx come back as the answer.
bool ist_weiterleitung(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string standard_user_agent() { return "WinHTTP"; }

// agent records the user agent the session was opened with, because WinHttpOpen fixes it for the
// whole session.
struct Sitzung::Innen {
  std::wstring agent;
  Handle sitzung;
};

Sitzung::Sitzung() : innen_(std::make_unique<Innen>()) {}
Sitzung::~Sitzung() = default;
Sitzung::Sitzung(Sitzung&&) noexcept = default;
Sitzung& Sitzung::operator=(Sitzung&&) noexcept = default;

tl::expected<Antwort, std::string> senden(const Anfrage& anfrage) { return Sitzung().senden(anfrage); }

// Each loop pass sends one request on a fresh connection and request handle within the kept
// session: a followed redirect continues with the resolved address, any other status reads the
// body and returns.
tl::expected<Antwort, std::string> Sitzung::senden(const Anfrage& anfrage) {
  const auto anfang = Uhr::now();
  // Milliseconds left of the overall limit, at least 1; a large value when there is none.
  auto rest = [&]() -> int {
    // 0x7fffffff ms, the largest int, serves as the timeout for every step when the request has no
    // overall limit.
    if (!anfrage.zeitlimit) return 0x7fffffff;
    const auto uebrig =
        *anfrage.zeitlimit - std::chrono::duration_cast<std::chrono::milliseconds>(Uhr::now() - anfang);
    // Clamped to at least 1 ms; example: a 5000 ms limit with 5200 ms spent gives 1, so the next
    // step times out almost at once.
    return uebrig.count() < 1 ? 1 : static_cast<int>(std::min<long long>(uebrig.count(), 0x7fffffff));
  };
  // Needed in the body loop, since a read can finish within its own timeout yet leave the overall
  // limit spent.
  auto abgelaufen = [&] { return anfrage.zeitlimit && Uhr::now() - anfang >= *anfrage.zeitlimit; };

  // WinHTTP keeps connections per session: a Sitzung keeps its session while the user agent stays.
  if (!innen_) innen_ = std::make_unique<Innen>();
  const std::wstring agent = breit(anfrage.user_agent ? *anfrage.user_agent : standard_user_agent());
  // A new session drops the old one's kept connections; it is opened only on first use or when the
  // agent string changes.
  if (!innen_->sitzung || innen_->agent != agent) {
    innen_->sitzung.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0));
    innen_->agent = agent;
  }
  if (!innen_->sitzung) return letzter_fehler();
  const Handle& sitzung = innen_->sitzung;

  std::wstring url = breit(anfrage.url);
  std::optional<Ziel> erstes;
  // weiter counts the redirects already followed; the first request runs with weiter 0.
  for (int weiter = 0;; ++weiter) {
    auto ziel = zerlegen(url);
    if (!ziel) return tl::unexpected(ziel.error());
    // erstes is the caller's original target; the downgrade check and selber_ursprung compare
    // every hop with it, not with the previous hop.
    if (!erstes) erstes = *ziel;
    // As with libcurl: no step down from https to http, and the caller's Authorization and Cookie
    // headers go only to the first host and port.
    if (erstes->sicher && !ziel->sicher)
      return tl::unexpected(std::string("Weiterleitung von https auf http abgelehnt"));
    const bool selber_ursprung =
        ziel->sicher == erstes->sicher && ziel->port == erstes->port &&
        CompareStringOrdinal(ziel->host.c_str(), -1, erstes->host.c_str(), -1, TRUE) == CSTR_EQUAL;
    // Connecting gets its own limit, but never more than what is left of the overall one.
    const int verbinden =
        static_cast<int>(std::min<long long>(anfrage.verbindungs_zeitlimit.count(), rest()));
    if (!WinHttpSetTimeouts(sitzung.get(), rest(), verbinden, rest(), rest())) return letzter_fehler();
    Handle verbindung(WinHttpConnect(sitzung.get(), ziel->host.c_str(), ziel->port, 0));
    if (!verbindung) return letzter_fehler();
    // The connection and request handles close when this pass ends; only the session outlives a
    // hop.
    Handle req(WinHttpOpenRequest(verbindung.get(), methoden_name(anfrage.methode), ziel->pfad.c_str(),
                                  nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                  ziel->sicher ? WINHTTP_FLAG_SECURE : 0));
    if (!req) return letzter_fehler();
    // Wine's WinHTTP takes the session's limits only partly: set them on the request, the wait for
    // the status line included.
    if (!WinHttpSetTimeouts(req.get(), rest(), verbinden, rest(), rest())) return letzter_fehler();
    // The wait for the status line gets whatever remains of the overall limit at this moment.
    DWORD antwort_grenze = static_cast<DWORD>(rest());
    WinHttpSetOption(req.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &antwort_grenze,
                     sizeof antwort_grenze);
    // WinHTTP's own following is switched off so this loop sees every 3xx and can count it and
    // filter headers per hop.
    DWORD aus = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &aus, sizeof aus);
    // On a hop to another origin the caller's Authorization and Cookie headers are dropped, names
    // matched without case; every other header goes with each hop.
    for (const auto& [name, wert] : anfrage.kopfzeilen) {
      if (!selber_ursprung &&
          (CompareStringOrdinal(breit(name).c_str(), -1, L"Authorization", -1, TRUE) == CSTR_EQUAL ||
           CompareStringOrdinal(breit(name).c_str(), -1, L"Cookie", -1, TRUE) == CSTR_EQUAL))
        continue;
      const std::wstring zeile = breit(name + ": " + wert);
      // ADD with REPLACE lets a later header of the same name replace an earlier one, so
      // duplicates in kopfzeilen end as the last.
      if (!WinHttpAddRequestHeaders(req.get(), zeile.c_str(), static_cast<DWORD>(zeile.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
        return letzter_fehler();
    }
    const DWORD laenge = static_cast<DWORD>(anfrage.koerper.size());
    // The whole body goes in this one call, total length equal to its length, resent with the same
    // method on every hop; an empty body passes no data pointer.
    if (!WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            laenge ? const_cast<char*>(anfrage.koerper.data()) : WINHTTP_NO_REQUEST_DATA,
                            laenge, laenge, 0) ||
        !WinHttpReceiveResponse(req.get(), nullptr))
      return letzter_fehler();

    DWORD status = 0;
    DWORD groesse = sizeof status;
    // The numeric flag makes WinHTTP write the status into the DWORD; groesse gives that buffer's
    // size in bytes.
    if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &groesse, WINHTTP_NO_HEADER_INDEX))
      return letzter_fehler();
    Antwort antwort;
    antwort.status = static_cast<long>(status);
    // The phrase may be empty, as with HTTP/2; status_text then supplies the standard one.
    antwort.grund = schmal(kopf_abfragen(req.get(), WINHTTP_QUERY_STATUS_TEXT));
    antwort.kopfzeilen = kopfzeilen_lesen(req.get());

    // Without redirects the 3xx is the answer.
    if (anfrage.weiterleitungen > 0 && ist_weiterleitung(status)) {
      // A 3xx without a Location header falls through and is returned as the answer.
      if (auto ort = antwort.kopfzeile("Location")) {
        // Example with weiterleitungen 5: redirects seen at weiter 0 to 4 are followed; a sixth,
        // seen at weiter 5, fails the request.
        if (weiter >= anfrage.weiterleitungen)
          return tl::unexpected("zu viele Weiterleitungen (mehr als " +
                                std::to_string(anfrage.weiterleitungen) + ")");
        // Resolved against this hop's target; the next pass checks the downgrade and the origin
        // again.
        url = aufloesen(*ziel, breit(*ort));
        continue;
      }
    }

    // The body: read until the end, the size limit or the deadline.
    auto abbrechen = [&](std::string grund) -> tl::expected<Antwort, std::string> {
      // With teilantwort the status and headers already read come back with abbruch set and the
      // body received so far.
      if (!anfrage.teilantwort) return tl::unexpected(std::move(grund));
      antwort.abbruch = std::move(grund);
      return antwort;
    };
    std::string block;
    while (true) {
      // Each wait gets the time left at that moment as its receive timeout.
      DWORD rcv = static_cast<DWORD>(rest());
      WinHttpSetOption(req.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &rcv, sizeof rcv);
      DWORD verfuegbar = 0;
      // A failure here, a receive timeout included, means the body broke off after the head
      // arrived.
      if (!WinHttpQueryDataAvailable(req.get(), &verfuegbar)) return abbrechen(fehlertext(GetLastError()));
      // Checked after the wait as well, because data can arrive just past the deadline.
      if (abgelaufen()) return abbrechen(fehlertext(ERROR_WINHTTP_TIMEOUT));
      if (verfuegbar == 0) break;
      // Reached only while bytes remain, so a body exactly as long as the limit ends with
      // verfuegbar 0 and is not marked cut.
      if (anfrage.koerper_grenze && antwort.koerper.size() >= *anfrage.koerper_grenze) {
        antwort.abgeschnitten = true;
        break;
      }
      std::size_t wollen = verfuegbar;
      // Example: limit 1000, 900 read, 4096 available: only 100 are asked for, and the next pass
      // marks the answer cut if more remains.
      if (anfrage.koerper_grenze) wollen = std::min(wollen, *anfrage.koerper_grenze - antwort.koerper.size());
      block.resize(wollen);
      DWORD gelesen = 0;
      if (!WinHttpReadData(req.get(), block.data(), static_cast<DWORD>(wollen), &gelesen))
        return abbrechen(fehlertext(GetLastError()));
      // Zero bytes read marks the end of the body.
      if (gelesen == 0) break;
      antwort.koerper.append(block.data(), gelesen);
    }
    // A complete body, or one cut at the size limit, returns without abbruch.
    return antwort;
  }
}

}  // namespace netz
