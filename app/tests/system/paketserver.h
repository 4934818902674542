#pragma once
// A plain HTTP server on 127.0.0.1 (ephemeral port) that serves one body under /paket.msi and 404
// elsewhere, for the driver download.

#include <gcrypt.h>

#include <cstdint>
#include <string>

#include "support/http_server.h"
#include "system/system.h"

namespace testhilfe {

class Paketserver {
 public:
  explicit Paketserver(std::string koerper)
      : server_([koerper = std::move(koerper)](const RohAnfrage& anfrage) {
          RohAntwort antwort;
          if (anfrage.pfad == "/paket.msi") {
            antwort.kopfzeilen = {{"Content-Type", "application/octet-stream"}};
            antwort.koerper = koerper;
          } else {
            antwort.status = 404;
            antwort.grund = "Not Found";
            antwort.koerper = "nicht da";
          }
          return antwort;
        }) {}

  std::string url(const std::string& pfad = "/paket.msi") const { return server_.url(pfad); }

 private:
  RohServer server_;
};

// SHA-256 of the bytes as 64 lowercase hex characters (computed here independently of the code under test's
// comparison).
inline std::string sha256_text(const std::string& bytes) {
  // libgcrypt was started by the tests' main.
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
