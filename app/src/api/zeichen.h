#pragma once
// Text helpers of the service client and the folder check.

#include <string>
#include <string_view>

namespace api::zeichen {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool utf8_gueltig(std::string_view text);

// Removes leading and trailing white space, every Unicode White_Space character counted.
std::string_view leerraum_weg(std::string_view text);

}  // namespace api::zeichen
