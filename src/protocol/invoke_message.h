// The window message of an invoke, which the client sends and the server
// answers.
#pragma once

#include <cstdint>

namespace qrpc {

// WM_USER + 201; wParam is the client's process ID, lParam the invoke number.
constexpr std::uint32_t rpc_invoke_message = 0x4C9;

}  // namespace qrpc
