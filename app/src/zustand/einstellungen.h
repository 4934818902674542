#pragma once
// The settings file einstellungen.json: the drive letter across restarts, as {"buchstabe":"Q"}.

#include <filesystem>
#include <optional>
#include <string_view>

namespace nimbo {

// Writes the file afresh (creating its folders); every error is ignored.
void einstellungen_speichern(const std::filesystem::path& pfad, char buchstabe);

// The letter of a valid settings file; none for a missing, unreadable or invalid one.
std::optional<char> einstellungen_lesen(const std::filesystem::path& pfad);

// The reading rules on the file's bytes.
std::optional<char> einstellungen_aus_text(std::string_view text);

}  // namespace nimbo
