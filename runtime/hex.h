// Hexadecimal digits, read and written: the one place every escape, mold and
// codec of the tree takes them from.
#pragma once

#include <cstdint>

namespace kiv {

// The value of the hexadecimal digit [c] (either case), or -1 for anything
// else. A char argument past ASCII converts to a large value: -1.
constexpr int hex_digit_value(uint32_t c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  return -1;
}

// The upper-case digit of the low four bits of [v].
constexpr char hex_digit_char(uint32_t v) { return "0123456789ABCDEF"[v & 15]; }

}  // namespace kiv
