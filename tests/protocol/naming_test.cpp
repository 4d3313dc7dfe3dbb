// The build's salt never reaches the output: keys made from it are compared
// with keys computed another way, and only test salts are ever printed.
#include "protocol/naming.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(qrpc::section_name(test_prefix.data(), c.client_pid, c.server_pid, c.invoke_number),
              test_prefix + wide(c.numbers));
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

TEST(Naming, SameNumbersGiveSameNameAndKey) {
  EXPECT_EQ(qrpc::section_name(100, 200, 3), qrpc::section_name(100, 200, 3));
  EXPECT_EQ(hex(qrpc::invoke_key(100, 3)), hex(qrpc::invoke_key(100, 3)));
  EXPECT_NE(hex(qrpc::invoke_key(100, 3)), hex(qrpc::invoke_key(100, 4)));
  EXPECT_NE(hex(qrpc::invoke_key(100, 3)), hex(qrpc::invoke_key(101, 3)));
}

TEST(Naming, ServerPidChangesName) {
  EXPECT_NE(qrpc::section_name(100, 200, 3), qrpc::section_name(100, 201, 3));
  EXPECT_EQ(qrpc::section_name(100, 200, 3).substr(0, 43 + 4),
            qrpc::section_name(100, 201, 3).substr(0, 43 + 4));
}

// The decimal numbers are hashed with nothing between them.
TEST(Naming, KeyRunsNumbersTogether) {
  EXPECT_EQ(hex(qrpc::invoke_key(81, 7)), hex(qrpc::invoke_key(8, 17)));
  EXPECT_EQ(hex(qrpc::invoke_key(test_salt(), 81, 7)), hex(qrpc::invoke_key(test_salt(), 8, 17)));
  EXPECT_NE(qrpc::section_name(81, 1, 7), qrpc::section_name(8, 1, 17));
}

}  // namespace
