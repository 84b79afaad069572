// The rounds the loop natives let a body's program run (see loop.h). Each
// next() runs no Kiv code and allocates nothing.
#include "evaluator/fast/loop.h"

#include "datatypes/context.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"

namespace kiv::fast {

bool CountRounds::next() {
  if (i == count_) return false;
  i++;
  return true;
}

bool RepeatRounds::next() {
  Cell* slot;
  if (i == count_ || !(slot = context_plain_store_slot(word_context(word), word_index(word)))) return false;
  i++;
  const Cell value = integer_cell(i);
  store_cell_whole(counter_, value);
  store_cell_whole(slot, value);
  return true;
}

bool WhileRounds::next() {
  Cell value;
  return cond->value_whole(&value) && !value.is(kTypeUnset) && truthy(&value);
}

bool CellRounds::next() {
  SeriesBuffer* b = series_buffer(series_->node());
  const uint32_t at = uint32_t(std::max(series_->head(), 0));
  Cell* slot;
  if (at >= b->cell_count() || !(slot = context_plain_store_slot(word_context(word), word_index(word))))
    return false;
  series_->set_head(int32_t(at + 1));
  *slot = b->head_cell()[at];
  return true;
}

}  // namespace kiv::fast
