#pragma once
// A path as text for logs, messages and command lines.

#include <filesystem>
#include <string>

namespace basis {

// The path as UTF-8, whatever the platform's own form (UTF-16 on Windows, where string() would give the
// ANSI code page).
inline std::string pfad_text(const std::filesystem::path& pfad) {
  const auto u8 = pfad.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace basis
