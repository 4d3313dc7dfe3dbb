// The build's salt never reaches the output: keys made from it are compared
// with keys computed another way, and only test salts are ever printed.
#include "protocol/naming.h"

#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#endif
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/md5.h"
#include "support/hex.h"

namespace {

using qrpc::invoke_key_bytes;

using qrpc_test::hex;

// Returns text widened unit by unit (text is ASCII).
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A name prefix of exactly 43 units, for the formatting alone.
const char16_t test_prefix_units[] = u"Test\\prefix_of_exactly_forty_three_units___";
static_assert(sizeof test_prefix_units / sizeof(char16_t) == qrpc::detail::name_prefix_units + 1);
const std::u16string test_prefix = test_prefix_units;

// Returns 32 known salt bytes, 0x40 to 0x5f.
const unsigned char* test_salt() {
  static const std::array<unsigned char, qrpc::detail::key_salt_bytes> salt = [] {
    std::array<unsigned char, qrpc::detail::key_salt_bytes> s{};
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<unsigned char>(0x40 + i);
    return s;
  }();
  return salt.data();
}

// Returns the key for the two numbers from this build's salt, hashed here
// rather than by invoke_key.
invoke_key_bytes key_from_build_salt(const std::string& client_pid,
                                     const std::string& invoke_number) {
  qrpc::key_salt_bytes salt;
  qrpc::load_key_salt(salt);
  qrpc::md5_state state;
  state.update(salt.data(), salt.size());
  state.update(client_pid.data(), client_pid.size());
  state.update(invoke_number.data(), invoke_number.size());
  return state.finish();
}

// A salt for the stack search: bytes that are unlikely to lie there by chance.
const unsigned char stack_salt[qrpc::detail::key_salt_bytes] = {
    0x7c, 0xc8, 0x94, 0x6e, 0xf0, 0x04, 0xf3, 0xbb, 0x76, 0xec, 0xc6, 0x05, 0x7d, 0x59, 0x0d, 0x73,
    0x69, 0xaf, 0x14, 0x9c, 0x91, 0xf1, 0x47, 0xf7, 0xc4, 0xbf, 0xeb, 0xd4, 0x4f, 0x56, 0x7e, 0xcf};

// The bytes of stack below a frame that the search reads: well past the
// frames of a key's derivation, AddressSanitizer's redzones included.
constexpr std::uintptr_t searched_depth = 16384;

// Returns the key of stack_salt for client 81, invoke 7.
__attribute__((noinline)) invoke_key_bytes key_of_stack_salt() {
  return qrpc::invoke_key(stack_salt, 81, 7);
}

// Returns the key of this build's salt for client 81, invoke 7.
__attribute__((noinline)) invoke_key_bytes key_of_build_salt() { return qrpc::invoke_key(81, 7); }

// Calls derive, then returns how many 4-byte aligned places of the
// searched_depth bytes below this function's frame, where the frames of the
// derivation lay, hold one of the eight 32-bit words of salt (which lies
// elsewhere). Reads past AddressSanitizer's checks, and from the top down, the
// order in which a Windows stack meets its guard page.
__attribute__((noinline, no_sanitize_address)) int salt_words_left_by(invoke_key_bytes (*derive)(),
                                                                      const unsigned char* salt) {
  const invoke_key_bytes key = derive();
  volatile unsigned char used = key[0];
  static_cast<void>(used);
  const std::uintptr_t top =
      reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) & ~std::uintptr_t{3};
  int found = 0;
  for (std::uintptr_t at = top - 4; at >= top - searched_depth; at -= 4) {
    const volatile unsigned char* p = reinterpret_cast<const volatile unsigned char*>(at);
    for (int word = 0; word < qrpc::detail::key_salt_bytes; word += 4) {
      if (p[0] == salt[word] && p[1] == salt[word + 1] && p[2] == salt[word + 2] &&
          p[3] == salt[word + 3]) {
        ++found;
      }
    }
  }
  return found;
}

TEST(Naming, RendersDecimal) {
  const struct {
    std::uint32_t value;
    std::string text;
  } cases[] = {{0, "0"},
               {7, "7"},
               {10, "10"},
               {4096, "4096"},
               {1000000000, "1000000000"},
               {4294967295, "4294967295"}};
  for (const auto& c : cases) {
    char digits[10];
    const int n = qrpc::render_decimal(c.value, digits);
    EXPECT_EQ(std::string(digits, static_cast<std::size_t>(n)), c.text);
  }
}

