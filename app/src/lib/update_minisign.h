#pragma once
// Signatures of update packages: minisign files (Ed25519, legacy "Ed" over the message or prehashed
// "ED" over its BLAKE2b-512 digest), checked with libgcrypt. Key and signature texts come from the
// update server and the configuration, so every byte is judged before use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace nimbo {

// Standard Base64 with padding, strictly: an error text for any other character, a missing or misplaced
// pad, or bits left over in the last symbol.
tl::expected<std::string, std::string> base64_lesen(std::string_view text);

// Verifies `daten` against a signature file with the key of a public-key file; both arrive as Base64
// of the whole file. Returns the trusted comment (the text after "trusted comment: ").
tl::expected<std::string, std::string> minisign_pruefen(std::string_view schluessel_base64,
                                                        std::string_view signatur_base64,
                                                        std::string_view daten);

// The version after a tab-separated field "version:" of a trusted comment; none when no field names one.
std::optional<std::string> signierte_version(std::string_view vertrauter_kommentar);

}  // namespace nimbo
