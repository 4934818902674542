#pragma once
// The per-user base folders of the Linux build, resolved one way for every module.

#include <filesystem>
#include <string>
#include <tl/expected.hpp>

namespace basis {

// The user's home: $HOME when it is an absolute path, else the password database's entry.
tl::expected<std::filesystem::path, std::string> heimordner();

// An XDG base folder: the variable when it holds an absolute path, else `standard` below the home.
tl::expected<std::filesystem::path, std::string> xdg_ordner(const char* variable, const char* standard);

}  // namespace basis
