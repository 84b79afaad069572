// Standard input read as UTF-8 lines or as bytes, through one buffer, so that
// lines and bytes can be read in turn without losing what was read ahead.
// Used when standard input is a pipe or a file, and on a terminal outside
// raw mode: the terminal's own line editing then makes the lines.
//
// On a terminal the keys kiv holds typed ahead (terminal_input.h) come
// before what the terminal has, what a read leaves goes back to them for
// whoever reads next, and the markers of a bracketed paste are no text:
// they are skipped, whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kiv {

// Reads one line into [out] (appended): every code point up to a line feed,
// which is not stored; a carriage return before it is kept; a byte that
// cannot be UTF-8 is U+FFFD. False when the input ended (or failed) before
// any character or line feed came; a last line without a line feed is a
// line. Never busy: once the input ended, later calls return false at once.
// An interrupt (platform/signals.h) that cuts the wait short returns false
// too, with the interrupt still pending; what the line held so far starts
// the next line read.
bool stdin_read_line(std::u32string* out);

// Reads up to [n] bytes into [bytes]: those read ahead first, else one read
// of the descriptor. The count, 0 at the end of the input, on a failure or
// when an interrupt cut the wait short (still pending then).
size_t stdin_read_bytes(uint8_t* bytes, size_t n);

}  // namespace kiv
