#pragma once
// The one Base64 encoder.

#include <string>
#include <string_view>

namespace basis {

// Standard Base64 (RFC 4648 section 4): + and /, padded with =.
std::string base64(std::string_view bytes);
// The URL-safe alphabet (- and _) without padding, as the companion's obscured values use it.
std::string base64_url(std::string_view bytes);

}  // namespace basis
