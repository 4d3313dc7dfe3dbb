// Zeros over secrets that the compiler cannot drop.
#pragma once

#include <cstddef>
#include <cstring>

namespace qrpc {

// Overwrites size bytes at p with zeros in a way the compiler cannot drop.
inline void secure_wipe(void* p, std::size_t size) {
  std::memset(p, 0, size);
  // The compiler must assume that the zeros are read, so the memset stays.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace qrpc
