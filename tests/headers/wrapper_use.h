// What a C++ program does with qrpc_client.hpp: each part of the wrapper, so
// that every body and template is compiled with the macros of each check. The
// wrapper's header checks include it after the headers, in each of their
// orders. The standard headers that it uses come before the SDK's min and max
// (see sdk_windows/windows.h), so these are no-ops there.
#include <array>
#include <string>
#include <utility>
#include <vector>

// Uses each part of the wrapper.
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
