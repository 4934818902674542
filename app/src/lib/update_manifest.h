#pragma once
// What the update server answers: semantic versions and the manifest latest.json, read strictly
// because it is outside input.

#include <compare>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace nimbo {

// A semantic version MAJOR.MINOR.PATCH with optional pre-release and build parts.
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> vorab;  // pre-release identifiers
  std::string bau;                 // build metadata: no part of the order

  // Precedence order: build metadata does not count.
  std::strong_ordering vergleichen(const SemVer& andere) const;
  // Same version including build metadata.
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

tl::expected<SemVer, std::string> semver_lesen(std::string_view text);

struct Paketeintrag {
  std::string url;
  std::string signatur;
};

struct Manifest {
  std::string version_text;
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Entries of `platforms`; a field left out stays empty there.
  std::optional<std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>>>
      plattformen;
  std::optional<std::string> url;
  std::optional<std::string> signatur;
};

// A body as JSON, nested at most 128 deep; the error names why it is no JSON.
tl::expected<nlohmann::json, std::string> json_lesen(std::string_view text);

// The reader's error text for JSON that is no manifest.
tl::expected<Manifest, std::string> manifest_lesen(const nlohmann::json& wert);

// True for an RFC 3339 date and time, e.g. "2024-05-01T12:00:00Z" or "…T12:00:00.5+02:00".
bool rfc3339_gueltig(std::string_view text);

// The package for this platform: the first of the keys whose entry has both fields, or the top-level
// pair when there is no `platforms` object.
tl::expected<Paketeintrag, std::string> paket_waehlen(const Manifest& manifest,
                                                      const std::vector<std::string>& schluessel);

}  // namespace nimbo
