/*
 * Makes the test CA once per process by running scripts/test-ca into a static temporary folder.
 * CaVertrauen points CURL_CA_BUNDLE at it for its lifetime, and HttpsServer runs an httplib
 * SSLServer with the CA-signed server certificate on its own thread.
 */
#include <cstdlib>
#include <stdexcept>

#include "support/hilfen.h"
#include "support/https.h"

namespace testhilfe {

const TestCa& test_ca() {
  static TempOrdner ordner;
  // Function-local statics are initialised once even across threads; if the script fails, the
  // exception leaves ca uninitialised and the next call runs the script again.
  static const TestCa ca = [] {
    TestCa c{ordner.pfad(), ordner / "ca.pem", ordner / "server.pem", ordner / "server.key"};
    // Both paths are quoted in single quotes for the shell.
    const std::string befehl = "'" + quellen("scripts/test-ca").string() + "' '" + c.ordner.string() + "'";
    if (std::system(befehl.c_str()) != 0) throw std::runtime_error("scripts/test-ca fehlgeschlagen");
    return c;
  }();
  return ca;
}

CaVertrauen::CaVertrauen() : CaVertrauen(test_ca().ca) {}

CaVertrauen::CaVertrauen(const std::filesystem::path& ca_datei) {
  if (const char* alt = std::getenv("CURL_CA_BUNDLE")) vorher_ = alt;
  setenv("CURL_CA_BUNDLE", ca_datei.c_str(), 1);
}

CaVertrauen::~CaVertrauen() {
  if (vorher_)
    setenv("CURL_CA_BUNDLE", vorher_->c_str(), 1);
  else
    unsetenv("CURL_CA_BUNDLE");
}

HttpsServer::HttpsServer()
    : server_(
          std::make_unique<httplib::SSLServer>(test_ca().zertifikat.c_str(), test_ca().schluessel.c_str())) {
  if (!server_->is_valid()) throw std::runtime_error("HTTPS-Testserver: Zertifikat nicht ladbar");
}

HttpsServer::~HttpsServer() {
  server_->stop();
  if (faden_.joinable()) faden_.join();
}

void HttpsServer::starten() {
  // Binding first fixes port_ before the serving thread starts.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("HTTPS-Testserver: kein Port");
  faden_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits up to warte_bis's default of 30 s.
  if (!warte_bis([this] { return server_->is_running(); }))
    throw std::runtime_error("HTTPS-Testserver läuft nicht");
}

std::string HttpsServer::url(const std::string& pfad) const {
  return "https://127.0.0.1:" + std::to_string(port_) + pfad;
}

}  // namespace testhilfe
