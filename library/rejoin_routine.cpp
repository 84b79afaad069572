// rejoin* (library/data_routines.h): rejoin (library/math.kiv) of a block
// whose values need no evaluation to join: texts and scalars written in it,
// and words whose values are such, the first a text. Reducing that block
// would give those values (each word's value read, nothing called, nothing
// raised); rejoin's code then copies the text and appends the block of the
// others, and append forms each of them into the copy (form_whole). rejoin*
// does the same in one pass, without the reduced block or the scratch text
// append forms that block into.
//
// For any other block (a path, a paren, a function's word, an unset or
// unbound word, a value whose forming might run Kiv code or raise, a first
// value that is no text, an empty block, or a result too large to be sure of
// its room) it answers none having read only words' values, and rejoin's
// code reduces and joins the block, raising what it raises.
//
// Collector safety: the block's cells are read through its node again after
// each allocation; each value is formed from a stack copy.
// Design: docs/data-routines.md.
#include <algorithm>
#include <cstdint>

#include "datatypes/actions.h"
#include "datatypes/block.h"
#include "datatypes/char.h"
#include "datatypes/context.h"
#include "datatypes/form.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "library/data_routines.h"
#include "library/routines.h"
#include "runtime/stack.h"
#include "runtime/typesets.h"
#include "runtime/unicode.h"

namespace kiv {

namespace {

// The most units a scalar's form takes (a date with its zone is the longest).
constexpr int64_t kScalarFormRoom = 128;
// The units a scalar's form usually takes.
constexpr int64_t kScalarFormGuess = 12;
// Past this many units the joined text might pass what one buffer holds
// (four bytes a unit): append's own check then decides.
constexpr int64_t kJoinRoom = int64_t(kMaxCapacity / 8);

constexpr Typeset types_of(std::initializer_list<TypeId> ids) {
  uint64_t bits = 0;
  for (TypeId t : ids) bits |= uint64_t(1) << t;
  return Typeset(bits);
}

// The values written in a block that evaluate to themselves and that rejoin*
// forms: texts and scalars.
constexpr Typeset kSelfJoinedTypes =
    kTypesetAnyString | types_of({kTypeChar, kTypeInteger, kTypeFloat, kTypePercent, kTypeMoney, kTypePair,
                                  kTypeTuple, kTypeTime, kTypeDate, kTypePoint2D, kTypePoint3D});
// The values of words that rejoin* forms: those, and the values formed in
// C++ alone that no literal writes.
constexpr Typeset kJoinedTypes =
    kSelfJoinedTypes | kTypesetAnyWord |
    types_of({kTypeIssue, kTypeRefinement, kTypeLogic, kTypeNone, kTypeDatatype});

// What the forms of the values after the first take.
struct JoinedRoom {
  int64_t most = 0;      // units at most
  int64_t expected = 0;  // units to make room for at once
  uint32_t unit = 1;     // the widest unit of a text among them, which the result takes
};

// The value [cell] of a block reduces to, when it is one rejoin* joins; else null.
const Cell* joined_value(const Cell* cell) {
  const Cell* v = cell;
  if (cell->is(kTypeWord)) {
    v = context_peek_slot(word_context(cell), word_index(cell));
    if (!v || !kJoinedTypes.has(v->type())) return nullptr;
  } else if (!kSelfJoinedTypes.has(cell->type())) {
    return nullptr;
  }
  if (v->is(kTypeChar) && char_get(v) > kMaxCodePoint) return nullptr;
  return v;
}

// Whether every value of [block] from [first] is one rejoin* joins, the
// first a text; adds up the room the others' forms take.
bool joinable(const Cell* block, int32_t first, int32_t total, JoinedRoom* room) {
  const Cell* cells = series_cells(block->node());
  const Cell* head = joined_value(&cells[first]);
  if (!head || !is_any_string(head->type())) return false;
  for (int32_t i = first + 1; i < total; i++) {
    const Cell* v = joined_value(&cells[i]);
    if (!v) return false;
    if (!is_any_string(v->type())) {
      room->most += kScalarFormRoom;
      room->expected += kScalarFormGuess;
      continue;
    }
    const int64_t length = string_length(v);
    room->most += length + 2;
    room->expected += length;
    if (length > 0) room->unit = std::max(room->unit, string_unit(v));
  }
  return room->most + string_length(head) <= kJoinRoom;
}

}  // namespace

// MAY ALLOCATE. The copy of the block's first value, a text, with the form of
// each other value appended; none for a block rejoin's code reduces itself.
KIV_ROUTINE(RejoinStar) {
  if (!data_routines_q()) return native_result(kNoneCell);
  const Cell* block = a.block;
  const int32_t total = series_total_cells(block);
  const int32_t first = series_clamp_head(block, total);
  JoinedRoom room;
  if (first >= total || !joinable(block, first, total, &room)) return native_result(kNoneCell);
  StackSave save;
  Cell* item = stack_push_value(*joined_value(&series_cells(block->node())[first]));
  item->clear_new_line();
  CopyArgs copy;
  copy.result = stack_push_value(kNoneCell);
  Cell* out = stack_push_value(*action_copy(item, copy));
  // Append widens the text to the unit of each text it takes: the room is
  // made, and the text widened, once.
  string_reserve(out->node(), uint64_t(room.expected), room.unit);
  for (int32_t i = first + 1; i < total; i++) {
    *item = *joined_value(&series_cells(block->node())[i]);
    item->clear_new_line();
    // Every text but a tag forms as it stands (string_form).
    if (is_any_string(item->type()) && !item->is(kTypeTag))
      string_append_units(out->node(), item, uint32_t(string_head_index(item)),
                          uint32_t(string_length(item)));
    else
      form_whole(item, out);
  }
  return native_result(*out);
}

}  // namespace kiv
