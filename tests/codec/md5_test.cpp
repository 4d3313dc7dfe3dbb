/*
 * Checks the MD5 code's one-shot, incremental and piece-list forms against fixed digests and
 * against each other. Inputs are the RFC 1321 strings, a repeating byte pattern that can be
 * rebuilt from its size, or bytes from a seeded generator. An incremental hash starts from a fresh
 * md5_state, takes any number of update calls and ends with one finish. Digests are compared as
 * hex text, so a mismatch prints readably. With QRPC_TEST_HAVE_OPENSSL defined, OpenSSL serves as
 * an independent reference for lengths and splits that the tables do not list.
 */
#include "codec/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/hex.h"

#ifdef QRPC_TEST_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

using qrpc::md5;
using qrpc::md5_digest;
using qrpc::md5_state;

using qrpc_test::hex;

// Returns n bytes of a pattern of period 256: repeating pattern(m), for m a
// multiple of 256, gives the longer pattern.
std::vector<unsigned char> pattern(std::size_t n) {
  std::vector<unsigned char> out(n);
  // The period is 256 because 131 is odd: i * 131 modulo 256 takes each byte value once before it
  // repeats.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(i * 131 + 17);
  return out;
}

// Returns n bytes from a generator seeded with seed.
std::vector<unsigned char> random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<unsigned char> out(n);
  for (unsigned char& b : out) b = static_cast<unsigned char>(gen());
  return out;
}

// Hashes size bytes at data in pieces whose sizes, zero included, gen picks.
md5_digest md5_in_random_pieces(const unsigned char* data, std::size_t size, std::mt19937& gen) {
  md5_state state;
  std::size_t done = 0;
  // A piece of size zero leaves done unchanged and the loop draws again. With size 0 the loop
  // never runs, so finish is called on a state that had no update.
  while (done < size) {
    const std::size_t piece =
        std::uniform_int_distribution<std::size_t>(0, std::min<std::size_t>(size - done, 300))(gen);
    state.update(data + done, piece);
    done += piece;
  }
  return state.finish();
}

// The digest must be written in the form hex() returns, since the tests compare the two as
// strings.
struct known_digest {
  std::string message;
  std::string digest;
};

// The empty message must stay first: the piece-list test takes entry 0 as the digest of no input.
const known_digest rfc1321_suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// Holds a size instead of a message; the tests rebuild the input with pattern(size), so changing
// pattern invalidates these digests.
struct pattern_digest {
  std::size_t size;
  std::string digest;
};

// Digests of pattern(size), around the padding and block boundaries.
const pattern_digest pattern_digests[] = {
    {1, "47ed733b8d10be225eceba344d533586"},    {55, "96799d8bf84d94466fb1d4785f0eae6c"},
    {56, "bf9c6bb58c938814a38d99d564393a53"},   {57, "9eb14617df5fd442bf0c75940836ac23"},
    {63, "35692891f16306d06ba365a887de5dd3"},   {64, "c99cacee8808c930ea7a2a5f79a58599"},
    {65, "99f97c2c46e2953fc2c2b315db172a78"},   {119, "8c8f2677f6b4338b4477d6842ca735e3"},
    {120, "788134ee3f7a478b5eaaed0c7d6965f9"},  {127, "ae30800159a9a3dd3fa3ec647f999692"},
    {128, "11e4554b8031fd4aa009f2ca792f8989"},  {129, "af698300cb8bcf22d7a903741a5c394a"},
    {1000, "709ab688f83f5e9c3050302d0274186c"},
};

TEST(Md5, MatchesRfc1321Suite) {
  for (const known_digest& c : rfc1321_suite) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(hex(md5(c.message.data(), c.message.size())), c.digest);
  }
}

TEST(Md5, IncrementalMatchesRfc1321SuiteByteByByte) {
  for (const known_digest& c : rfc1321_suite) {
    SCOPED_TRACE(c.message);
    md5_state state;
    for (char ch : c.message) state.update(&ch, 1);
    EXPECT_EQ(hex(state.finish()), c.digest);
  }
}

// MD5 pads with one 0x80 byte and an 8-byte length. 55 bytes therefore fill a 64-byte block
// exactly (55 + 1 + 8), while 56 push the length into a second block; 119 and 120 repeat this one
// block later.
TEST(Md5, MatchesKnownDigestsAroundBlockBoundaries) {
  for (const pattern_digest& c : pattern_digests) {
    SCOPED_TRACE(c.size);
    const std::vector<unsigned char> data = pattern(c.size);
    EXPECT_EQ(hex(md5(data.data(), data.size())), c.digest);
  }
}

