#include "lib/update.h"

namespace nimbo {

std::vector<std::string> plattform_schluessel(const std::string&) { return {"linux-x86_64"}; }

// No installer of ours on Linux: the program comes from the system's packages.
InstallerStart standard_installer_start() { return {}; }

}  // namespace nimbo
