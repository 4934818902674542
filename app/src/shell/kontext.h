#pragma once
// The built-in application configuration as the shell consumes it. Filled by code generated at build
// time from app/nimbo-drive.json, plus the embedded page assets.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace shell {

struct Version {
  unsigned major = 0, minor = 0, patch = 0;
  friend bool operator==(const Version&, const Version&) = default;
};

// "MAJOR.MINOR.PATCH" with a pre-release or build suffix allowed; an error for anything else.
tl::expected<Version, std::string> version_lesen(std::string_view text);

struct FensterKonfig {
  std::string label;
  std::string seite;  // asset path of the page, e.g. "index.html"
  std::string titel;
  double breite = 0, hoehe = 0;
  double min_breite = 0, min_hoehe = 0;
  bool zentriert = true;
  bool groesse_aenderbar = true;
  bool rahmen = true;
  bool sichtbar = false;
};

struct UpdaterEinstellungen {
  std::vector<std::string> endpunkte;
  std::string oeffentlicher_schluessel;  // Base64 of a minisign public-key file
  std::string installationsmodus;        // "passive"
};

struct Identitaet {
  std::string produktname;
  std::string programmname;
  std::string version_text;
  Version version;
  std::string kennung;  // application identifier, names the per-user folders
  std::string paketname;
  std::string beschreibung;
  std::vector<std::string> autoren;
};

// One embedded file; the body is stored Brotli-compressed.
struct Asset {
  std::string_view pfad;
  std::span<const std::uint8_t> brotli;
};

struct Assets {
  std::span<const Asset> tabelle;
  // Script sources of the policy ("'sha256-…'") for every page, and per page path.
  std::vector<std::string> globale_hashes;
  std::map<std::string, std::vector<std::string>> seiten_hashes;
};

struct Kontext {
  Identitaet identitaet;
  std::vector<FensterKonfig> fenster;
  std::string csp;
  bool globale_schnittstelle = true;
  std::vector<std::string> programme;  // companion executables of the package
  std::vector<std::string> symbole;
  UpdaterEinstellungen updater;
  std::string installer_art;
  // Shell facility calls granted to the page in the window "main", e.g. "app:version"; the program's own
  // calls need no grant. Every other facility call (window changes, updater, log) is refused.
  std::vector<std::string> erlaubt;
  Assets assets;
};

}  // namespace shell
