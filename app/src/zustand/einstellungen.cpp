#include "zustand/einstellungen.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

namespace nimbo {

void einstellungen_speichern(const std::filesystem::path& pfad, char buchstabe) {
  std::error_code ignoriert;  // nothing is reported: the running program keeps its letter anyway
  if (pfad.has_parent_path()) std::filesystem::create_directories(pfad.parent_path(), ignoriert);
  const std::string text = std::string("{\"buchstabe\":\"") + buchstabe + "\"}";
  std::ofstream aus(pfad, std::ios::binary | std::ios::trunc);
  if (aus) aus.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::optional<char> einstellungen_aus_text(std::string_view text) {
  // The parser would skip a byte-order mark; only blanks may surround the value.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  const auto wert = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (wert.is_discarded() || !wert.is_object()) return std::nullopt;
  const auto b = wert.find("buchstabe");
  if (b == wert.end() || !b->is_string()) return std::nullopt;
  const auto& s = b->get_ref<const std::string&>();
  if (s.empty() || s[0] < 'A' || s[0] > 'Z') return std::nullopt;
  return s[0];
}

std::optional<char> einstellungen_lesen(const std::filesystem::path& pfad) {
  std::string text;
  try {
    std::ifstream ein(pfad, std::ios::binary);
    if (!ein) return std::nullopt;
    // A read error (a folder in the file's place, a bad disk) throws out of the stream buffer.
    text.assign(std::istreambuf_iterator<char>(ein), std::istreambuf_iterator<char>());
    if (ein.bad()) return std::nullopt;
  } catch (const std::ios_base::failure&) {
    return std::nullopt;
  }
  return einstellungen_aus_text(text);
}

}  // namespace nimbo
