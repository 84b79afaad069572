// Pixel-buffer geometry: cutting a rectangle out of a pixel buffer.
//
// A pixel buffer is width x height 32-bit words, rows top to bottom with no gap
// between them (stride width x 4 bytes). The functions here treat each word's
// four bytes as four independent channels and know nothing of what the
// channels mean. Sizes follow the image limits below, so every offset and byte
// count of a buffer fits in 64 bits with room to spare and every side in 16.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv {

// The largest side and the largest pixel count of a pixel buffer.
inline constexpr int32_t kImageSideMax = 65535;
inline constexpr int64_t kImagePixelsMax = (int64_t(1) << 29) - 1;

// True when [width] x [height] is a size a buffer may have: both sides in
// 0..kImageSideMax and at most kImagePixelsMax pixels.
inline bool image_size_ok_q(int64_t width, int64_t height) {
  return width >= 0 && height >= 0 && width <= kImageSideMax && height <= kImageSideMax &&
         width * height <= kImagePixelsMax;
}

// ---------------------------------------------------------------- buffers

// Copies the rectangle at ([x], [y]) of [width] x [height] pixels of the
// source (sw x sh) into [dst], rows packed: a rectangle reaching past the
// right or bottom edge is cut there, so [dst] receives
// min(width, sw - x) x min(height, sh - y) pixels. False, copying nothing,
// when the origin lies outside the source or [width] or [height] is 0 or less.
bool image_copy_rect(const uint32_t* src, int32_t sw, int32_t sh, int32_t x, int32_t y, int32_t width,
                     int32_t height, uint32_t* dst);

}  // namespace kiv
