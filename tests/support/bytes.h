// Byte helpers of the tests: big-endian numbers, text, joined vectors and
// addresses as the stand-in's call log records them.
#pragma once

#include <cstdint>
#include <string>

#include "codec/bytes.h"

namespace qrpc_test {

// Returns v as four bytes, most significant first.
inline std::string be32(std::uint32_t v) {
  std::string out(qrpc::u32_size, '\0');
  qrpc::put_u32_be(reinterpret_cast<unsigned char*>(&out[0]), v);
  return out;
}

// Returns bytes as text.
template <typename Bytes>
std::string text_of(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Returns a followed by b.
inline qrpc::byte_vector concat(qrpc::byte_vector a, const qrpc::byte_vector& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Returns a pointer as the number that the stand-in's call log records.
inline std::uint64_t as_int(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

}  // namespace qrpc_test
