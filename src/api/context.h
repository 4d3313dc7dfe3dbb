// The call context and the invoke result behind the exported handles.
#pragma once

#include <cstdint>

#include "client/exchange.h"

namespace qrpc {

constexpr std::uint32_t default_shared_memory_min_size = 0x10000;
constexpr std::uint32_t least_shared_memory_min_size = 128;

// What the caller sets for its invokes; method and params are its pointers.
struct rpc_context {
  HWND target_window = nullptr;
  const char* method = nullptr;
  std::uint32_t method_size = 0;
  const char* params = nullptr;
  std::uint32_t params_size = 0;
  std::uint32_t timeout = 0;
  std::uint32_t shared_memory_min_size = default_shared_memory_min_size;
};

// The outcome of one invoke; owns its message and data.
struct invoke_result {
  std::uint32_t invoke_error_code = 1;
  response_part response;
};

}  // namespace qrpc
