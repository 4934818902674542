#pragma once
// The login record and its place in the credential store.

#include <optional>
#include <string>

namespace api {

struct Anmeldung {
  std::string benutzer;
  std::string token;
  std::string name;
  std::string firma;
  std::string geraet;
  friend bool operator==(const Anmeldung&, const Anmeldung&) = default;
};

}  // namespace api
