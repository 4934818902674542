#pragma once
// Serving the embedded page, shared by every backend: the asset table, the content types and, for a
// page, the policy of this serving with its fresh nonce. The backend decodes the stored bodies and
// hands the result to its web view.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "shell/kontext.h"

namespace shell {

struct Ausgeliefert {
  std::string inhalt;      // the decoded body
  std::string inhaltstyp;  // "text/html", …
  std::string csp;         // the policy of this serving; empty for anything but a page
};

// The stored (Brotli) body to its bytes, or the error.
using Entpacker = std::function<tl::expected<std::string, std::string>(std::span<const std::uint8_t>)>;

// The content type by the path's extension; application/octet-stream for any other.
const char* inhaltstyp(std::string_view pfad);

// The asset at `pfad` ("/" or empty: the page of the first window). Errors: "Nicht gefunden: <pfad>",
// the decoder's error, or the policy's.
tl::expected<Ausgeliefert, std::string> asset_ausliefern(const Kontext& kontext, std::string pfad,
                                                         const Entpacker& entpacken);

}  // namespace shell
