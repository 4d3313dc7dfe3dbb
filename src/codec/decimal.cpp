/*
 * Renders a number in base 10: digits come out lowest first, then get reversed; 0 gives "0".
 */
#include "codec/decimal.h"

namespace qrpc {

int render_decimal(std::uint32_t v, char* digits) {
  char reversed[max_decimal_digits];
  int n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
  return n;
}

}  // namespace qrpc
