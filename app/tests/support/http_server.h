#pragma once
// A small plain-HTTP server on 127.0.0.1 for the tests, on Linux and under Wine: it answers each
// connection's request (or, when the answer says so, its requests) through a handler and records what it got.
// It also speaks methods that ordinary server libraries refuse (PROPFIND), and can stay silent to test time
// limits.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testhilfe {

struct RohAnfrage {
  std::string methode;
  std::string pfad;
  std::vector<std::pair<std::string, std::string>> kopfzeilen;
  std::string koerper;
  int verbindung = 0;  // which connection carried it: 1 for the server's first, and so on
  // The first header of that name, without regard to case; empty when missing.
  std::string kopfzeile(const std::string& name) const;
  bool hat_kopfzeile(const std::string& name) const;
};

struct RohAntwort {
  int status = 200;
  std::string grund = "OK";
  std::vector<std::pair<std::string, std::string>> kopfzeilen;
  std::string koerper;
  // Accept and read the request, then never answer (until the server stops).
  bool schweigen = false;
  // Announce this many more body bytes than `koerper` holds, send `koerper`, then hang.
  std::size_t fehlende_bytes = 0;
  // Keep the connection open for the client's next request instead of closing it after the answer.
  bool offen_halten = false;
};

class RohServer {
 public:
  using Behandlung = std::function<RohAntwort(const RohAnfrage&)>;
  explicit RohServer(Behandlung behandlung);
  ~RohServer();
  RohServer(const RohServer&) = delete;
  RohServer& operator=(const RohServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& pfad = "/") const;
  std::vector<RohAnfrage> anfragen() const;

 private:
  void annehmen();
  void bedienen(std::intptr_t verbindung);

  Behandlung behandlung_;
  std::intptr_t lauscher_ = -1;
  int port_ = 0;
  std::atomic<bool> ende_{false};
  std::thread annehmer_;
  mutable std::mutex sperre_;
  std::vector<std::thread> bediener_;
  std::vector<RohAnfrage> anfragen_;
  int verbindungen_ = 0;
};

}  // namespace testhilfe
