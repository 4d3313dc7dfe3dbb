// The call context and the invoke result behind the exported handles.
#pragma once

#include <cstdint>

#include "client/exchange.h"

namespace qrpc {

constexpr std::uint32_t default_shared_memory_min_size = 0x10000;
constexpr std::uint32_t least_shared_memory_min_size = 128;

// What the caller sets for its invokes; method and params are its pointers.
struct rpc_context {
  const char* method = nullptr;
  std::uint32_t method_size = 0;
  invoke_settings settings = make_default_settings();

 private:
  static invoke_settings make_default_settings() {
    invoke_settings defaults;
    defaults.min_size = default_shared_memory_min_size;
    return defaults;
  }
};

// The outcome of one invoke; owns its message and data, which points into
// the response's copy.
struct invoke_result {
  std::uint32_t invoke_error_code = 1;
  response_part response;
};

}  // namespace qrpc
