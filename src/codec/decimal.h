// Unsigned 32-bit numbers in base 10, as messages, section names and key
// material write them.
#pragma once

#include <cstdint>

namespace qrpc {

// The most digits that an unsigned 32-bit number takes in base 10.
constexpr int max_decimal_digits = 10;

// Writes v in decimal (no sign, no leading zeros) into digits, which holds at
// least max_decimal_digits characters; returns the number of digits.
int render_decimal(std::uint32_t v, char* digits);

// Appends v in decimal to out, a string of any character type.
template <typename String>
void append_decimal(String& out, std::uint32_t v) {
  char digits[max_decimal_digits];
  const int n = render_decimal(v, digits);
  for (int i = 0; i < n; ++i) out.push_back(static_cast<typename String::value_type>(digits[i]));
}

}  // namespace qrpc
