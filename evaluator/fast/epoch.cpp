// Block copies (see epoch.h).
// Design: docs/evaluator.md.
#include "evaluator/fast/epoch.h"

#include "runtime/memory.h"

namespace kiv::fast {

BlockCopy block_copy(Node node, int32_t head) {
  SeriesBuffer* b = series_buffer(node);
  BlockCopy copy;
  copy.node = node;
  copy.head = head;
  copy.cells.assign(b->head_cell() + head, b->head_cell() + b->cell_count());
  copy.seen = g_code_epoch;
  return copy;
}

bool block_copy_holds(const BlockCopy& copy) {
  SeriesBuffer* b = series_buffer(copy.node);
  const size_t n = copy.cells.size();
  if (b->cell_count() != uint32_t(copy.head) + n) return false;
  // An empty copy has no buffer to compare.
  return n == 0 || std::memcmp(b->head_cell() + copy.head, copy.cells.data(), n * sizeof(Cell)) == 0;
}

}  // namespace kiv::fast
