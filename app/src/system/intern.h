#pragma once
// Platform pieces the portable code of this module builds on.

#include <filesystem>
#include <string>
#include <tl/expected.hpp>

namespace nimbo::system::intern {

// One rename of the file system, never a copy: a move to another volume fails.
tl::expected<void, std::string> umbenennen(const std::filesystem::path& von,
                                           const std::filesystem::path& nach);

}  // namespace nimbo::system::intern
