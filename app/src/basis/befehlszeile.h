#pragma once
// One argument of a Windows command line, as CommandLineToArgvW reads it back.

#include <string>
#include <string_view>

namespace basis {

// The text arrives unchanged as exactly one argument: quotes escaped, backslashes doubled before a quote
// and at the end. It stays bare unless it is empty or holds a blank, tab, newline, quote or one of
// `auch_bei` (a caller whose program reads more as its own syntax, such as an installer's switches).
std::string windows_argument(std::string_view text, std::string_view auch_bei = {});

}  // namespace basis
