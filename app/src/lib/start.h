#pragma once
// Program start: the shell assembled with the program's hooks, the configuration built on its own thread.

#include <cstddef>
#include <functional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "lib/kern.h"
#include "shell/shell.h"

namespace nimbo {

// Entry of the program; does not return while the program runs.
[[noreturn]] void run();

// Single-instance callback: the running instance shows its window; arguments and folder are ignored.
void zweiter_start(shell::App& app, std::vector<std::string> argumente, std::string ordner);

// True when an argument of the process's own command line is exactly "--minimized".
bool minimiert_gestartet();
bool minimiert_gestartet(const std::vector<std::string>& argumente);

// The process's own command line, program path first.
std::vector<std::string> prozess_argumente();

// Runs f on a new thread with the given stack size and name and waits for it; false when the thread
// cannot be started.
bool auf_eigenem_faden(std::size_t stapel, const std::string& name, const std::function<void()>& f);

inline constexpr std::size_t konfig_stapel = 8 * 1024 * 1024;

// Builds the configuration on the configuration thread; its error text on failure.
tl::expected<shell::Kontext, std::string> konfiguration_bauen(
    const std::function<tl::expected<shell::Kontext, std::string>()>& bauen);

}  // namespace nimbo
