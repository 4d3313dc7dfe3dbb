// Lowercase hex rendering of digests and keys, for readable test failures.
#pragma once

#include <string>

#include "codec/md5.h"

namespace qrpc_test {

// Returns the digest as 32 lowercase hex digits.
inline std::string hex(const qrpc::md5_digest& digest) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace qrpc_test
