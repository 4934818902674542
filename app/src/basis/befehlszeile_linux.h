#pragma once
// A process's command line as Linux lists it.

#include <filesystem>
#include <string>
#include <vector>

namespace basis {

// The arguments in a cmdline file of /proc (each one ends in a NUL), by default this process's own;
// empty when the file cannot be read.
std::vector<std::string> befehlszeile(const std::filesystem::path& datei = "/proc/self/cmdline");

}  // namespace basis
