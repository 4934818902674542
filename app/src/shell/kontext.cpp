/*
 * Parses a semantic version into its three numeric parts, and returns an error text that quotes
 * the input for any malformed form.
 */
#include "shell/kontext.h"

#include <charconv>

namespace shell {

tl::expected<Version, std::string> version_lesen(std::string_view text) {
  auto fehler = [&] { return tl::unexpected("Keine semantische Version: " + std::string(text)); };
  auto kern = text.substr(0, text.find_first_of("-+"));
  // A suffix marker as the last character, as in "1.2.3-", leaves an empty suffix and is refused;
  // any longer suffix is cut off and not checked.
  if (kern.size() < text.size() && kern.size() + 1 == text.size()) return fehler();
  unsigned teile[3]{};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    auto ende = i < 2 ? kern.find('.', pos) : kern.size();
    if (ende == std::string_view::npos) return fehler();
    auto zahl = kern.substr(pos, ende - pos);
    // Empty parts and leading zeros are refused: "1..3" and "1.02.3" fail, while "1.0.3" passes.
    if (zahl.empty() || (zahl.size() > 1 && zahl.front() == '0')) return fehler();
    auto [p, ec] = std::from_chars(zahl.data(), zahl.data() + zahl.size(), teile[i]);
    if (ec != std::errc() || p != zahl.data() + zahl.size()) return fehler();
    pos = ende + 1;
  }
  return Version{teile[0], teile[1], teile[2]};
}

}  // namespace shell
