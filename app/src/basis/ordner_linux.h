#pragma once
// The per-user base folders of the Linux build, resolved one way for every module.

#include <filesystem>
#include <string>
#include <tl/expected.hpp>

#include "basis/fd_linux.h"

namespace basis {

// The user's home: $HOME when it is an absolute path, else the password database's entry.
tl::expected<std::filesystem::path, std::string> heimordner();

// An XDG base folder: the variable when it holds an absolute path, else `standard` below the home.
tl::expected<std::filesystem::path, std::string> xdg_ordner(const char* variable, const char* standard);

// A folder for the program's files of this session, opened, and its path.
struct Laufzeitort {
  Fd ordner;  // O_PATH
  std::filesystem::path pfad;
};

// The user's runtime folder ($XDG_RUNTIME_DIR); without one the folder `ersatz` of this program's own
// below the user's data folder, which (unlike a name in the shared temporary folder) no other user can
// make first, and which must belong to the user alone.
tl::expected<Laufzeitort, std::string> laufzeitort(const std::string& kennung, const std::string& ersatz);

}  // namespace basis
