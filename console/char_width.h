// Display width of a code point in terminal cells, from tables generated out
// of the Unicode data (tools/make_char_width.py).
#pragma once

#include <cstdint>

namespace kiv {

// 0 for U+0000, for combining characters (nonspacing and enclosing marks,
// Hangul medial and final Jamo) and for the invisible format characters
// (U+200B..U+200F, U+202A..U+202E, U+2060..U+2064, U+2066..U+206F, U+FEFF);
// 1 for the other control codes (below 32, 127 to 159); 2 for East Asian
// wide and fullwidth characters; 1 otherwise.
int char_width(uint32_t cp);

}  // namespace kiv
