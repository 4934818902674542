#pragma once
// The one bounded JSON reader for text from outside (service answers, page messages).

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace basis {

// Larger texts are not read: they would only fill memory.
inline constexpr std::size_t json_groesste_laenge = 10 * 1024 * 1024;
// Copying, comparing and writing a JSON value recurse once per level; deeper texts are not read.
inline constexpr int json_groesste_tiefe = 128;

// The text as JSON; null when it is longer than `laenge`, nested deeper than `tiefe` levels (the outer
// value counting as one), or not JSON.
nlohmann::json json_lesen(std::string_view text, std::size_t laenge = json_groesste_laenge,
                          int tiefe = json_groesste_tiefe);

}  // namespace basis