TEST(Md5, IgnoresStartAddress) {
  // Takes the last and longest entry, 1000 bytes, so that many whole blocks are read from each
  // shifted address. It must stay longer than the 3 bytes split off below.
  const pattern_digest& c = *(std::end(pattern_digests) - 1);
  const std::vector<unsigned char> data = pattern(c.size);
  // The 16 spare bytes leave room for the largest offset, 15.
  std::vector<unsigned char> shifted(c.size + 16);
  for (std::size_t offset = 1; offset < 16; ++offset) {
    SCOPED_TRACE(offset);
    std::memcpy(shifted.data() + offset, data.data(), c.size);
    EXPECT_EQ(hex(md5(shifted.data() + offset, c.size)), c.digest);
    md5_state state;
    // Three bytes leave the first block partly filled, so the second update has to complete it
    // from an address that is not a block boundary of the message.
    state.update(shifted.data() + offset, 3);
    state.update(shifted.data() + offset + 3, c.size - 3);
    EXPECT_EQ(hex(state.finish()), c.digest);
  }
}

TEST(Md5, OfSecretHashesItsPiecesOneAfterAnother) {
  // A null list of zero pieces must hash like the empty message.
  EXPECT_EQ(hex(qrpc::md5_of_secret(nullptr, 0)), rfc1321_suite[0].digest);
  for (const known_digest& c : rfc1321_suite) {
    SCOPED_TRACE(c.message);
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.message.data());
    const auto size = static_cast<std::uint32_t>(c.message.size());
    // Thirds, with an empty piece between the first two.
    const qrpc::byte_span pieces[] = {{bytes, size / 3},
                                      {bytes, 0},
                                      {bytes + size / 3, size - size / 3 - size / 3},
                                      {bytes + size - size / 3, size / 3}};
    EXPECT_EQ(hex(qrpc::md5_of_secret(pieces, 4)), c.digest);
  }
}

TEST(Md5, IncrementalMatchesOneShotAtRandomSplits) {
  // One generator runs through all sizes and rounds, so each round continues its sequence and
  // draws new splits, while the fixed seed keeps a failure repeatable.
  std::mt19937 gen(20240501);
  for (std::size_t size : {0, 1, 63, 64, 65, 200, 1000, 4097}) {
    const std::vector<unsigned char> data = random_bytes(size, static_cast<std::uint32_t>(size));
    const md5_digest whole = md5(data.data(), data.size());
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(testing::Message() << size << " bytes, round " << round);
      EXPECT_EQ(hex(md5_in_random_pieces(data.data(), data.size(), gen)), hex(whole));
    }
  }
}

// 2^32 bits is 512 MiB: past it the bit count needs its high word.
TEST(Md5, CountsLengthBeyondFourGibibits) {
  // One MiB is a multiple of 256, so feeding it 512 times hashes pattern(512 MiB) without holding
  // that much in memory.
  const std::vector<unsigned char> mebibyte = pattern(std::size_t{1} << 20);
  md5_state state;
  for (int i = 0; i < 512; ++i) state.update(mebibyte.data(), mebibyte.size());
  // The total becomes 2^32 + 24 bits: high word 1, low word 24. A count that lost its carry would
  // pad with a length of 24 bits and give another digest.
  state.update(mebibyte.data(), 3);
  EXPECT_EQ(hex(state.finish()), "272f3f3a783ff297dcfd7db6577ab963");
}

#ifdef QRPC_TEST_HAVE_OPENSSL

// Returns OpenSSL's MD5 of size bytes at data.
md5_digest openssl_md5(const unsigned char* data, std::size_t size) {
  md5_digest out{};
  unsigned int length = 0;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so do not
  // compile in a function that returns a digest.
  EXPECT_EQ(EVP_Digest(data, size, out.data(), &length, EVP_md5(), nullptr), 1);
  EXPECT_EQ(length, out.size());
  return out;
}

TEST(Md5, MatchesOpenSslOnEveryLengthUpTo1100) {
  const std::vector<unsigned char> data = random_bytes(1100, 7);
  // Hashes growing prefixes of one buffer; the bound is inclusive, so both the empty input and all
  // 1100 bytes are covered.
  for (std::size_t size = 0; size <= data.size(); ++size) {
    SCOPED_TRACE(size);
    EXPECT_EQ(hex(md5(data.data(), size)), hex(openssl_md5(data.data(), size)));
  }
}

TEST(Md5, IncrementalMatchesOpenSslAtRandomSplitsAndAddresses) {
  std::mt19937 gen(99);
  const std::vector<unsigned char> data = random_bytes(70000, 11);
  for (int round = 0; round < 200; ++round) {
    const std::size_t start = std::uniform_int_distribution<std::size_t>(0, 15)(gen);
    // Leaving 16 bytes off the size keeps the range inside data for any start: at most 15 + 69984
    // = 69999 of 70000 bytes.
    const std::size_t size = std::uniform_int_distribution<std::size_t>(0, data.size() - 16)(gen);
    SCOPED_TRACE(testing::Message() << size << " bytes from offset " << start);
    const unsigned char* p = data.data() + start;
    EXPECT_EQ(hex(md5_in_random_pieces(p, size, gen)), hex(openssl_md5(p, size)));
  }
}

#endif

}  // namespace
