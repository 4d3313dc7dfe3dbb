// Prints the worked example of docs/protocol.md: one invoke computed with the
// request and response writers that the client and the server run, under a
// made-up salt (never a build's salt), then the same request under an invoke
// number with its top bit set.
#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "codec/md5.h"
#include "protocol/frame.h"
#include "protocol/naming.h"
#include "protocol/request.h"
#include "protocol/response.h"

namespace {

constexpr std::uint32_t client_pid = 1000;
constexpr std::uint32_t server_pid = 2000;
constexpr std::uint32_t invoke_number = 7;
// The first number of the C++ wrapper's default ones: a 32-bit client's
// LPARAM of it is negative.
constexpr std::uint32_t top_bit_invoke_number = 0x80000000;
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

// Prints the stream, the digest and the frame of size bytes that
// write(key, dst) writes, once without scrambling and once under key.
template <typename Write>
void print_frame(const char* name, std::size_t size, Write write,
                 const qrpc::invoke_key_bytes& key) {
  qrpc::byte_vector plain(size);
  qrpc::byte_vector scrambled(size);
  // An all-zero key stream leaves every byte as it is.
  const qrpc::invoke_key_bytes no_key{};
  write(no_key, plain.data());
  write(key, scrambled.data());
  // Computed here rather than read from the frame: the digest covers the
  // size bytes and the stream.
  const qrpc::md5_digest digest =
      qrpc::md5(plain.data() + qrpc::frame_size_offset, size - qrpc::frame_size_offset);
  std::printf("\n%s\n", name);
  print_rows("TLV stream", plain.data() + qrpc::frame_header_size, size - qrpc::frame_header_size);
  std::printf("MD5 of size + stream: %s\n", hex(digest.data(), digest.size()).c_str());
  print_rows("frame before scrambling", plain.data(), plain.size());
  print_rows("frame as written (each byte XOR key[offset mod 16])", scrambled.data(),
             scrambled.size());
}

// Prints the section name and the key of invoke_number from client_pid to
// server_pid under salt; returns the key.
qrpc::invoke_key_bytes print_name_and_key(const unsigned char* salt, std::uint32_t invoke_number) {
  const std::u16string name = qrpc::section_name(prefix, client_pid, server_pid, invoke_number);
  std::printf("section name: %s\n", std::string(name.begin(), name.end()).c_str());
  const std::string key_text = std::to_string(client_pid) + std::to_string(invoke_number);
  std::printf("key = MD5(salt + \"%s\")\n", key_text.c_str());
  const qrpc::invoke_key_bytes key = qrpc::invoke_key(salt, client_pid, invoke_number);
  std::printf("key: %s\n", hex(key.data(), key.size()).c_str());
  return key;
}

// Prints the lParam that a 64-bit window gets for the top-bit invoke number
// from a client of each bitness, and the number that the low 32 bits give.
void print_top_bit_lparams() {
  // A 32-bit LPARAM is signed; the system widens it with its sign for a
  // 64-bit window, while a 64-bit client widens the unsigned number with zeros.
  const auto from_32_bit =
      static_cast<std::int64_t>(static_cast<std::int32_t>(top_bit_invoke_number));
  const auto from_64_bit = static_cast<std::int64_t>(top_bit_invoke_number);
  std::printf("lParam at a 64-bit window from a 32-bit client: 0x%016llx\n",
              static_cast<unsigned long long>(from_32_bit));
  std::printf("lParam at a 64-bit window from a 64-bit client: 0x%016llx\n",
              static_cast<unsigned long long>(from_64_bit));
  std::printf("invoke number = low 32 bits of either: %u\n",
              static_cast<std::uint32_t>(from_32_bit));
}

// Returns the first size bytes of text.
qrpc::byte_span bytes_of(const char* text, std::uint32_t size) {
  return {reinterpret_cast<const unsigned char*>(text), size};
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

  const qrpc::invoke_key_bytes key = print_name_and_key(salt, invoke_number);

  const qrpc::byte_span method = bytes_of("echo", 4);
  const qrpc::byte_span data = bytes_of("hi", 2);
  print_frame(
      "Request: method \"echo\", params \"hi\"",
      static_cast<std::size_t>(qrpc::request_frame_size(method.size, data.size)),
      [&](const qrpc::invoke_key_bytes& k, unsigned char* dst) {
        qrpc::write_request(k, method, data, dst);
      },
      key);
  print_frame(
      "Response: error code 0, result \"hi\"",
      static_cast<std::size_t>(qrpc::response_frame_size(true, data.size)),
      [&](const qrpc::invoke_key_bytes& k, unsigned char* dst) {
        qrpc::write_response(k, 0, &data, dst);
      },
      key);

  std::printf("\nInvoke number %u (0x%08x), the same pids\n", top_bit_invoke_number,
              top_bit_invoke_number);
  print_top_bit_lparams();
  const qrpc::invoke_key_bytes top_bit_key = print_name_and_key(salt, top_bit_invoke_number);
  qrpc::byte_vector request(
      static_cast<std::size_t>(qrpc::request_frame_size(method.size, data.size)));
  qrpc::write_request(top_bit_key, method, data, request.data());
  print_rows("Request: method \"echo\", params \"hi\", as written", request.data(), request.size());
  return 0;
}
