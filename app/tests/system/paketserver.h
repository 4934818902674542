#pragma once
// A plain HTTP server on 127.0.0.1 (ephemeral port) that serves one body under /paket.msi and 404
// elsewhere, for the driver download. Runs in its own thread until destroyed.

#include <httplib.h>

#include <gcrypt.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "system/system.h"

namespace testhilfe {

class Paketserver {
 public:
  explicit Paketserver(std::string koerper) : koerper_(std::move(koerper)) {
    server_.Get("/paket.msi", [this](const httplib::Request&, httplib::Response& antwort) {
      antwort.set_content(koerper_, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    faden_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only ends a server that is already listening.
    for (int i = 0; i < 1000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Paketserver() {
    server_.stop();
    faden_.join();
  }
  Paketserver(const Paketserver&) = delete;
  Paketserver& operator=(const Paketserver&) = delete;

  std::string url(const std::string& pfad = "/paket.msi") const {
    return "http://127.0.0.1:" + std::to_string(port_) + pfad;
  }

 private:
  std::string koerper_;
  httplib::Server server_;
  std::thread faden_;
  int port_ = 0;
};

// SHA-256 of the bytes as 64 lowercase hex characters (computed here independently of the code under test's
// comparison).
inline std::string sha256_text(const std::string& bytes) {
  if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
  std::uint8_t digest[32];
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest, bytes.data(), bytes.size());
  static constexpr char ziffern[] = "0123456789abcdef";
  std::string text;
  for (auto b : digest) {
    text.push_back(ziffern[b >> 4]);
    text.push_back(ziffern[b & 15]);
  }
  return text;
}

}  // namespace testhilfe
