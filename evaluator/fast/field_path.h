// Object field paths read and stored by compiled code (`word/field` and
// `word/field:` compiled into an op): the path's cells compared once per
// code epoch, the object's context layout kept across consecutive paths.
// Design: docs/evaluator.md.
#pragma once

#include "datatypes/object.h"
#include "evaluator/fast/code_internal.h"
#include "runtime/collector.h"

namespace kiv::fast {

// True when the path of the field path [op] still holds the two words
// compiled. Its cells are compared once per code epoch: like the code's
// own cells, they change only where the epoch moves.
[[gnu::always_inline]] inline bool field_path_holds(const Op* op) {
  auto cells_hold = [op] {
    SeriesBuffer* pb = series_buffer(op->code.node());
    const uint32_t head = uint32_t(std::max(op->code.head(), 0));
    if (pb->cell_count() != head + 2) return false;
    const Cell* cells = pb->head_cell() + head;
    return same_cell(cells[0], op->callee) && same_cell(cells[1], op->field);
  };
  if (op->path_seen == g_code_epoch) {
#ifdef KIV_CODE_EPOCH_CHECK
    fatal_assert(cells_hold());
#endif
    return true;
  }
  if (!op->field_path || !cells_hold()) return false;
  op->path_seen = g_code_epoch;
  return true;
}

// The layout of the object context a field path found last. Words and
// values blocks move or grow only under what moves the code epoch (a call
// out of compiled code, a loop native's store that is not plain) or in a
// collection, and a node is reused only after one: so the layout holds
// while the context, the epoch and the collection count are those it was
// taken at. Consecutive field paths mostly name one object.
struct FieldContext {
  Node ctx = 0;
  uint64_t epoch = 0;
  uint32_t collections = 0;
  ContextLayout layout{};
};
extern FieldContext g_field_context;

// The layout of the heap context [ctx] (g_field_context's when it holds),
// or null. Allocates nothing.
[[gnu::always_inline]] inline const ContextLayout* field_context_layout(Node ctx) {
  FieldContext& fc = g_field_context;
  if (fc.ctx == ctx && fc.epoch == g_code_epoch && fc.collections == collection_count()) {
#ifdef KIV_CODE_EPOCH_CHECK
    ContextLayout now;
    fatal_assert(context_layout(ctx, &now) && now.words == fc.layout.words &&
                 now.word_count == fc.layout.word_count && now.values == fc.layout.values &&
                 now.value_count == fc.layout.value_count);
#endif
    return &fc.layout;
  }
  if (!context_layout(ctx, &fc.layout)) {
    fc.ctx = 0;
    return nullptr;
  }
  fc.ctx = ctx;
  fc.epoch = g_code_epoch;
  fc.collections = collection_count();
  return &fc.layout;
}

// The object whose field the field path [op] names, with its context's
// layout in [*layout] and the field in [*field], when the path still holds
// the two words compiled, the first names an object! ([value_of] reads
// words as peek_word_value does) and the object has the field in its heap
// values: else null (the general way decides). Nothing here allocates or
// raises.
template <class ValueOf>
[[gnu::always_inline]] inline const Cell* field_path_object(const Op* op, ValueOf value_of,
                                                            const ContextLayout** layout,
                                                            ContextField* field) {
  if (!field_path_holds(op)) return nullptr;
  const Cell* object = value_of(&op->callee);
  if (!object || !object->is(kTypeObject)) return nullptr;
  const Node ctx = object_context(object);
  const ContextLayout* l = field_context_layout(ctx);
  if (!l || !context_field_find(ctx, *l, word_symbol(&op->field), &op->hint, field)) return nullptr;
  *layout = l;
  return object;
}

// The field a field path reads, as path_fast_try reads it; null for the general way.
template <class ValueOf>
[[gnu::always_inline]] inline const Cell* field_path_read(const Op* op, ValueOf value_of) {
  const ContextLayout* l;
  ContextField f;
  if (!field_path_object(op, value_of, &l, &f)) return nullptr;
  const Cell* field = f.value;
  if (field->is(kTypeUnset) || field->header == 0) return nullptr;
  if (op->code.is(kTypePath) && ((kFieldCalledTypes >> field->type()) & 1)) return nullptr;
  return field;
}

// Out of line: its callers keep a smaller frame.
const Cell* field_path_get(const Op* op);

// The field a field set-path stores into when nobody hears of the change,
// marked set, as path_fast_try stores; null for the general way.
template <class ValueOf>
[[gnu::always_inline]] inline Cell* field_path_store_slot(const Op* op, ValueOf value_of) {
  const ContextLayout* l;
  ContextField f;
  const Cell* object = field_path_object(op, value_of, &l, &f);
  if (!object || object_events(is_any_object(l->self->type()) ? l->self : object)) return nullptr;
  context_field_mark(*l, f);
  return f.value;
}

[[gnu::always_inline]] inline Cell* field_path_slot(const Op* op) {
  return field_path_store_slot(op, [](const Cell* word) { return peek_word_value(word); });
}

}  // namespace kiv::fast
