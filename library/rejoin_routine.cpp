// rejoin* (library/data_routines.h): rejoin's join (library/math.kiv) of
// values already reduced, when the first is a text. rejoin's own code copies
// that text and appends the block of the other values, and append forms each
// of them into the copy (form_whole); rejoin* does the same in one pass
// without the scratch text append forms the block into.
//
// It takes only values whose forming runs no Kiv code and raises no error:
// texts, scalars and words. For any other value (a block, an object, a
// binary, a code point past the last), a first value that is no text, an
// empty block, or a result too large to be sure of its room, it answers none
// and rejoin's code joins them, raising what it raises.
//
// Collector safety: the values are read through the block's node again after
// each allocation; each one is formed from a stack copy.
#include <algorithm>
#include <cstdint>

#include "datatypes/actions.h"
#include "datatypes/block.h"
#include "datatypes/char.h"
#include "datatypes/form.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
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

// The types whose form rejoin* writes: texts, and values formed in C++ alone.
constexpr Typeset kJoinedTypes =
    kTypesetAnyString | kTypesetAnyWord |
    Typeset(uint64_t(1) << kTypeChar | uint64_t(1) << kTypeInteger | uint64_t(1) << kTypeFloat |
            uint64_t(1) << kTypePercent | uint64_t(1) << kTypeMoney | uint64_t(1) << kTypeLogic |
            uint64_t(1) << kTypeNone | uint64_t(1) << kTypeIssue | uint64_t(1) << kTypePair |
            uint64_t(1) << kTypeTuple | uint64_t(1) << kTypeTime | uint64_t(1) << kTypeDate |
            uint64_t(1) << kTypePoint2D | uint64_t(1) << kTypePoint3D | uint64_t(1) << kTypeDatatype);

// What the forms of the values after the first take.
struct JoinedRoom {
  int64_t most = 0;      // units at most
  int64_t expected = 0;  // units to make room for at once
  uint32_t unit = 1;     // the widest unit of a text among them, which the result takes
};

// The room the forms of the values after [first] in [block] take; false when
// one of them is not of kJoinedTypes.
bool joined_room(const Cell* block, int32_t first, int32_t total, JoinedRoom* room) {
  const Cell* cells = series_cells(block->node());
  for (int32_t i = first + 1; i < total; i++) {
    const Cell& v = cells[i];
    const TypeId t = v.type();
    if (!kJoinedTypes.has(t)) return false;
    if (t == kTypeChar && char_get(&v) > kMaxCodePoint) return false;
    if (!is_any_string(t)) {
      room->most += kScalarFormRoom;
      room->expected += kScalarFormGuess;
      continue;
    }
    const int64_t length = string_length(&v);
    room->most += length + 2;
    room->expected += length;
    if (length > 0) room->unit = std::max(room->unit, string_unit(&v));
  }
  return true;
}

}  // namespace

// MAY ALLOCATE. The copy of the block's first value, a text, with the form of
// each other value appended; none for values rejoin's code joins itself.
KIV_ROUTINE(RejoinStar) {
  if (!g_data_routines) return native_result(kNoneCell);
  const Cell* block = a.block;
  const int32_t total = series_total_cells(block);
  const int32_t first = series_clamp_head(block, total);
  if (first >= total) return native_result(kNoneCell);
  const Cell& head = series_cells(block->node())[first];
  if (!is_any_string(head.type())) return native_result(kNoneCell);
  JoinedRoom room;
  if (!joined_room(block, first, total, &room) || room.most + string_length(&head) > kJoinRoom)
    return native_result(kNoneCell);
  StackSave save;
  Cell* text = stack_push_value(head);
  CopyArgs copy;
  copy.result = stack_push_value(kNoneCell);
  Cell* out = stack_push_value(*action_copy(text, copy));
  // Append widens the text to the unit of each text it takes: the room is
  // made, and the text widened, once.
  string_reserve(out->node(), uint64_t(room.expected), room.unit);
  Cell* item = stack_push();
  for (int32_t i = first + 1; i < total; i++) {
    *item = series_cells(block->node())[i];
    form_whole(item, out);
  }
  return native_result(*out);
}

}  // namespace kiv
