// The name prefix and key salt, each stored as two XOR tables generated for
// the build tree. Read through volatile so the compiler cannot fold a table
// pair back into the plain value.
#pragma once

#include <cstdint>

namespace qrpc::detail {

constexpr int name_prefix_units = 43;
constexpr int key_salt_bytes = 32;

extern const volatile std::uint16_t name_prefix_table_a[name_prefix_units];
extern const volatile std::uint16_t name_prefix_table_b[name_prefix_units];
extern const volatile std::uint8_t key_salt_table_a[key_salt_bytes];
extern const volatile std::uint8_t key_salt_table_b[key_salt_bytes];

}  // namespace qrpc::detail