TEST(Naming, SectionNameIsPrefixThenNumbers) {
  const struct {
    std::uint32_t client_pid, server_pid, invoke_number;
    std::string numbers;
  } cases[] = {
      {1234, 5678, 9, "1234_5678_9"},
      {0, 0, 0, "0_0_0"},
      {4294967295, 4294967295, 4294967295, "4294967295_4294967295_4294967295"},
      {0, 4294967295, 10, "0_4294967295_10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.numbers);
    const std::u16string expected = test_prefix + wide(c.numbers);
    EXPECT_EQ(qrpc::section_name(test_prefix.data(), c.client_pid, c.server_pid, c.invoke_number),
              expected);
    // Both sides open the section by the fixed name's NUL-terminated text.
    const qrpc::section_name_text name =
        qrpc::make_section_name(test_prefix.data(), c.client_pid, c.server_pid, c.invoke_number);
    EXPECT_EQ(name.size(), expected.size());
    EXPECT_EQ(std::u16string(name.c_str()), expected);
  }
}

TEST(Naming, SectionNameStartsWithBuildPrefix) {
  qrpc::name_prefix_units prefix;
  qrpc::load_name_prefix(prefix);
  const std::u16string expected = std::u16string(prefix.data(), prefix.size()) + u"81_4_7";
  EXPECT_EQ(qrpc::section_name(81, 4, 7), expected);
  EXPECT_EQ(expected.find(u'\0'), std::u16string::npos);
}

TEST(Naming, InvokeKeyIsMd5OfSaltAndDecimalNumbers) {
  const struct {
    std::uint32_t client_pid, invoke_number;
    std::string key;
  } cases[] = {
      {81, 7, "a40dec2ad6208e702260f760c3242330"},
      {0, 4294967295, "dbe83f05103ca697653888950cde9d5e"},
      {4294967295, 0, "ff9e54d5c6cb66136d4d8d79f1942182"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.client_pid << ", " << c.invoke_number);
    EXPECT_EQ(hex(qrpc::invoke_key(test_salt(), c.client_pid, c.invoke_number)), c.key);
  }
}

TEST(Naming, InvokeKeyUsesBuildSalt) {
  EXPECT_EQ(hex(qrpc::invoke_key(81, 7)), hex(key_from_build_salt("81", "7")));
  EXPECT_EQ(hex(qrpc::invoke_key(0, 4294967295)), hex(key_from_build_salt("0", "4294967295")));
  EXPECT_NE(hex(qrpc::invoke_key(81, 7)), hex(qrpc::invoke_key(test_salt(), 81, 7)));
}

// Each number moved by one from the first row: the server pid changes the
// name alone, the other two both. The keys are MD5s of the test salt and the
// digits, computed with Python's hashlib.
TEST(Naming, ServerPidEntersTheNameAndNotTheKey) {
  const struct {
    std::uint32_t client_pid, server_pid, invoke_number;
    std::string numbers;
    std::string key;
  } cases[] = {
      {100, 200, 3, "100_200_3", "51f7d907abc86ca2de45dc52800b990d"},
      {100, 201, 3, "100_201_3", "51f7d907abc86ca2de45dc52800b990d"},
      {101, 200, 3, "101_200_3", "39cce24e7a06e5bbc4d41ba83156cda2"},
      {100, 200, 4, "100_200_4", "29629c74ad0573a2aee62c174b98431f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.numbers);
    EXPECT_EQ(qrpc::section_name(test_prefix.data(), c.client_pid, c.server_pid, c.invoke_number),
              test_prefix + wide(c.numbers));
    EXPECT_EQ(hex(qrpc::invoke_key(test_salt(), c.client_pid, c.invoke_number)), c.key);
  }
}

TEST(Naming, ServerPidChangesName) {
  EXPECT_NE(qrpc::section_name(100, 200, 3), qrpc::section_name(100, 201, 3));
  EXPECT_EQ(qrpc::section_name(100, 200, 3).substr(0, 43 + 4),
            qrpc::section_name(100, 201, 3).substr(0, 43 + 4));
}

TEST(Naming, InvokeKeyLeavesNoSaltWordOnTheStack) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  if (__asan_get_current_fake_stack() != nullptr) {
    GTEST_SKIP() << "AddressSanitizer keeps frames on its fake stack, which the search misses";
  }
#endif
#endif
  EXPECT_EQ(salt_words_left_by(key_of_stack_salt, stack_salt), 0);
  // The build's salt, rebuilt here above the searched stack.
  qrpc::key_salt_bytes build_salt;
  qrpc::load_key_salt(build_salt);
  EXPECT_EQ(salt_words_left_by(key_of_build_salt, build_salt.data()), 0);
}

// The decimal numbers are hashed with nothing between them.
TEST(Naming, KeyRunsNumbersTogether) {
  EXPECT_EQ(hex(qrpc::invoke_key(81, 7)), hex(qrpc::invoke_key(8, 17)));
  EXPECT_EQ(hex(qrpc::invoke_key(test_salt(), 81, 7)), hex(qrpc::invoke_key(test_salt(), 8, 17)));
  EXPECT_NE(qrpc::section_name(81, 1, 7), qrpc::section_name(8, 1, 17));
}

}  // namespace
