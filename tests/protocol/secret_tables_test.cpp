// The name prefix and the key salt rebuilt from the tables that
// cmake/secrets.cmake generated, against the values this tree was configured
// with: the build gives them to this test alone, the prefix as the hex of its
// UTF-8 bytes and the salt as its 64 hex digits. Client and server share the
// tables, so no other test would notice a fault in their making. Only
// positions are printed, never the values.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/naming.h"

namespace {

// Returns the bytes that the hex digit pairs of text stand for.
std::vector<unsigned char> bytes_of_hex(const std::string& text) {
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Returns the UTF-16 units of the UTF-8 bytes, which are well formed.
std::u16string utf16_of(const std::vector<unsigned char>& utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char lead = utf8[i];
    const int trail = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    std::uint32_t code = trail == 0 ? lead : lead & (0x3F >> trail);
    for (int k = 1; k <= trail; ++k) code = (code << 6) | (utf8[i + k] & 0x3F);
    i += static_cast<std::size_t>(trail) + 1;
    if (code < 0x10000) {
      out.push_back(static_cast<char16_t>(code));
    } else {
      out.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

// Returns the positions at which rebuilt and configured differ, and past the
// shorter one's end.
template <typename Rebuilt, typename Configured>
std::vector<std::size_t> differences(const Rebuilt& rebuilt, const Configured& configured) {
  std::vector<std::size_t> out;
  const std::size_t n = rebuilt.size() > configured.size() ? rebuilt.size() : configured.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= rebuilt.size() || i >= configured.size() || rebuilt[i] != configured[i]) {
      out.push_back(i);
    }
  }
  return out;
}

TEST(SecretTables, RebuildTheConfiguredNamePrefix) {
  qrpc::name_prefix_units prefix;
  qrpc::load_name_prefix(prefix);
  const std::u16string configured = utf16_of(bytes_of_hex(QRPC_TEST_NAME_PREFIX_UTF8_HEX));
  ASSERT_EQ(configured.size(), prefix.size());
  EXPECT_EQ(differences(prefix, configured), std::vector<std::size_t>{}) << "units that differ";
}

TEST(SecretTables, RebuildTheConfiguredKeySalt) {
  qrpc::key_salt_bytes salt;
  qrpc::load_key_salt(salt);
  const std::vector<unsigned char> configured = bytes_of_hex(QRPC_TEST_KEY_SALT_HEX);
  ASSERT_EQ(configured.size(), salt.size());
  EXPECT_EQ(differences(salt, configured), std::vector<std::size_t>{}) << "bytes that differ";
}

}  // namespace
