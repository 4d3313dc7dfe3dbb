// Prints the worked example of docs/protocol.md: one invoke computed with the
// project's own frame code, under a made-up salt (never a build's salt).
#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "codec/md5.h"
#include "codec/tlv.h"
#include "protocol/frame.h"
#include "protocol/naming.h"

namespace {

constexpr std::uint32_t client_pid = 1000;
constexpr std::uint32_t server_pid = 2000;
constexpr std::uint32_t invoke_number = 7;
constexpr char16_t prefix[] = u"Local\\qiv_rpc_shared_memory_section_prefix_";

// Returns size bytes at data in hex, a space after each.
std::string hex(const unsigned char* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
    if (i + 1 < size) out += ' ';
  }
  return out;
}

// Prints size bytes at data under title, 16 to a line after their offset, so
// that each column is scrambled by the same key byte.
void print_rows(const char* title, const unsigned char* data, std::size_t size) {
  std::printf("%s (%zu bytes):\n", title, size);
  for (std::size_t row = 0; row < size; row += 16) {
    const std::size_t n = size - row < 16 ? size - row : 16;
    std::printf("  %04zx  %s\n", row, hex(data + row, n).c_str());
  }
}

// Prints the items, the body, the digest and the frame of one direction.
void print_frame(const char* name, const qrpc::frame_magic& magic, const qrpc::tlv_list& items,
                 const qrpc::invoke_key_bytes& key) {
  const qrpc::byte_vector stream = qrpc::tlv_encode(items);
  qrpc::md5_state state;
  unsigned char size_bytes[qrpc::u32_size];
  qrpc::put_u32_be(size_bytes, static_cast<std::uint32_t>(stream.size()));
  state.update(size_bytes, sizeof size_bytes);
  state.update(stream.data(), stream.size());
  const qrpc::md5_digest digest = state.finish();
  const qrpc::byte_span body = {stream.data(), static_cast<std::uint32_t>(stream.size())};
  std::printf("\n%s\n", name);
  print_rows("TLV stream", stream.data(), stream.size());
  std::printf("MD5 of size + stream: %s\n", hex(digest.data(), digest.size()).c_str());

  const auto frame_size = static_cast<std::size_t>(qrpc::frame_size(&body, 1));
  qrpc::byte_vector plain(frame_size);
  qrpc::byte_vector scrambled(frame_size);
  const qrpc::invoke_key_bytes no_key{};
  qrpc::write_frame(magic, &body, 1, no_key, plain.data());
  qrpc::write_frame(magic, &body, 1, key, scrambled.data());
  print_rows("frame before scrambling", plain.data(), plain.size());
  print_rows("frame as written (each byte XOR key[offset mod 16])", scrambled.data(),
             scrambled.size());
}

}  // namespace

// Prints the example; the salt is the bytes 0x00 to 0x1f.
int main() {
  _setmode(_fileno(stdout), _O_BINARY);
  unsigned char salt[32];
  for (int i = 0; i < 32; ++i) salt[i] = static_cast<unsigned char>(i);

  std::printf("salt: %s\n", hex(salt, 16).c_str());
  std::printf("      %s\n", hex(salt + 16, 16).c_str());
  std::printf("client pid %u, server pid %u, invoke number %u\n", client_pid, server_pid,
              invoke_number);

  const std::u16string name = qrpc::section_name(prefix, client_pid, server_pid, invoke_number);
  std::printf("section name: %s\n", std::string(name.begin(), name.end()).c_str());

  const std::string key_text = std::to_string(client_pid) + std::to_string(invoke_number);
  std::printf("key = MD5(salt + \"%s\")\n", key_text.c_str());
  const qrpc::invoke_key_bytes key = qrpc::invoke_key(salt, client_pid, invoke_number);
  std::printf("key: %s\n", hex(key.data(), key.size()).c_str());

  qrpc::tlv_list request;
  request.emplace_back(qrpc::tlv_tag_method, "echo", 4);
  request.emplace_back(qrpc::tlv_tag_params, "hi", 2);
  print_frame("Request: method \"echo\", params \"hi\"", qrpc::request_magic, request, key);

  unsigned char code[4];
  qrpc::put_u32_be(code, 0);
  qrpc::tlv_list response;
  response.emplace_back(qrpc::tlv_tag_error_code, code, 4);
  response.emplace_back(qrpc::tlv_tag_result, "hi", 2);
  print_frame("Response: error code 0, result \"hi\"", qrpc::response_magic, response, key);
  return 0;
}
