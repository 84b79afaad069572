// Pixel-buffer geometry: cutting a rectangle and the size limits.
#include "runtime/image_geometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace kiv {
namespace {

// A w x h buffer whose pixel (x, y) is a distinct word with four distinct channels.
std::vector<uint32_t> pattern(int32_t w, int32_t h) {
  std::vector<uint32_t> p(size_t(w) * h);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++)
      p[size_t(y) * w + x] =
          0x80000000u | uint32_t(y * 17 + 3) << 16 | uint32_t(x * 29 + 5) << 8 | uint32_t(x + y);
  return p;
}

TEST(ImageGeometry, CopyRectCutsAtTheEdges) {
  auto src = pattern(5, 4);
  struct Case {
    int32_t x, y, w, h;
    bool copied;
    int32_t out_w = 0, out_h = 0;  // what is copied, rows packed
  };
  const Case cases[] = {
      {.x = 1, .y = 1, .w = 2, .h = 2, .copied = true, .out_w = 2, .out_h = 2},
      {.x = 3, .y = 2, .w = 10, .h = 10, .copied = true, .out_w = 2, .out_h = 2},  // past right and bottom
      {.x = 0, .y = 0, .w = 5, .h = 4, .copied = true, .out_w = 5, .out_h = 4},
      {.x = 5, .y = 0, .w = 1, .h = 1, .copied = false},  // origin at x = source width
      {.x = 0, .y = 4, .w = 1, .h = 1, .copied = false},
      {.x = -1, .y = 0, .w = 2, .h = 2, .copied = false},
      {.x = 0, .y = 0, .w = 0, .h = 2, .copied = false},
      {.x = 0, .y = 0, .w = 2, .h = -3, .copied = false},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> dst(64, 0xDEADBEEF);
    EXPECT_EQ(image_copy_rect(src.data(), 5, 4, c.x, c.y, c.w, c.h, dst.data()), c.copied)
        << c.x << "," << c.y;
    if (!c.copied) {
      EXPECT_EQ(dst[0], 0xDEADBEEF);
      continue;
    }
    for (int32_t j = 0; j < c.out_h; j++)
      for (int32_t i = 0; i < c.out_w; i++)
        EXPECT_EQ(dst[size_t(j) * c.out_w + i], src[size_t(c.y + j) * 5 + c.x + i]);
    EXPECT_EQ(dst[size_t(c.out_w) * c.out_h], 0xDEADBEEF);  // nothing written past the cut rectangle
  }
}

TEST(ImageGeometry, SizeLimits) {
  EXPECT_TRUE(image_size_ok_q(65535, 8191));
  EXPECT_FALSE(image_size_ok_q(65536, 1));
  EXPECT_FALSE(image_size_ok_q(65535, 8193));  // past 2^29 - 1 pixels
  EXPECT_TRUE(image_size_ok_q(0, 65535));
  EXPECT_FALSE(image_size_ok_q(-1, 1));
}

}  // namespace
}  // namespace kiv
