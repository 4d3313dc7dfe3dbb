#include "methods.h"

#include <windows.h>

#include <string>
#include <utility>

#include "codec/decimal.h"
#include "server_codes.h"

namespace qrpc_demo {
namespace {

using qrpc::server::bytes;
using qrpc::server::reply;
using qrpc::server::request;

// Returns a success reply with result.
reply success(bytes result) {
  reply r;
  r.has_result = true;
  r.result = std::move(result);
  return r;
}

// Returns a reply of error code and no result.
reply failure(std::uint32_t code) {
  reply r;
  r.error_code = code;
  return r;
}

// Reads params as a decimal number (digits only) into out; false otherwise.
bool decimal(const qrpc::server::bytes_view& params, std::uint32_t& out) {
  if (params.empty() || params.size() > static_cast<std::size_t>(qrpc::max_decimal_digits)) {
    return false;
  }
  std::uint64_t value = 0;
  for (const unsigned char c : params) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 0xFFFFFFFFu) return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace

qrpc::server::method_table demo_methods(std::function<void()> stop) {
  qrpc::server::method_table methods;
  // The params live until the reply is written: viewed, not copied.
  methods["echo"] = [](const request& r) { return reply::viewing(r.params); };
  methods["upper"] = [](const request& r) {
    bytes out = r.params;
    for (unsigned char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    }
    return success(std::move(out));
  };
  methods["sleep"] = [](const request& r) {
    std::uint32_t milliseconds = 0;
    if (!decimal(r.params, milliseconds) || milliseconds > longest_sleep_ms) {
      return failure(error_bad_number);
    }
    Sleep(milliseconds);
    return success(r.params);
  };
  methods["fail"] = [](const request& r) {
    std::uint32_t code = 0;
    if (!decimal(r.params, code) || code >= qrpc_tools::first_reserved_code) {
      return failure(error_bad_number);
    }
    return failure(code);
  };
  methods["size"] = [](const request& r) {
    const std::string text = std::to_string(r.params.size());
    return success(bytes(text.begin(), text.end()));
  };
  methods["quit"] = [stop = std::move(stop)](const request&) {
    // The window closes after this reply has been written.
    stop();
    const std::string text = "bye";
    return success(bytes(text.begin(), text.end()));
  };
  return methods;
}

}  // namespace qrpc_demo
