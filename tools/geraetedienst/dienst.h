#pragma once
// Stand-in of the device-registration service for local runs and tests: accounts from a JSON file,
// tokens in memory only.

#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace geraetedienst {

struct Firma {
  nlohmann::json pid;  // as written in the accounts file (number or text)
  std::string firma;
};

struct Konto {
  std::string login;
  std::string passwort;
  std::string benutzer;  // user name handed back; the login when the file gives none
  std::string name;
  std::vector<Firma> firmen;
  std::string fester_token;  // optional: every sign-in gets this token (to match a WebDAV share's password)
};

// Reads the accounts file; throws std::runtime_error with a readable reason.
std::vector<Konto> konten_lesen(const std::filesystem::path& datei);

struct Antwort {
  int status;
  nlohmann::json rumpf;
};

class Dienst {
 public:
  explicit Dienst(std::vector<Konto> konten) : konten_(std::move(konten)) {}

  // One request body of the protocol (already read as text).
  Antwort bearbeiten(const std::string& rumpf);

  // Revokes every device of the user name (or every device at all when empty); returns the count.
  int widerrufen(const std::string& benutzer);
  nlohmann::json geraete() const;

 private:
  struct Geraet {
    std::string benutzer;
    std::string geraet;
    std::string firma;
    bool aktiv = true;
  };
  Antwort anmelden(const nlohmann::json& anfrage);
  Antwort pruefen(const nlohmann::json& anfrage);
  Antwort abmelden(const nlohmann::json& anfrage);

  std::vector<Konto> konten_;
  mutable std::mutex sperre_;
  std::map<std::string, Geraet> tokens_;  // token → device
};

}  // namespace geraetedienst
