#pragma once
// What every target shares: a broken promise of a reader ends the run as a finding, with its reason.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void fund(const char* was) {
  std::fprintf(stderr, "FUND: %s\n", was);
  std::abort();
}

inline void pruefen(bool bedingung, const char* was) {
  if (!bedingung) fund(was);
}

// The next part of the input up to the separator (which is consumed), or the rest.
inline std::string_view teil(std::string_view& rest, std::string_view trenner) {
  const auto pos = rest.find(trenner);
  const auto stueck = rest.substr(0, pos);
  rest = pos == std::string_view::npos ? std::string_view{} : rest.substr(pos + trenner.size());
  return stueck;
}

// A fresh folder of the target's own under the temporary folder, removed when the run ends.
inline std::filesystem::path arbeitsordner() {
  static std::filesystem::path ordner;
  std::string muster = (std::filesystem::temp_directory_path() / "nimbo-fuzz-XXXXXX").string();
  if (!mkdtemp(muster.data())) fund("kein Arbeitsordner");
  ordner = muster;
  std::atexit([] {
    std::error_code ignoriert;
    std::filesystem::remove_all(ordner, ignoriert);
  });
  return ordner;
}

inline std::string_view als_text(const unsigned char* daten, std::size_t groesse) {
  return {reinterpret_cast<const char*>(daten), groesse};
}

}  // namespace fuzz
