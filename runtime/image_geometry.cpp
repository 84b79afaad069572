// Pixel-buffer geometry. Offsets into a buffer are formed in 64 bits (a
// buffer holds up to 2^29 - 1 pixels, so row * width stays far from overflow
// either way).
#include "runtime/image_geometry.h"

#include <algorithm>
#include <cstring>

namespace kiv {

bool image_copy_rect(const uint32_t* src, int32_t sw, int32_t sh, int32_t x, int32_t y, int32_t width,
                     int32_t height, uint32_t* dst) {
  if (x < 0 || y < 0 || x >= sw || y >= sh || width <= 0 || height <= 0) return false;
  int64_t row = std::min<int64_t>(width, int64_t(sw) - x);
  int64_t rows = std::min<int64_t>(height, int64_t(sh) - y);
  const uint32_t* from = src + int64_t(y) * sw + x;
  for (int64_t j = 0; j < rows; j++) std::memcpy(dst + j * row, from + j * sw, size_t(row) * 4);
  return true;
}

}  // namespace kiv
