// The call context and the invoke result behind the exported handles.
#pragma once

#include <cstdint>

#include "client/exchange.h"
#include "protocol/section_size.h"

namespace qrpc {

// What the caller sets for its invokes; method and params are its pointers.
struct rpc_context {
  const char* method = nullptr;
  std::uint32_t method_size = 0;
  invoke_settings settings = make_default_settings();

 private:
  static invoke_settings make_default_settings() {
    invoke_settings defaults;
    defaults.min_size = default_min_section_size;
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
