#pragma once
// Linux tests: local HTTPS servers signed by a test certificate authority that is made at run time
// (scripts/test-ca), once per test binary, in a temporary folder.

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace testhilfe {

struct TestCa {
  std::filesystem::path ordner;
  std::filesystem::path ca;          // the authority's certificate: what a client is told to trust
  std::filesystem::path zertifikat;  // the server's certificate for 127.0.0.1 and localhost
  std::filesystem::path schluessel;  // the server's key
};

// The one test CA of this test binary; made on first use, removed at exit.
const TestCa& test_ca();

// Points CURL_CA_BUNDLE at the test CA while it lives (the program trusts an extra CA only that way);
// the value before is restored at the end.
class CaVertrauen {
 public:
  CaVertrauen();
  explicit CaVertrauen(const std::filesystem::path& ca_datei);
  ~CaVertrauen();
  CaVertrauen(const CaVertrauen&) = delete;
  CaVertrauen& operator=(const CaVertrauen&) = delete;

 private:
  std::optional<std::string> vorher_;
};

// An httplib HTTPS server on 127.0.0.1 with an ephemeral port, running in its own thread. Register
// handlers on server() first, then starten(); the destructor stops it.
class HttpsServer {
 public:
  HttpsServer();
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  httplib::SSLServer& server() { return *server_; }
  void starten();
  int port() const { return port_; }
  // "https://127.0.0.1:PORT" followed by the path.
  std::string url(const std::string& pfad = "/") const;

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread faden_;
  int port_ = 0;
};

}  // namespace testhilfe
