#pragma once
// Serving the embedded page, the same on every platform: the body decompressed, its content type,
// "nosniff", and for the page document the policy built afresh at each serving.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "shell/kontext.h"

namespace shell {

struct Ressource {
  int status = 200;
  std::string grund = "OK";
  std::vector<std::pair<std::string, std::string>> kopf;
  std::string inhalt;
};

// The answer for an asset path ("/app.js"; empty or "/" is the first window's page). Unknown paths get
// 404; a body that does not decompress or a failing random source gets 500. Never throws.
Ressource ressource_beantworten(const Kontext& kontext, std::string_view pfad);

tl::expected<std::string, std::string> brotli_entpacken(std::span<const std::uint8_t> daten);
const char* inhaltstyp(std::string_view pfad);

}  // namespace shell
