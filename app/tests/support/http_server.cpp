#include "support/http_server.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace testhilfe {

namespace {

#ifdef _WIN32
using Sock = SOCKET;
void schliessen(Sock s) { closesocket(s); }
constexpr int kein_signal = 0;
void netz_starten() {
  static bool einmal = [] {
    WSADATA daten;
    return WSAStartup(MAKEWORD(2, 2), &daten) == 0;
  }();
  (void)einmal;
}
bool bereit(Sock s, int ms, bool schreiben = false) {
  fd_set menge;
  FD_ZERO(&menge);
  FD_SET(s, &menge);
  timeval warten{ms / 1000, (ms % 1000) * 1000};
  return select(0, schreiben ? nullptr : &menge, schreiben ? &menge : nullptr, nullptr, &warten) > 0;
}
void nicht_blockieren(Sock s) {
  u_long an = 1;
  ioctlsocket(s, FIONBIO, &an);
}
bool spaeter_nochmal() { return WSAGetLastError() == WSAEWOULDBLOCK; }
#else
using Sock = int;
void schliessen(Sock s) { close(s); }
constexpr int kein_signal = MSG_NOSIGNAL;
void netz_starten() {}
bool bereit(Sock s, int ms, bool schreiben = false) {
  pollfd p{s, static_cast<short>(schreiben ? POLLOUT : POLLIN), 0};
  return poll(&p, 1, ms) > 0;
}
void nicht_blockieren(Sock s) { fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK); }
bool spaeter_nochmal() { return errno == EAGAIN || errno == EWOULDBLOCK; }
#endif

