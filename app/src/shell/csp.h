#pragma once
// The content-security policy of one serving of the page: the configured text plus the script hashes and
// a fresh style nonce.

#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace shell {

// The placeholder in the page's style element that each serving replaces with the fresh nonce.
inline constexpr std::string_view stil_nonce_platzhalter = "__NIMBO_STIL_NONCE__";

// 16 bytes of the system's secure random source as Base64; an error when the source fails.
tl::expected<std::string, std::string> nonce_erzeugen();

// The policy for a page: script-src gets 'self' at its head (added when missing) and then the hashes;
// style-src gets the nonce after its configured sources. Other directives stay as they are.
std::string csp_bauen(std::string_view konfiguriert, const std::vector<std::string>& skript_hashes,
                      std::string_view stil_nonce);

struct Auslieferung {
  std::string html;
  std::string csp;
};

// One serving of index.html: a fresh nonce into the placeholder; the policy gets the script hashes but no
// style nonce, so that 'unsafe-inline' lets the page's style attributes apply.
tl::expected<Auslieferung, std::string> seite_ausliefern(std::string html, std::string_view konfiguriert,
                                                         const std::vector<std::string>& skript_hashes);

}  // namespace shell
