// Copies of blocks' cells, the optimiser's side of the code epoch
// (evaluator/optimiser.h): the compiled forms of code blocks (an
// expression's span, a program's blocks, a field path's cells) and PARSE's
// rule plans each keep a copy of the cells they were read from, and trust it
// without comparing again while the epoch stands where it stood when the
// copy was last found to hold.
// Design: docs/evaluator.md.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "evaluator/optimiser.h"
#include "runtime/cell.h"
#include "runtime/fatal.h"

namespace kiv::fast {

// The whole 16 bytes of two cells alike (header flags included).
[[gnu::always_inline]] inline bool same_cell(const Cell& a, const Cell& b) {
  uint64_t a0, a1, b0, b1;
  std::memcpy(&a0, &a, 8);
  std::memcpy(&a1, reinterpret_cast<const char*>(&a) + 8, 8);
  std::memcpy(&b0, &b, 8);
  std::memcpy(&b1, reinterpret_cast<const char*>(&b) + 8, 8);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// The cells of a block from a head to its tail, as something was read from
// them. Its node is a key compared, never followed, until the block is
// known alive (the owner drops its copies of blocks that died).
struct BlockCopy {
  Node node = 0;
  int32_t head = 0;
  std::vector<Cell> cells;
  uint64_t seen = 0;  // the code epoch at which the block was last found alike
};

// A copy of the cells of the block [node] from [head] to its tail, found
// alike now.
BlockCopy block_copy(Node node, int32_t head);

// True when the block of [copy] still holds those cells, and no more.
bool block_copy_holds(const BlockCopy& copy);

// block_copy_holds, taken as known while the epoch stands where it stood
// when [copy] was last found alike.
inline bool block_copy_trusted(BlockCopy& copy) {
  if (copy.seen == g_code_epoch) {
#ifdef KIV_CODE_EPOCH_CHECK
    fatal_assert(block_copy_holds(copy));
#endif
    return true;
  }
  if (!block_copy_holds(copy)) return false;
  copy.seen = g_code_epoch;
  return true;
}

}  // namespace kiv::fast