std::string klein(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Reads until the condition holds or the peer or the server ends.
bool lesen_bis(Sock s, std::string& puffer, const std::atomic<bool>& ende,
               const std::function<bool()>& genug) {
  char block[16384];
  while (!genug()) {
    if (ende) return false;
    if (!bereit(s, 100)) continue;
    const int n = recv(s, block, sizeof block, 0);
    if (n <= 0) return false;
    puffer.append(block, static_cast<std::size_t>(n));
  }
  return true;
}

// Sends without blocking for good: a client that stops reading but keeps the connection open must
// not hold up the server's end.
bool alles_senden(Sock s, const std::string& daten, const std::atomic<bool>& ende) {
  nicht_blockieren(s);
  std::size_t gesendet = 0;
  while (gesendet < daten.size()) {
    if (ende) return false;
    const int stueck = static_cast<int>(std::min<std::size_t>(daten.size() - gesendet, 1 << 20));
    const int n = send(s, daten.data() + gesendet, stueck, kein_signal);
    if (n < 0 && spaeter_nochmal()) {
      bereit(s, 100, true);
      continue;
    }
    if (n <= 0) return false;
    gesendet += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string RohAnfrage::kopfzeile(const std::string& name) const {
  for (const auto& [n, w] : kopfzeilen)
    if (klein(n) == klein(name)) return w;
  return {};
}

bool RohAnfrage::hat_kopfzeile(const std::string& name) const {
  return std::any_of(kopfzeilen.begin(), kopfzeilen.end(),
                     [&](const auto& k) { return klein(k.first) == klein(name); });
}

RohServer::RohServer(Behandlung behandlung) : behandlung_(std::move(behandlung)) {
  netz_starten();
  Sock s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  adresse.sin_port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0 || listen(s, 64) != 0) {
    schliessen(s);
    throw std::runtime_error("Testserver: kein Port");
  }
  socklen_t laenge = sizeof adresse;
  getsockname(s, reinterpret_cast<sockaddr*>(&adresse), &laenge);
  port_ = ntohs(adresse.sin_port);
  lauscher_ = static_cast<std::intptr_t>(s);
  annehmer_ = std::thread([this] { annehmen(); });
}

RohServer::~RohServer() {
  ende_ = true;
  annehmer_.join();
  schliessen(static_cast<Sock>(lauscher_));
  std::vector<std::thread> bediener;
  {
    std::lock_guard halten(sperre_);
    bediener.swap(bediener_);
  }
  for (auto& t : bediener) t.join();
}

std::string RohServer::url(const std::string& pfad) const {
  return "http://127.0.0.1:" + std::to_string(port_) + pfad;
}

std::vector<RohAnfrage> RohServer::anfragen() const {
  std::lock_guard halten(sperre_);
  return anfragen_;
}

void RohServer::annehmen() {
  const Sock lauscher = static_cast<Sock>(lauscher_);
  while (!ende_) {
    if (!bereit(lauscher, 100)) continue;
    Sock v = accept(lauscher, nullptr, nullptr);
#ifdef _WIN32
    if (v == INVALID_SOCKET) continue;
#else
    if (v < 0) continue;
#endif
    std::lock_guard halten(sperre_);
    bediener_.emplace_back([this, v] { bedienen(static_cast<std::intptr_t>(v)); });
  }
}

void RohServer::bedienen(std::intptr_t verbindung) {
  const Sock s = static_cast<Sock>(verbindung);
  int nummer = 0;
  {
    std::lock_guard halten(sperre_);
    nummer = ++verbindungen_;
  }
  std::string puffer;
  for (;;) {
    std::size_t kopf_ende = std::string::npos;
    if (!lesen_bis(s, puffer, ende_,
                   [&] { return (kopf_ende = puffer.find("\r\n\r\n")) != std::string::npos; })) {
      schliessen(s);
      return;
    }
    RohAnfrage anfrage;
    anfrage.verbindung = nummer;
    const std::string kopf = puffer.substr(0, kopf_ende);
    std::size_t zeilen_ende = kopf.find("\r\n");
    const std::string erste = kopf.substr(0, zeilen_ende);
    const auto l1 = erste.find(' ');
    const auto l2 = erste.find(' ', l1 + 1);
    anfrage.methode = erste.substr(0, l1);
    anfrage.pfad = erste.substr(l1 + 1, l2 - l1 - 1);
    std::size_t pos = zeilen_ende == std::string::npos ? kopf.size() : zeilen_ende + 2;
    while (pos < kopf.size()) {
      std::size_t ende = kopf.find("\r\n", pos);
      if (ende == std::string::npos) ende = kopf.size();
      const std::string zeile = kopf.substr(pos, ende - pos);
      const auto dp = zeile.find(':');
      if (dp != std::string::npos) {
        std::string wert = zeile.substr(dp + 1);
        wert.erase(0, wert.find_first_not_of(" \t"));
        anfrage.kopfzeilen.emplace_back(zeile.substr(0, dp), wert);
      }
      pos = ende + 2;
    }
    std::size_t laenge = 0;
    if (anfrage.hat_kopfzeile("Content-Length")) {
      try {
        laenge = std::stoul(anfrage.kopfzeile("Content-Length"));
      } catch (const std::exception&) {
        laenge = 0;
      }
    }
    const std::size_t koerper_anfang = kopf_ende + 4;
    lesen_bis(s, puffer, ende_, [&] { return puffer.size() >= koerper_anfang + laenge; });
    anfrage.koerper = puffer.substr(std::min(koerper_anfang, puffer.size()), laenge);
    puffer.erase(0, std::min(puffer.size(), koerper_anfang + laenge));  // what follows is the next request
    {
      std::lock_guard halten(sperre_);
      anfragen_.push_back(anfrage);
    }

    const RohAntwort antwort = behandlung_(anfrage);
    auto haengen = [&] {
      while (!ende_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    if (antwort.schweigen) {
      haengen();
      schliessen(s);
      return;
    }
    std::string text = "HTTP/1.1 " + std::to_string(antwort.status) + " " + antwort.grund + "\r\n";
    for (const auto& [n, w] : antwort.kopfzeilen) text += n + ": " + w + "\r\n";
    text += "Content-Length: " + std::to_string(antwort.koerper.size() + antwort.fehlende_bytes) + "\r\n";
    if (!antwort.offen_halten) text += "Connection: close\r\n";
    text += "\r\n";
    text += antwort.koerper;
    const bool gesendet = alles_senden(s, text, ende_);
    if (gesendet && antwort.fehlende_bytes > 0) haengen();
    if (!gesendet || !antwort.offen_halten || antwort.fehlende_bytes > 0) {
      schliessen(s);
      return;
    }
  }
}

}  // namespace testhilfe
