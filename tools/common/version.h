// What --version prints for the tools.
#pragma once

#include <string>

namespace qrpc_tools {

// Returns the two lines of --version: the program's name and the library's
// version, then the settings fingerprint of this build (a digest of its name
// prefix and key salt, which builds that talk to each other share).
std::string version_text(const char* program);

}  // namespace qrpc_tools
