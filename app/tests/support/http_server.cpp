/*
 * A thread-per-connection plain HTTP/1.1 server for tests. The constructor opens the listening
 * socket and starts annehmen, which polls it every 100 ms and starts a bedienen thread for each
 * accepted connection. bedienen parses each request, records it under sperre_, asks the handler
 * for a RohAntwort and sends it. It can also stay silent, send a short body and hang, or keep the
 * connection for the next request. Every loop checks ende_, so the destructor can stop the
 * acceptor, close the listener and then join the connection threads.
 */
#include "support/http_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/sockel.h"

namespace testhilfe {

namespace {

using sockel::bereit;
using sockel::nicht_blockieren;
using sockel::schliessen;
using sockel::Sock;

// The cast to unsigned char keeps tolower defined for bytes above 127.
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
    // Waiting in 100 ms steps keeps ende_ checked about ten times a second even when the peer
    // sends nothing.
    if (!bereit(s, 100)) continue;
    const int n = sockel::empfangen(s, block, sizeof block);
    // 0 means the peer closed and a negative value an error; both end the read with false.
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
    // At most 1 MiB is handed to one send call.
    const int stueck = static_cast<int>(std::min<std::size_t>(daten.size() - gesendet, 1 << 20));
    bool spaeter = false;
    const int n = sockel::senden(s, daten.data() + gesendet, stueck, spaeter);
    // When the socket would block, it waits up to 100 ms for it to become writable and tries
    // again, checking ende_ each round.
    if (n < 0 && spaeter) {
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
  Sock s = sockel::lauschen(port_);
  if (s == sockel::kein) throw std::runtime_error("Testserver: kein Port");
  lauscher_ = static_cast<std::intptr_t>(s);
  // The acceptor thread starts only after lauscher_ is set, since it reads the socket from there.
  annehmer_ = std::thread([this] { annehmen(); });
}

RohServer::~RohServer() {
  // Setting ende_ and joining the acceptor first means no thread is added to bediener_ after the
  // swap below.
  ende_ = true;
  annehmer_.join();
  schliessen(static_cast<Sock>(lauscher_));
  std::vector<std::thread> bediener;
  {
    std::lock_guard halten(sperre_);
    // The threads are taken out under the lock and joined outside it, because each bedienen thread
    // takes sperre_ to record requests and would wait forever on a lock held during the join.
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
    const Sock v = sockel::annehmen(lauscher);
    if (v == sockel::kein) continue;
    std::lock_guard halten(sperre_);
    bediener_.emplace_back([this, v] { bedienen(static_cast<std::intptr_t>(v)); });
  }
}

void RohServer::bedienen(std::intptr_t verbindung) {
  const Sock s = static_cast<Sock>(verbindung);
  int nummer = 0;
  {
    std::lock_guard halten(sperre_);
    // Connections are numbered from 1 in the order their threads reach this lock.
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
    // For "GET /a HTTP/1.1", l1 is 3 and l2 is 6, giving methode "GET" and pfad "/a".
    const auto l1 = erste.find(' ');
    const auto l2 = erste.find(' ', l1 + 1);
    anfrage.methode = erste.substr(0, l1);
    anfrage.pfad = erste.substr(l1 + 1, l2 - l1 - 1);
    // Header lines start after the request line. Each is split at its first colon, with leading
    // blanks and tabs dropped from the value; lines without a colon are skipped.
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
    // A missing or unparsable Content-Length means an empty body; stoul reads leading digits, so
    // "12abc" counts as 12.
    std::size_t laenge = 0;
    if (anfrage.hat_kopfzeile("Content-Length")) {
      try {
        laenge = std::stoul(anfrage.kopfzeile("Content-Length"));
      } catch (const std::exception&) {
        laenge = 0;
      }
    }
    const std::size_t koerper_anfang = kopf_ende + 4;
    // If the peer closes early, the body is whatever arrived, cut to laenge by substr.
    lesen_bis(s, puffer, ende_, [&] { return puffer.size() >= koerper_anfang + laenge; });
    anfrage.koerper = puffer.substr(std::min(koerper_anfang, puffer.size()), laenge);
    puffer.erase(0, std::min(puffer.size(), koerper_anfang + laenge));  // what follows is the next request
    {
      std::lock_guard halten(sperre_);
      anfragen_.push_back(anfrage);
    }

    // The handler runs outside the lock and may be called from several connection threads at once.
    const RohAntwort antwort = behandlung_(anfrage);
    auto haengen = [&] {
      while (!ende_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    // A silent answer holds the connection until the server stops, then closes it without sending
    // anything.
    if (antwort.schweigen) {
      haengen();
      schliessen(s);
      return;
    }
    std::string text = "HTTP/1.1 " + std::to_string(antwort.status) + " " + antwort.grund + "\r\n";
    for (const auto& [n, w] : antwort.kopfzeilen) text += n + ": " + w + "\r\n";
    // The announced length includes fehlende_bytes, so a client waits for bytes that never come;
    // e.g. koerper "abc" with 2 missing announces 5.
    text += "Content-Length: " + std::to_string(antwort.koerper.size() + antwort.fehlende_bytes) + "\r\n";
    if (!antwort.offen_halten) text += "Connection: close\r\n";
    text += "\r\n";
    text += antwort.koerper;
    const bool gesendet = alles_senden(s, text, ende_);
    if (gesendet && antwort.fehlende_bytes > 0) haengen();
    // The connection closes after a failed send, without offen_halten, or after a short body.
    // Otherwise the loop reads the next request from what remains in puffer.
    if (!gesendet || !antwort.offen_halten || antwort.fehlende_bytes > 0) {
      schliessen(s);
      return;
    }
  }
}

}  // namespace testhilfe
