// Raw arrays over series buffers. Appends go through reserve_tail, which grows
// the buffer (moving it) when the tail would pass the capacity.
#include "runtime/array.h"

#include <cstring>

namespace kiv {

Node array_make(uint32_t n, uint32_t unit) { return series_alloc(n == 0 ? 16 / unit : n, unit, 0); }

Node array_copy(Node array) { return series_copy_buffer(array); }

void array_append_int(Node array, int32_t value) { std::memcpy(reserve_tail(array, 4), &value, 4); }

int32_t array_find_int(Node array, int32_t value) {
  SeriesBuffer* b = series_buffer(array);
  const uint32_t n = (b->tail - b->head) / 4;
  const uint8_t* p = b->head_ptr();
  for (uint32_t i = 0; i < n; i++) {
    int32_t w;
    std::memcpy(&w, p + 4 * i, 4);
    if (w == value) return int32_t(4 * i);
  }
  return -1;
}

void array_remove_bytes(Node array, uint32_t offset, uint32_t n) {
  SeriesBuffer* b = series_buffer(array);
  uint32_t used = b->tail - b->head;
  if (offset >= used || n == 0) return;
  if (n > used - offset) n = used - offset;
  uint8_t* at = b->head_ptr() + offset;
  std::memmove(at, at + n, used - offset - n);
  b->tail -= n;
}

}  // namespace kiv
