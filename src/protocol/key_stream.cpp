#include "protocol/key_stream.h"

// Every Windows version in support, and the host, has SSE2.
#if !defined(__SSE2__) && !defined(_M_X64) && !(defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#error "the key stream needs SSE2"
#endif
#include <emmintrin.h>

namespace qrpc {
namespace {

// Bytes hashed and scrambled together: small enough to stay in the first
// level cache between the two passes, large enough to keep the calls rare.
constexpr std::size_t fused_block_size = 4096;

// Returns the key turned so that its byte 0 is the one for position.
invoke_key_bytes key_from(const invoke_key_bytes& key, std::uint32_t position) {
  invoke_key_bytes turned;
  for (std::uint32_t j = 0; j < key_size; ++j) turned[j] = key[(position + j) % key_size];
  return turned;
}

// XORs the whole keys of n bytes of src with turned into dst; returns the
// bytes done, a multiple of the key size.
std::size_t apply_whole_keys(const invoke_key_bytes& turned, const unsigned char* src,
                             unsigned char* dst, std::size_t n) {
  std::size_t i = 0;
  const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(turned.data()));
  for (; n - i >= 4 * key_size; i += 4 * key_size) {
    const auto* s = reinterpret_cast<const __m128i*>(src + i);
    auto* d = reinterpret_cast<__m128i*>(dst + i);
    const __m128i a = _mm_loadu_si128(s);
    const __m128i b = _mm_loadu_si128(s + 1);
    const __m128i c = _mm_loadu_si128(s + 2);
    const __m128i e = _mm_loadu_si128(s + 3);
    _mm_storeu_si128(d, _mm_xor_si128(a, k));
    _mm_storeu_si128(d + 1, _mm_xor_si128(b, k));
    _mm_storeu_si128(d + 2, _mm_xor_si128(c, k));
    _mm_storeu_si128(d + 3, _mm_xor_si128(e, k));
  }
  for (; n - i >= key_size; i += key_size) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_xor_si128(a, k));
  }
  return i;
}

}  // namespace

void apply_key_stream(const invoke_key_bytes& key, std::uint32_t position, const unsigned char* src,
                      unsigned char* dst, std::size_t n) {
  const invoke_key_bytes turned = key_from(key, position);
  const std::size_t done = apply_whole_keys(turned, src, dst, n);
  for (std::size_t i = done; i < n; ++i) dst[i] = src[i] ^ turned[i % key_size];
}

void hash_and_scramble(md5_state& state, const invoke_key_bytes& key, std::uint32_t position,
                       const unsigned char* src, unsigned char* dst, std::size_t n) {
  for (std::size_t i = 0; i < n; i += fused_block_size) {
    const std::size_t block = n - i < fused_block_size ? n - i : fused_block_size;
    state.update(src + i, block);
    apply_key_stream(key, static_cast<std::uint32_t>(position + i), src + i, dst + i, block);
  }
}

void unscramble_and_hash(md5_state& state, const invoke_key_bytes& key, std::uint32_t position,
                         const unsigned char* src, unsigned char* dst, std::size_t n) {
  for (std::size_t i = 0; i < n; i += fused_block_size) {
    const std::size_t block = n - i < fused_block_size ? n - i : fused_block_size;
    apply_key_stream(key, static_cast<std::uint32_t>(position + i), src + i, dst + i, block);
    state.update(dst + i, block);
  }
}

}  // namespace qrpc
