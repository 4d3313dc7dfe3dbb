// The server side of the host tests: response frames built with the project's
// frame code, and a stand-in window whose procedure answers an invoke the way
// a server process does, through the section that the naming code names.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codec/md5.h"
#include "codec/tlv.h"
#include "protocol/frame.h"
#include "protocol/invoke_message.h"
#include "protocol/naming.h"
#include "protocol/request.h"
#include "standin.h"
#include "support/frames.h"

namespace qrpc_test {

// Returns the scrambled frame of stream under magic, as a correct server
// writes it.
inline qrpc::byte_vector response_frame(const qrpc::invoke_key_bytes& key,
                                        const qrpc::byte_vector& stream,
                                        const qrpc::frame_magic& magic = qrpc::response_magic) {
  return frame_around(key, stream, magic);
}

// A server window of process pid. Each invoke message makes it open the
// invoke's section, read the request and write what answer returns.
class fake_server {
 public:
  // Returns the bytes to write at the section's start for the invoke key and
  // the section's size; empty writes nothing.
  using answer_fn =
      std::function<qrpc::byte_vector(const qrpc::invoke_key_bytes&, std::uint32_t section_size)>;

  // What the last invoke brought; valid only when the request passed every check.
  struct request {
    bool valid = false;
    std::uint64_t client_pid = 0;
    std::uint64_t invoke_number = 0;
    std::uint32_t section_size = 0;
    std::string method;
    std::string params;
  };

  // Adds the server's window to the stand-in.
  explicit fake_server(DWORD pid)
      : window_(standin::add_window(pid, [this](HWND, UINT message, WPARAM wparam, LPARAM lparam) {
          return on_message(message, wparam, lparam);
        })) {}
  fake_server(const fake_server&) = delete;
  fake_server& operator=(const fake_server&) = delete;

  // Returns the server's window.
  HWND window() const { return window_; }

  // Returns an answer of the correct frame of items.
  static answer_fn answer_with(std::vector<item> items) {
    return [items](const qrpc::invoke_key_bytes& key, std::uint32_t) {
      return response_frame(key, stream_of(items));
    };
  }

  answer_fn answer =
      answer_with({{qrpc::tlv_tag_error_code, be32(0)}, {qrpc::tlv_tag_result, "result"}});
  // Runs after each answer, still as the server's process.
  std::function<void()> after_answer;
  int deliveries = 0;
  request last;
  // The number of bytes of the last answer.
  std::size_t written = 0;

 private:
  // Answers an invoke message as the server's process; ignores other messages.
  LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != qrpc::rpc_invoke_message) return 0;
    ++deliveries;
    last = request{};
    last.client_pid = wparam;
    last.invoke_number = static_cast<std::uint64_t>(lparam);
    const auto client = static_cast<std::uint32_t>(wparam);
    const auto number = static_cast<std::uint32_t>(lparam);
    const std::u16string name = qrpc::section_name(client, GetCurrentProcessId(), number);
    const qrpc::invoke_key_bytes key = qrpc::invoke_key(client, number);

    HANDLE section = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    if (section == nullptr) return 0;
    last.section_size = static_cast<std::uint32_t>(standin::section_bytes(name).size);
    auto* view = static_cast<unsigned char*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (view != nullptr) {
      read_request(view, key);
      const qrpc::byte_vector frame = answer(key, last.section_size);
      if (frame.size() > last.section_size) {
        ADD_FAILURE() << "an answer of " << frame.size() << " bytes does not fit the section";
      } else if (!frame.empty()) {
        std::memcpy(view, frame.data(), frame.size());
      }
      written = frame.size();
      UnmapViewOfFile(view);
    }
    CloseHandle(section);
    if (after_answer) after_answer();
    return 1;
  }

  // Checks the request frame at view with the server's own reader and
  // records its items.
  void read_request(const unsigned char* view, const qrpc::invoke_key_bytes& key) {
    qrpc::frame_body request_body;
    qrpc::received_request request;
    if (qrpc::read_request(view, last.section_size, key, request_body, request) !=
        qrpc::request_check::ok) {
      return;
    }
    last.method = text_of(request.method);
    last.params = text_of(request.params);
    last.valid = true;
  }

  HWND window_;
};

}  // namespace qrpc_test
