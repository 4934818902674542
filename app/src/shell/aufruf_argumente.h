#pragma once
// Reading a call's named arguments. A missing or mistyped argument gives the shell's argument error,
// which names the argument and the call.

#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "shell/shell.h"

namespace shell {

tl::expected<std::string, std::string> text_argument(const Json& argumente, const std::string& schluessel,
                                                     const std::string& aufruf);
tl::expected<bool, std::string> bool_argument(const Json& argumente, const std::string& schluessel,
                                              const std::string& aufruf);
// A text, or none for null or a missing key.
tl::expected<std::optional<std::string>, std::string> optionales_text_argument(const Json& argumente,
                                                                               const std::string& schluessel,
                                                                               const std::string& aufruf);

}  // namespace shell
