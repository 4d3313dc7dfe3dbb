// The section name and the invoke key, both computed from numbers that the
// client and the server share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/decimal.h"
#include "codec/fixed_text.h"
#include "protocol/key_stream.h"
#include "protocol/secret.h"
#include "protocol/secret_tables.h"

namespace qrpc {

using name_prefix_units = secret_array<char16_t, detail::name_prefix_units>;
using key_salt_bytes = secret_array<unsigned char, detail::key_salt_bytes>;

// Rebuilds this build's name prefix from its two tables into out.
void load_name_prefix(name_prefix_units& out);

// Rebuilds this build's key salt from its two tables into out.
void load_key_salt(key_salt_bytes& out);

// The most units that a section name takes: the prefix, three numbers and
// two underscores.
constexpr std::size_t section_name_max_units =
    detail::name_prefix_units + 3 * max_decimal_digits + 2;

// A section name, NUL-terminated, in room of its own.
using section_name_text = fixed_text<char16_t, section_name_max_units>;

// Returns prefix, client pid, "_", server pid, "_", invoke number, in
// decimal: make_section_name allocates nothing, section_name makes a string.
section_name_text make_section_name(const char16_t* prefix, std::uint32_t client_pid,
                                    std::uint32_t server_pid, std::uint32_t invoke_number);
std::u16string section_name(const char16_t* prefix, std::uint32_t client_pid,
                            std::uint32_t server_pid, std::uint32_t invoke_number);

// Returns the MD5 of the 32 salt bytes followed by the client pid and the
// invoke number in decimal. Every copy of the salt that the hash makes in
// memory is wiped before it returns: its state, and the message words that
// its compression leaves on the stack.
invoke_key_bytes invoke_key(const unsigned char* salt, std::uint32_t client_pid,
                            std::uint32_t invoke_number);

// The section name and key of this build, from its own prefix and salt; the
// copies that they rebuild from the tables are wiped.
section_name_text make_section_name(std::uint32_t client_pid, std::uint32_t server_pid,
                                    std::uint32_t invoke_number);
std::u16string section_name(std::uint32_t client_pid, std::uint32_t server_pid,
                            std::uint32_t invoke_number);
invoke_key_bytes invoke_key(std::uint32_t client_pid, std::uint32_t invoke_number);

}  // namespace qrpc
