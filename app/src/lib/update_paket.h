#pragma once
// Downloaded update packages: their kind by the first bytes, saving into a fresh folder of our own,
// and unpacking a ZIP archive without letting any entry out of that folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "lib/update.h"

namespace nimbo {

enum class Paketform { setup, msi, zip };

// None for any other package (or fewer than 2 bytes).
std::optional<Paketform> paketform(std::string_view daten);

// A new folder with a random name inside `basis`, made by us (never one that existed).
tl::expected<std::filesystem::path, std::string> frischer_ordner(const std::filesystem::path& basis);

// Writes every entry below `ziel`; an entry that would land outside it (a "..", an absolute path, a drive
// letter, a link) rejects the whole archive before anything is written. The files in archive order.
tl::expected<std::vector<std::filesystem::path>, std::string> zip_entpacken(
    std::string_view archiv, const std::filesystem::path& ziel);

// The installer inside a verified package, saved below a fresh folder in `temp`.
tl::expected<Installer, std::string> paket_speichern(std::string_view daten,
                                                     const std::filesystem::path& temp);

}  // namespace nimbo
