// The server error codes that the server helper reserves, as the tools read
// and print them.
#pragma once

#include <cstdint>
#include <string>

namespace qrpc_tools {

// The first server error code that the server helper reserves: it and every
// code above it are the helper's own, whether or not it sends them.
constexpr std::uint32_t first_reserved_code = 0xFFFFFF00;

// Returns code in decimal; a reserved code is followed by its hex form and
// what it means, such as "4294967043 (0xFFFFFF03: unknown method)".
std::string server_code_text(std::uint32_t code);

}  // namespace qrpc_tools
