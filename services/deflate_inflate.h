// The inflater behind deflate_decompress, with what the zlib and gzip readers
// need besides the bytes: whether the stream really ended, and where. A
// wrapper accepts its stream only when the final block ended inside the input
// and its last byte is the one before the trailer, so a stream cut anywhere
// (or followed by a second member) never passes as shorter data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv {

struct InflateEnd {
  // The final block's end was reached without reading past the input.
  bool complete = false;
  // Bytes of input up to and including the one that holds the stream's last
  // bit; meaningful when [complete].
  size_t consumed = 0;
};

// deflate_decompress, also filling [*end] (statuses and [*size] the same).
int deflate_inflate(uint8_t* out, size_t* size, const uint8_t* in, size_t in_len, InflateEnd* end);

// An output that grows as an inflation fills it, for a reader that learns
// the size only by inflating. Its owner decides how far it grows; growing may
// move both the output and the input (the owner's allocator may move every
// buffer it keeps), so the inflater holds offsets into both and takes their
// addresses again after each growth.
class InflateBuffer {
 public:
  // The output's first byte and the bytes it holds.
  uint8_t* bytes() const { return bytes_; }
  size_t room() const { return room_; }
  // Makes the output hold at least [need] bytes, those written kept; false
  // when it will not (the output as it was): the inflater then counts what
  // does not fit, as into any output, and asks no more.
  virtual bool grow(size_t need) = 0;
  // The input's first byte, where it is now.
  virtual const uint8_t* input() const = 0;

 protected:
  ~InflateBuffer() = default;
  uint8_t* bytes_ = nullptr;
  size_t room_ = 0;
};

// Inflates the [in_len] bytes at [in_at] of [buffer]'s input into its output
// from byte [out_at] (at most its room) on, growing the output where the
// stream reaches its end. Statuses, [*produced] and [*end] as for
// deflate_inflate: kDeflateTooSmall when the output would not grow to hold
// all that the stream produces.
int deflate_inflate_into(InflateBuffer* buffer, size_t out_at, size_t in_at, size_t in_len, size_t* produced,
                         InflateEnd* end);

}  // namespace kiv
