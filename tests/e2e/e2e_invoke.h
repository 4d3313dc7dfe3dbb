// Invokes through the DLL bound by its exported names, and the checks of what
// they gave, for the end-to-end tests and the mixed-bitness matrix.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "client_api.h"

namespace e2e {

// The DLL's functions, bound by the program's test environment.
inline qrpc_tools::client_api api;

// Invokes that overlap need distinct numbers, and a late answer keeps its
// section alive in the server: every invoke of a run takes a new number.
inline std::atomic<unsigned> next_number{1};

// What the accessors leave alone keeps this value.
constexpr unsigned untouched = 0xA5A5A5A5u;

// What an invoke gave, read through every accessor of its result.
struct outcome {
  bool accessors_ok = false;  // a result, every accessor 0, a message
  unsigned invoke_code = untouched;
  unsigned server_code = untouched;
  std::string message;
  bool data_null = true;
  std::string data;
  unsigned size = untouched;
};

// Reads every accessor of result (which may be null) into an outcome.
inline outcome read_outcome(void* result) {
  outcome o;
  const char* message = api.get_invoke_error_msg(result);
  o.accessors_ok = result != nullptr && message != nullptr &&
                   api.get_invoke_error_code(result, &o.invoke_code) == 0 &&
                   api.get_server_error_code(result, &o.server_code) == 0;
  if (message != nullptr) o.message = message;
  const char* data = api.get_result_data(result, &o.size);
  o.data_null = data == nullptr;
  if (data != nullptr) o.data.assign(data, o.size);
  return o;
}

// The settings of one invoke.
struct call {
  HWND window = nullptr;
  std::string method;
  std::string params;
  unsigned timeout = 0;
  unsigned min_size = 0;  // 0 keeps the default
};

// Returns a call of method with params to window, with the default timeout
// and minimum size.
inline call call_to(HWND window, std::string method, std::string params) {
  call c;
  c.window = window;
  c.method = std::move(method);
  c.params = std::move(params);
  return c;
}

// Runs c as one invoke numbered number in a context of its own and returns
// what it gave; false setters count as a failed read.
inline outcome run(const call& c, unsigned number = next_number++) {
  void* context = api.alloc_context();
  bool set =
      context != nullptr && api.set_target_window(context, c.window) == 0 &&
      api.set_method(context, c.method.data(), static_cast<unsigned>(c.method.size())) == 0 &&
      api.set_params(context, c.params.data(), static_cast<unsigned>(c.params.size())) == 0 &&
      api.set_timeout(context, c.timeout) == 0;
  if (set && c.min_size != 0) set = api.set_shared_memory_min_size(context, c.min_size) == 0;
  void* result = api.invoke(context, number);
  api.free_context(context);
  outcome o = read_outcome(result);
  api.free_invoke_result(result);
  o.accessors_ok = o.accessors_ok && set;
  return o;
}

// Returns where a and b first differ, or the empty text when they are equal;
// big blobs are not printed whole.
inline std::string difference(const std::string& a, const std::string& b) {
  if (a == b) return std::string();
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(at);
}

// Expects an answered invoke with server error 0 and exactly data as result.
inline void expect_data(const outcome& o, const std::string& data) {
  EXPECT_TRUE(o.accessors_ok);
  EXPECT_EQ(o.invoke_code, 0u);
  EXPECT_EQ(o.server_code, 0u);
  EXPECT_EQ(o.message, "");
  EXPECT_EQ(o.data_null, data.empty());
  EXPECT_EQ(o.size, data.size());
  EXPECT_EQ(difference(o.data, data), "");
}

// Expects an answered invoke with server error code: no message, no data, and
// the size left alone.
inline void expect_server_error(const outcome& o, std::uint32_t code) {
  EXPECT_TRUE(o.accessors_ok);
  EXPECT_EQ(o.invoke_code, 0u);
  EXPECT_EQ(o.server_code, code);
  EXPECT_EQ(o.message, "");
  EXPECT_TRUE(o.data_null);
  EXPECT_EQ(o.size, untouched);
}

// Expects a failed invoke with code and message: server code 1, no data, and
// the size left alone.
inline void expect_failure(const outcome& o, unsigned code, const std::string& message) {
  EXPECT_TRUE(o.accessors_ok);
  EXPECT_EQ(o.invoke_code, code);
  EXPECT_EQ(o.server_code, 1u);
  EXPECT_EQ(o.message, message);
  EXPECT_TRUE(o.data_null);
  EXPECT_EQ(o.size, untouched);
}

// Returns size bytes of a pattern that does not repeat within a few MiB.
inline std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2463534242u;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return bytes;
}

}  // namespace e2e
