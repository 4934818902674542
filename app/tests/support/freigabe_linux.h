#pragma once
// Linux tests: a real WebDAV share server on 127.0.0.1 over HTTPS with the test CA, as a process of its
// own that ends with the object: `rclone serve webdav` or Apache httpd with mod_dav (Debian's apache2,
// its own config, pid file, logs and lock files in a temporary folder, Basic authentication from an
// htpasswd file written here).

#include <filesystem>
#include <memory>
#include <string>

#include "support/hilfen.h"
#include "support/prozess.h"

namespace testhilfe {

enum class Freigabeserver { rclone, apache };

struct FreigabeEinstellung {
  Freigabeserver server = Freigabeserver::rclone;
  std::filesystem::path ordner;  // served at "/"; the share's root /tekta/ is its folder "tekta"
  int port = 0;                  // 0: a free one
  // Basic authentication with this one account; an empty user: none (Apache only).
  std::string benutzer;
  std::string passwort;
  bool http2 = false;  // Apache: HTTP/2 offered beside HTTP/1.1 (ALPN)
};

class Freigabe {
 public:
  // Started and listening, or throws with the server's log.
  explicit Freigabe(FreigabeEinstellung einstellung);
  ~Freigabe();
  Freigabe(const Freigabe&) = delete;
  Freigabe& operator=(const Freigabe&) = delete;

  int port() const { return einstellung_.port; }
  // "https://127.0.0.1:PORT" followed by the path.
  std::string url(const std::string& pfad = "/") const;
  const char* name() const;
  // What the server wrote (errors, and Apache's requests with their status), for messages.
  std::string log() const;

 private:
  FreigabeEinstellung einstellung_;
  TempOrdner arbeit_;
  std::unique_ptr<Hintergrund> prozess_;
};

}  // namespace testhilfe
