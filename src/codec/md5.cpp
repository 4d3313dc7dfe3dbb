#include "codec/md5.h"

#include <cstring>

#include "codec/wipe.h"

namespace qrpc {
namespace {

// The stack below its caller that md5_of_secret wipes: more than the frames
// of a hash take, with AddressSanitizer's redzones.
constexpr std::size_t secret_stack_size = 4096;

inline std::uint32_t rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

inline std::uint32_t load_le(const unsigned char* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

inline void store_le(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Makes the compiler finish the sum in v before it goes on. Left alone,
// compilers order the additions of a step as they please and tend to add the
// round constant last, after the term that waits for b: one cycle more on the
// serial chain of every step.
inline void settle(std::uint32_t& v) { __asm__("" : "+r"(v)); }

// Each step adds first the parts that do not need b, the value the previous
// step has just produced, then the part that does: F as a select, G as two
// disjoint masks of which only one needs b, H with c ^ d taken early, I with
// ~d taken early.
#define QRPC_MD5_F(a, b, c, d, x, s, k) \
  a += (x) + (k);                       \
  settle(a);                            \
  a += (((c) ^ (d)) & (b)) ^ (d);       \
  a = rotl(a, s) + (b)
#define QRPC_MD5_G(a, b, c, d, x, s, k) \
  a += (x) + (k);                       \
  a += (c) & ~(d);                      \
  settle(a);                            \
  a += (b) & (d);                       \
  a = rotl(a, s) + (b)
#define QRPC_MD5_H(a, b, c, d, x, s, k) \
  a += (x) + (k);                       \
  settle(a);                            \
  a += (b) ^ ((c) ^ (d));               \
  a = rotl(a, s) + (b)
#define QRPC_MD5_I(a, b, c, d, x, s, k) \
  a += (x) + (k);                       \
  settle(a);                            \
  a += ((b) | ~(d)) ^ (c);              \
  a = rotl(a, s) + (b)

// Compresses blocks 64-byte blocks at p into h.
void compress(std::uint32_t h[4], const unsigned char* p, std::size_t blocks) {
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  for (; blocks != 0; --blocks, p += 64) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load_le(p + 4 * i);
    const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    QRPC_MD5_F(a, b, c, d, x[0], 7, 0xd76aa478);
    QRPC_MD5_F(d, a, b, c, x[1], 12, 0xe8c7b756);
    QRPC_MD5_F(c, d, a, b, x[2], 17, 0x242070db);
    QRPC_MD5_F(b, c, d, a, x[3], 22, 0xc1bdceee);
    QRPC_MD5_F(a, b, c, d, x[4], 7, 0xf57c0faf);
    QRPC_MD5_F(d, a, b, c, x[5], 12, 0x4787c62a);
    QRPC_MD5_F(c, d, a, b, x[6], 17, 0xa8304613);
    QRPC_MD5_F(b, c, d, a, x[7], 22, 0xfd469501);
    QRPC_MD5_F(a, b, c, d, x[8], 7, 0x698098d8);
    QRPC_MD5_F(d, a, b, c, x[9], 12, 0x8b44f7af);
    QRPC_MD5_F(c, d, a, b, x[10], 17, 0xffff5bb1);
    QRPC_MD5_F(b, c, d, a, x[11], 22, 0x895cd7be);
    QRPC_MD5_F(a, b, c, d, x[12], 7, 0x6b901122);
    QRPC_MD5_F(d, a, b, c, x[13], 12, 0xfd987193);
    QRPC_MD5_F(c, d, a, b, x[14], 17, 0xa679438e);
    QRPC_MD5_F(b, c, d, a, x[15], 22, 0x49b40821);

    QRPC_MD5_G(a, b, c, d, x[1], 5, 0xf61e2562);
    QRPC_MD5_G(d, a, b, c, x[6], 9, 0xc040b340);
    QRPC_MD5_G(c, d, a, b, x[11], 14, 0x265e5a51);
    QRPC_MD5_G(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    QRPC_MD5_G(a, b, c, d, x[5], 5, 0xd62f105d);
    QRPC_MD5_G(d, a, b, c, x[10], 9, 0x02441453);
    QRPC_MD5_G(c, d, a, b, x[15], 14, 0xd8a1e681);
    QRPC_MD5_G(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    QRPC_MD5_G(a, b, c, d, x[9], 5, 0x21e1cde6);
    QRPC_MD5_G(d, a, b, c, x[14], 9, 0xc33707d6);
    QRPC_MD5_G(c, d, a, b, x[3], 14, 0xf4d50d87);
    QRPC_MD5_G(b, c, d, a, x[8], 20, 0x455a14ed);
    QRPC_MD5_G(a, b, c, d, x[13], 5, 0xa9e3e905);
    QRPC_MD5_G(d, a, b, c, x[2], 9, 0xfcefa3f8);
    QRPC_MD5_G(c, d, a, b, x[7], 14, 0x676f02d9);
    QRPC_MD5_G(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    QRPC_MD5_H(a, b, c, d, x[5], 4, 0xfffa3942);
    QRPC_MD5_H(d, a, b, c, x[8], 11, 0x8771f681);
    QRPC_MD5_H(c, d, a, b, x[11], 16, 0x6d9d6122);
    QRPC_MD5_H(b, c, d, a, x[14], 23, 0xfde5380c);
    QRPC_MD5_H(a, b, c, d, x[1], 4, 0xa4beea44);
    QRPC_MD5_H(d, a, b, c, x[4], 11, 0x4bdecfa9);
    QRPC_MD5_H(c, d, a, b, x[7], 16, 0xf6bb4b60);
    QRPC_MD5_H(b, c, d, a, x[10], 23, 0xbebfbc70);
    QRPC_MD5_H(a, b, c, d, x[13], 4, 0x289b7ec6);
    QRPC_MD5_H(d, a, b, c, x[0], 11, 0xeaa127fa);
    QRPC_MD5_H(c, d, a, b, x[3], 16, 0xd4ef3085);
    QRPC_MD5_H(b, c, d, a, x[6], 23, 0x04881d05);
    QRPC_MD5_H(a, b, c, d, x[9], 4, 0xd9d4d039);
    QRPC_MD5_H(d, a, b, c, x[12], 11, 0xe6db99e5);
    QRPC_MD5_H(c, d, a, b, x[15], 16, 0x1fa27cf8);
    QRPC_MD5_H(b, c, d, a, x[2], 23, 0xc4ac5665);

    QRPC_MD5_I(a, b, c, d, x[0], 6, 0xf4292244);
    QRPC_MD5_I(d, a, b, c, x[7], 10, 0x432aff97);
    QRPC_MD5_I(c, d, a, b, x[14], 15, 0xab9423a7);
    QRPC_MD5_I(b, c, d, a, x[5], 21, 0xfc93a039);
    QRPC_MD5_I(a, b, c, d, x[12], 6, 0x655b59c3);
    QRPC_MD5_I(d, a, b, c, x[3], 10, 0x8f0ccc92);
    QRPC_MD5_I(c, d, a, b, x[10], 15, 0xffeff47d);
    QRPC_MD5_I(b, c, d, a, x[1], 21, 0x85845dd1);
    QRPC_MD5_I(a, b, c, d, x[8], 6, 0x6fa87e4f);
    QRPC_MD5_I(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    QRPC_MD5_I(c, d, a, b, x[6], 15, 0xa3014314);
    QRPC_MD5_I(b, c, d, a, x[13], 21, 0x4e0811a1);
    QRPC_MD5_I(a, b, c, d, x[4], 6, 0xf7537e82);
    QRPC_MD5_I(d, a, b, c, x[11], 10, 0xbd3af235);
    QRPC_MD5_I(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    QRPC_MD5_I(b, c, d, a, x[9], 21, 0xeb86d391);

    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  h[0] = a;
  h[1] = b;
  h[2] = c;
  h[3] = d;
}

#undef QRPC_MD5_F
#undef QRPC_MD5_G
#undef QRPC_MD5_H
#undef QRPC_MD5_I

}  // namespace

md5_state::md5_state()
    : h_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476},
      bits_low_(0),
      bits_high_(0),
      block_{},
      buffered_(0) {}

void md5_state::update(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  const std::uint64_t bits = static_cast<std::uint64_t>(size) << 3;
  const std::uint32_t low = bits_low_ + static_cast<std::uint32_t>(bits);
  bits_high_ += static_cast<std::uint32_t>(bits >> 32) + (low < bits_low_ ? 1 : 0);
  bits_low_ = low;

  if (buffered_ != 0) {
    const std::size_t take = size < 64 - buffered_ ? size : 64 - buffered_;
    std::memcpy(block_ + buffered_, p, take);
    buffered_ += static_cast<std::uint32_t>(take);
    p += take;
    size -= take;
    if (buffered_ < 64) return;
    compress(h_, block_, 1);
    buffered_ = 0;
  }
  // Whole blocks are read straight from the input; the loads are bytewise,
  // so its alignment does not matter.
  if (size >= 64) {
    compress(h_, p, size / 64);
    p += size & ~std::size_t{63};
    size &= 63;
  }
  if (size != 0) {
    std::memcpy(block_, p, size);
    buffered_ = static_cast<std::uint32_t>(size);
  }
}

md5_digest md5_state::finish() {
  unsigned char tail[8];
  store_le(tail, bits_low_);
  store_le(tail + 4, bits_high_);
  block_[buffered_++] = 0x80;
  if (buffered_ > 56) {
    std::memset(block_ + buffered_, 0, 64 - buffered_);
    compress(h_, block_, 1);
    buffered_ = 0;
  }
  std::memset(block_ + buffered_, 0, 56 - buffered_);
  std::memcpy(block_ + 56, tail, 8);
  compress(h_, block_, 1);
  buffered_ = 0;

  md5_digest out;
  for (int i = 0; i < 4; ++i) store_le(out.data() + 4 * i, h_[i]);
  return out;
}

md5_digest md5(const void* data, std::size_t size) {
  md5_state state;
  state.update(data, size);
  return state.finish();
}

namespace {

// Hashes count pieces into digest and wipes the state. Out of line, so that
// its frames and those it calls lie below its caller's, where
// wipe_stack_below reaches them.
[[gnu::noinline]] void hash_and_wipe_state(const byte_span* pieces, std::size_t count,
                                           md5_digest& digest) {
  md5_state state;
  for (std::size_t i = 0; i < count; ++i) state.update(pieces[i].data, pieces[i].size);
  digest = state.finish();
  secure_wipe(&state, sizeof state);
}

// Zeroes the secret_stack_size bytes of stack just below its caller's frame,
// where the frames of the caller's last call lay: the compression keeps its
// message words there, spilled where the compiler pleases. Not instrumented,
// so that no redzone interrupts the zeros.
[[gnu::noinline, gnu::no_sanitize_address]] void wipe_stack_below() {
  unsigned char area[secret_stack_size];
  secure_wipe(area, sizeof area);
}

}  // namespace

md5_digest md5_of_secret(const byte_span* pieces, std::size_t count) {
  md5_digest digest;
  hash_and_wipe_state(pieces, count, digest);
  wipe_stack_below();
  return digest;
}

}  // namespace qrpc
