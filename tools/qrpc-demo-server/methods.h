// The methods of qrpc-demo-server.
#pragma once

#include <cstdint>
#include <functional>

#include "qrpc_server.h"

namespace qrpc_demo {

// The server error code of sleep and fail when their params are not a
// decimal number they accept.
constexpr std::uint32_t error_bad_number = 1;

// The longest sleep, in milliseconds: a caller cannot block the server for
// longer than this per invoke.
constexpr std::uint32_t longest_sleep_ms = 60000;

// Returns the table of echo, upper, sleep, fail, size and quit; quit answers,
// then calls stop.
qrpc::server::method_table demo_methods(std::function<void()> stop);

}  // namespace qrpc_demo
