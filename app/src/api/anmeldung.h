#pragma once
// The login record and its place in the credential store (Windows Credential Manager, or the Secret
// Service on Linux). This module writes no log lines.

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace api {

struct Anmeldung {
  std::string benutzer;
  std::string token;
  std::string name;
  std::string firma;
  std::string geraet;
  friend bool operator==(const Anmeldung&, const Anmeldung&) = default;
};

// Compact JSON object with exactly the five keys in field order.
std::string anmeldung_json(const Anmeldung& anmeldung);

// The stored text back to a record: an object with each of the five keys once as a string (other keys
// skipped), or an array of exactly five strings; anything else is none.
std::optional<Anmeldung> anmeldung_aus_json(std::string_view text);

// The stored record, moving one stored under the older name to the current one. Never fails.
std::optional<Anmeldung> anmeldung_laden();

// Stores the record under the current name; the error is the German sentence for the page.
tl::expected<void, std::string> anmeldung_speichern(const Anmeldung& anmeldung);

// Removes the current and the older entry; every failure is ignored.
void anmeldung_loeschen();

}  // namespace api
