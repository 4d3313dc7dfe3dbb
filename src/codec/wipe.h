// Zeros over secrets that the compiler cannot drop.
#pragma once

#include <cstddef>
#include <cstring>

namespace qrpc {

// Overwrites size bytes at p with zeros in a way the compiler cannot drop.
inline void secure_wipe(void* p, std::size_t size) {
#if defined(__GNUC__)
  std::memset(p, 0, size);
  // The compiler must assume that the zeros are read, so the memset stays.
  __asm__ __volatile__("" : : "r"(p) : "memory");
#else
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(p);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
#endif
}

}  // namespace qrpc
