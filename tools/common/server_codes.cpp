/*
 * Turns a server error code into text: plain decimal below first_reserved_code, otherwise decimal
 * followed by hex and a phrase picked by a switch.
 */
#include "server_codes.h"

#include <cstdio>

#include "qrpc_server.h"

namespace qrpc_tools {
namespace {

// Returns what the reserved code means.
const char* reserved_meaning(std::uint32_t code) {
  switch (code) {
    case qrpc::server::error_result_too_large:
      return "result too large for the client's section";
    case qrpc::server::error_bad_request:
      return "bad request";
    case qrpc::server::error_unknown_method:
      return "unknown method";
    case qrpc::server::error_handler_failed:
      return "the handler failed or the server ran out of memory";
    default:
      // Codes in the reserved range without a phrase of their own end here.
      return "reserved by the server helper";
  }
}

}  // namespace

std::string server_code_text(std::uint32_t code) {
  const std::string decimal = std::to_string(code);
  if (code < first_reserved_code) return decimal;
  // sizeof counts the terminator too: 11 bytes, exactly what 0x and eight digits need.
  char hex[sizeof "0xFFFFFFFF"];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned int>(code));
  return decimal + " (" + hex + ": " + reserved_meaning(code) + ")";
}

}  // namespace qrpc_tools
