// qrpc_client.hpp in the orders that programs include it: with <windows.h>
// before it (QRPC_WINDOWS_FIRST) or after it, each with and without NOMINMAX
// and WIN32_LEAN_AND_MEAN, as C++14 with warnings as errors. Only compiled:
// a build that fails is the check that fails.

// A variant without NOMINMAX gets the min and max macros of the Windows SDK's
// <windows.h>. MinGW's defines them only for C, and libstdc++ defines NOMINMAX
// in each of its headers, so they are defined here, after the standard
// headers, which do not survive them.
#ifndef NOMINMAX
#define QRPC_SDK_MIN_MAX
#endif

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#ifdef QRPC_SDK_MIN_MAX
#define max(a, b) (((a) > (b)) ? (a) : (b))
#define min(a, b) (((a) < (b)) ? (a) : (b))
#endif

#ifdef QRPC_WINDOWS_FIRST
#include <windows.h>
#endif

#include "qrpc_client.hpp"

#ifndef QRPC_WINDOWS_FIRST
#include <windows.h>
#endif

// Uses each part of the wrapper, so that every body and template is compiled
// with the macros of this variant.
bool use_wrapper(HWND window, const std::string& text) {
  qrpc::client client;
  client.set_window(window);
  client.set_timeout(std::chrono::seconds(1));
  client.set_min_section_size(65536);
  const std::vector<unsigned char> bytes(3, 0);
  const std::array<char, 2> pair = {{'a', 'b'}};
  qrpc::result result = client.invoke(text, bytes, 1);
  result = client.invoke("echo", pair);
  const qrpc::client moved = std::move(client);
  const qrpc::bytes_view data = result.data();
  return result.ok() && result.answered() &&
         result.invoke_error_code() == qrpc::invoke_error::timed_out &&
         result.server_error_code() == 0 && result.message()[0] == '\0' && !data.empty() &&
         data[0] == 'a' && data.begin() != data.end() &&
         qrpc::bytes_view(text.data(), text.size()).size() == 1;
}
