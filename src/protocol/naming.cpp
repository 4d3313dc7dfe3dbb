/*
 * Derives the section name and the invoke key from process ids and an invoke number, so two sides
 * that hold the same numbers arrive at the same values on their own. The overloads that take a
 * prefix or salt do the work. Those without one rebuild the build's own value into a secret_array,
 * pass it on, and leave its destructor to wipe it on return.
 */
#include "protocol/naming.h"

namespace qrpc {

void load_name_prefix(name_prefix_units& out) {
  for (int i = 0; i < detail::name_prefix_units; ++i) {
    out[i] = static_cast<char16_t>(detail::name_prefix_table_a[i] ^ detail::name_prefix_table_b[i]);
  }
}

void load_key_salt(key_salt_bytes& out) {
  for (int i = 0; i < detail::key_salt_bytes; ++i) {
    out[i] = static_cast<unsigned char>(detail::key_salt_table_a[i] ^ detail::key_salt_table_b[i]);
  }
}

section_name_text make_section_name(const char16_t* prefix, std::uint32_t client_pid,
                                    std::uint32_t server_pid, std::uint32_t invoke_number) {
  section_name_text name;
  // Copies by count and looks for no NUL, so prefix must hold at least name_prefix_units units but
  // needs no terminator.
  for (int i = 0; i < detail::name_prefix_units; ++i) name.push_back(prefix[i]);
  append_decimal(name, client_pid);
  // The underscores keep the numbers apart: pids 1 and 23 give 1_23, while pids 12 and 3 give
  // 12_3.
  name.push_back(u'_');
  append_decimal(name, server_pid);
  name.push_back(u'_');
  append_decimal(name, invoke_number);
  return name;
}

std::u16string section_name(const char16_t* prefix, std::uint32_t client_pid,
                            std::uint32_t server_pid, std::uint32_t invoke_number) {
  const section_name_text name = make_section_name(prefix, client_pid, server_pid, invoke_number);
  return std::u16string(name.c_str(), name.size());
}

invoke_key_bytes invoke_key(const unsigned char* salt, std::uint32_t client_pid,
                            std::uint32_t invoke_number) {
  char client_digits[max_decimal_digits];
  char number_digits[max_decimal_digits];
  // The spans only point at the salt and the digit buffers, which must outlive the hash call.
  // Client pid 1234 and invoke number 7 are hashed as the salt and then 12347, with no separator
  // or NUL.
  const byte_span pieces[] = {
      {salt, detail::key_salt_bytes},
      {reinterpret_cast<const unsigned char*>(client_digits),
       static_cast<std::uint32_t>(render_decimal(client_pid, client_digits))},
      {reinterpret_cast<const unsigned char*>(number_digits),
       static_cast<std::uint32_t>(render_decimal(invoke_number, number_digits))},
  };
  return md5_of_secret(pieces, sizeof pieces / sizeof pieces[0]);
}

section_name_text make_section_name(std::uint32_t client_pid, std::uint32_t server_pid,
                                    std::uint32_t invoke_number) {
  name_prefix_units prefix;
  load_name_prefix(prefix);
  return make_section_name(prefix.data(), client_pid, server_pid, invoke_number);
}

std::u16string section_name(std::uint32_t client_pid, std::uint32_t server_pid,
                            std::uint32_t invoke_number) {
  const section_name_text name = make_section_name(client_pid, server_pid, invoke_number);
  return std::u16string(name.c_str(), name.size());
}

invoke_key_bytes invoke_key(std::uint32_t client_pid, std::uint32_t invoke_number) {
  key_salt_bytes salt;
  load_key_salt(salt);
  return invoke_key(salt.data(), client_pid, invoke_number);
}

}  // namespace qrpc
