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

}  // namespace qrpc
