// The generic series actions of series!, through the action entry points on
// values of every unit size: text of 1, 2 and 4 bytes, a vector of 8-byte
// elements and blocks of 16-byte cells. block!, string!, binary!, vector!,
// hash! (and integer!'s compare, which hash! lookups need) are registered by
// the fixture as test rows that inherit from series! and are restored after.
#include "datatypes/series.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "datatypes/logic.h"
#include "datatypes/pair.h"
#include "datatypes/registry.h"
#include "datatypes/runtime_words.h"
#include "datatypes/vector.h"
#include "kiv_test.h"
#include "runtime/collector.h"
#include "runtime/hashtable.h"
#include "runtime/memory.h"
#include "runtime/random.h"

namespace kiv {
namespace {

using test::Act;
using test::at_head;
using test::call;
using test::call_action;
using test::catch_error;
using test::char_of;
using test::integer_of;
using test::kNoError;
using test::logic_of;

// The number an element stands for: an integer!'s value, a char!'s code point.
int64_t element_number(const Cell& c) { return c.is(kTypeChar) ? int64_t(char_get(&c)) : integer_get(&c); }

// Answers -1, 0 or 1 from the two 32-bit payloads, for example 3 against 7 gives -1, and
// kNotComparable as soon as the second value is not an integer!, whatever the first holds.
int integer_compare(Cell* a, const CompareArgs& args) {
  Cell* b = args.value2;
  if (!b->is(kTypeInteger)) return kNotComparable;
  int32_t x = integer_get(a), y = integer_get(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// A minimal block find for remove/key: the first cell equal in type and integer value.
Cell* block_find(Cell* series, const FindArgs& args) {
  // Only cells equal in both type and integer payload match, so a char! or another type with the
  // same payload is skipped.
  const Cell* value = args.value;
  int32_t total = series_total_length(series);
  Cell* cells = series_buffer(series->node())->head_cell();
  // A negative head starts the scan at unit 0. On a match the head moves to the matching index and
  // the same cell comes back; with no match the cell itself is overwritten with none.
  for (int32_t i = std::max(series->head(), 0); i < total; i++) {
    if (cells[i].type() == value->type() && integer_get(&cells[i]) == integer_get(value)) {
      series->set_head(i);
      return series;
    }
  }
  *series = kNoneCell;
  return series;
}

// One configuration of the unit-generic tests: a type and its unit.
struct Shape {
  TypeId type;
  // Bytes per unit: 1, 2 and 4 for text, 8 for a vector element and 16 for a whole cell.
  uint32_t unit;
};
// Every unit size the generic tests loop over, with string! standing for all three text widths.
const Shape kShapes[] = {
    {kTypeString, 1}, {kTypeString, 2}, {kTypeString, 4}, {kTypeVector, 8}, {kTypeBlock, 16},
};

class SeriesTest : public ::testing::Test {
 protected:
  test::RegistrySnapshot registry_;  // the rows below go back afterwards
  // Each row names its parent type, so hash! reaches series! through block!, and file!, binary!
  // and vector! reach it through string!.
  void SetUp() override {
    // Every generic slot set to kInherit, so each row takes the parent's handler for these
    // actions.
    const ActionSlots inherit_all{.random = kInherit,
                                  .reflect = kInherit,
                                  .at = kInherit,
                                  .back = kInherit,
                                  .clear = kInherit,
                                  .copy = kInherit,
                                  .head = kInherit,
                                  .head_q = kInherit,
                                  .index_q = kInherit,
                                  .length_q = kInherit,
                                  .move = kInherit,
                                  .next = kInherit,
                                  .pick = kInherit,
                                  .poke = kInherit,
                                  .remove = kInherit,
                                  .reverse = kInherit,
                                  .skip = kInherit,
                                  .tail = kInherit,
                                  .tail_q = kInherit,
                                  .take = kInherit,
                                  .modify = kInherit};
    // Only block! overrides find, with block_find; hash! inherits from block! and so gets the same
    // find.
    ActionSlots block = inherit_all;
    block.find = block_find;
    test::register_test_row(kTypeBlock, kTypeSeries, block);
    test::register_test_row(kTypeHash, kTypeBlock, inherit_all);
    test::register_test_row(kTypeString, kTypeSeries, inherit_all);
    test::register_test_row(kTypeFile, kTypeString, inherit_all);
    test::register_test_row(kTypeBinary, kTypeString, inherit_all);
    test::register_test_row(kTypeVector, kTypeString, inherit_all);
    // integer! gets only a compare handler and kTypeNil as its parent, enough for the hash!
    // lookups below.
    test::register_test_row(kTypeInteger, kTypeNil, {.compare = integer_compare});
  }
  // Pushes (and so roots) a new series of [type] holding [values]: code points
  // or raw numbers for units up to 8, integer! cells for 16.
  static Cell* push_series(TypeId type, uint32_t unit, const std::vector<int64_t>& values) {
    // Room for exactly values.size() units, so any later insert has to grow the buffer.
    Node node = series_alloc_units(uint32_t(values.size()), unit);
    // A vector is built with float! elements; every other type gets a plain series cell.
    Cell* c = stack_push_value(type == kTypeVector ? vector_cell(node, kTypeFloat) : series_cell(type, node));
    SeriesBuffer* b = series_buffer(node);
    uint8_t* p = b->head_ptr();
    for (int64_t v : values) {
      // A 16-byte unit holds a whole integer! cell; narrower units keep only the low bytes of the
      // number, so 300 in a 1-byte unit would be stored as 44.
      if (unit == 16) {
        Cell cell = integer_cell(int32_t(v));
        std::memcpy(p, &cell, 16);
      } else {
        std::memcpy(p, &v, unit);  // little-endian: the low bytes
      }
      p += unit;
    }
    // The tail is a byte offset from head, count times unit, here after all values are written.
    b->tail = b->head + uint32_t(values.size()) * unit;
    return c;
  }
  static Cell* push_shape(const Shape& s, const std::vector<int64_t>& values) {
    return push_series(s.type, s.unit, values);
  }
  static Cell* push_hash(const std::vector<int64_t>& values) {
    Cell* h = push_series(kTypeHash, 16, values);
    // The index is sized to the value count and built over the same node, so expect_indexed can
    // check it against the buffer's units.
    block_set_hash_index(h, hashtable_init(uint32_t(values.size()), h->node(), kHashBlock));
    return h;
  }

  // Every unit of the buffer, from its first unit to the tail.
  static std::vector<int64_t> units(const Cell* c) {
    // The walk runs from the buffer's first unit to its tail and ignores the cell's own head, so
    // results show the whole buffer after an action.
    SeriesBuffer* b = series_buffer(c->node());
    std::vector<int64_t> out;
    for (uint8_t* p = b->head_ptr(); p < b->tail_ptr(); p += b->unit()) {
      int64_t v = 0;
      // Narrow units are copied into a zeroed 64-bit value and so read as unsigned: a byte 0xFF
      // reads 255, never -1.
      if (b->unit() == 16)
        v = integer_get(reinterpret_cast<Cell*>(p));
      else
        std::memcpy(&v, p, b->unit());
      out.push_back(v);
    }
    return out;
  }

  // Every cell of a hash! is found through its index at its own position.
  static void expect_indexed(const Cell* h) {
    std::vector<int64_t> v = units(h);
    // The index must hold exactly one entry per unit, so an entry left behind by a removal fails
    // here.
    ASSERT_EQ(hashtable_size(block_hash_index(h)), v.size());
    for (size_t i = 0; i < v.size(); i++) {
      Cell key = integer_cell(int32_t(v[i]));
      // A search from position 0 finds the earliest copy of a duplicated key.
      int32_t first = hashtable_find(block_hash_index(h), &key, 0, 1, kCmpEqual, false, false);
      // With duplicates the first is at or before i; from i on, i itself.
      EXPECT_LE(first, int32_t(i));
      // A search starting at i must land on i itself, so each unit's own position is in the index.
      EXPECT_EQ(hashtable_find(block_hash_index(h), &key, int32_t(i), 1, kCmpEqual, false, false),
                int32_t(i));
    }
  }

 private:
  test::SavedRegistry saved_;
};

// ---------------------------------------------------------------- navigation

TEST_F(SeriesTest, NavigationStaysWithinBoundsForEveryUnit) {
  struct Case {
    ActionId action;
    int32_t head;
    int32_t arg;  // for at and skip
    int32_t expect;
  } cases[] = {
      {kActionAt, 0, 0, 0},         {kActionAt, 0, 1, 0},   {kActionAt, 0, 5, 3},
      {kActionAt, 0, -1, 0},        {kActionAt, 2, -1, 1},  {kActionAt, 1, 2, 2},
      {kActionAt, 10, 1, 3},        {kActionAt, -5, 2, 0},  {kActionAt, 1, INT32_MAX, 3},
      {kActionAt, 1, INT32_MIN, 0}, {kActionSkip, 1, 1, 2}, {kActionSkip, 1, -1, 0},
      {kActionSkip, 1, 0, 1},       {kActionSkip, 2, 9, 3}, {kActionSkip, 0, INT32_MIN, 0},
      {kActionNext, 0, 0, 1},       {kActionNext, 3, 0, 3}, {kActionNext, 7, 0, 7},
      {kActionBack, 1, 0, 0},       {kActionBack, 0, 0, 0}, {kActionBack, -2, 0, -2},
      {kActionHead, 2, 0, 0},       {kActionTail, 0, 0, 3}, {kActionTail, 9, 0, 3},
  };
  // Every case runs on [7 8 9], so the tail is at 3. Heads are 0-based and at's argument is
  // 1-based from the head: head 0 at 5 clamps to 3, head 2 at -1 gives 1, and head -5 at 2 gives
  // 0. next and back leave out-of-range heads alone, so head 7 stays 7 and -2 stays -2.
  for (const Shape& s : kShapes) {
    Cell* v = push_shape(s, {7, 8, 9});
    for (const Case& c : cases) {
      Cell start = at_head(v, c.head);
      // Only at and skip take a second argument; the others get the series alone.
      Cell r = c.action == kActionAt || c.action == kActionSkip
                   ? call_action(c.action, {start, integer_cell(c.arg)})
                   : call_action(c.action, {start});
      EXPECT_EQ(r.head(), c.expect) << "unit " << s.unit << " action " << int(c.action) << " head " << c.head
                                    << " arg " << c.arg;
      // Navigation keeps the series type for every shape.
      EXPECT_EQ(r.type(), s.type);
    }
    // A non-integer position, whether none or a char!, is refused with invalid-arg.
    EXPECT_EQ(catch_error([&] { call_action(kActionAt, {*v, kNoneCell}); }), kErrScriptInvalidArg);
    EXPECT_EQ(catch_error([&] { call_action(kActionSkip, {*v, char_cell(1)}); }), kErrScriptInvalidArg);
  }
}

TEST_F(SeriesTest, QueriesAndHostileHeads) {
  // head? is true only at head 0. index? is always head plus one, even for a negative or past-tail
  // head, and INT32_MIN gives INT32_MIN + 1 with no overflow. length? counts from the head clamped
  // into the buffer, so head -4 gives 3 and head 8 gives 0.
  for (const Shape& s : kShapes) {
    Cell* v = push_shape(s, {7, 8, 9});
    struct Case {
      int32_t head;
      bool head_q, tail_q;
      int32_t index, length;
    } cases[] = {
        {0, true, false, 1, 3}, {2, false, false, 3, 1},   {3, false, true, 4, 0},
        {8, false, true, 9, 0}, {-4, false, false, -3, 3}, {INT32_MIN, false, false, INT32_MIN + 1, 3},
    };
    for (const Case& c : cases) {
      Cell x = at_head(v, c.head);
      EXPECT_TRUE(logic_of(call_action(kActionHeadQ, {x})) == (c.head_q ? 1u : 0u)) << c.head;
      EXPECT_TRUE(logic_of(call_action(kActionTailQ, {x})) == (c.tail_q ? 1u : 0u)) << c.head;
      EXPECT_EQ(integer_of(call_action(kActionIndexQ, {x})), c.index) << c.head;
      EXPECT_EQ(integer_of(call_action(kActionLengthQ, {x})), c.length) << c.head;
    }
    // length? pulls a head past the tail back to the tail; index? reports the stored head.
    Cell past = at_head(v, 8);
    // Called with false, the past-tail head 8 is written back as the tail, 3.
    EXPECT_EQ(series_length_clamped(&past, false), 0);
    EXPECT_EQ(past.head(), 3);
    past.set_head(8);
    // Called with true, the same head 8 gives a length of 3 and is left at 8.
    EXPECT_EQ(series_length_clamped(&past, true), 3);
    EXPECT_EQ(past.head(), 8);
    // INT32_MAX plus one does not fit, so index? raises out-of-range instead of wrapping.
    EXPECT_EQ(catch_error([&] { call_action(kActionIndexQ, {at_head(v, INT32_MAX)}); }),
              kErrScriptOutOfRange);
  }
}

TEST_F(SeriesTest, AtTailReadsANegativeHeadAsTheFirstUnit) {
  Cell* v = push_shape({kTypeString, 1}, {1, 2, 3});
  v->set_head(2);
  EXPECT_FALSE(series_at_tail_q(v));
  v->set_head(3);
  EXPECT_TRUE(series_at_tail_q(v));
  // Any head at or past the tail counts as at tail, up to INT32_MAX.
  v->set_head(INT32_MAX);
  EXPECT_TRUE(series_at_tail_q(v));
  // A negative head reads as the first unit, so -1 is not at tail.
  v->set_head(-1);
  EXPECT_FALSE(series_at_tail_q(v));
  // The total length counts the whole buffer whatever the head is.
  EXPECT_EQ(series_total_length(v), 3);
}

// ---------------------------------------------------------------- pick and poke

TEST_F(SeriesTest, PickGivesTheElementOrNone) {
  struct Case {
    int32_t head, index;
    int64_t expect;  // -1: none
  } cases[] = {
      {0, 0, -1},
      {0, -1, -1},
      {0, 1, 10},
      {0, 3, 30},
      {0, 4, -1},
      {1, -1, 10},
      {2, -2, 10},
      {2, -3, -1},
      {1, 2, 30},
      {5, -3, 30},
      {-2, 3, 10},
      {-2, 2, -1},
      {1, INT32_MAX, -1},
      {2, INT32_MIN, -1},
      {INT32_MAX, INT32_MAX, -1},
      {INT32_MIN, INT32_MIN, -1},
  };
  // Picks on [10 20 30] are 1-based from the head, 0 always gives none, and negatives count back
  // from the head: head 2 index -2 gives 10. Nothing clamps the head first: head 5 index -3
  // reaches unit 2 (30), and head -2 index 3 reaches unit 0 (10). Extreme heads and indexes give
  // none without overflow.
  for (const Shape& s : kShapes) {
    if (s.type == kTypeVector) continue;  // its units are raw doubles: below
    Cell* v = push_shape(s, {10, 20, 30});
    for (const Case& c : cases) {
      Cell r = call_action(kActionPick, {at_head(v, c.head), integer_cell(c.index)});
      if (c.expect < 0) {
        EXPECT_TRUE(r.is(kTypeNone)) << "unit " << s.unit << " head " << c.head << " index " << c.index;
        continue;
      }
      // Blocks give their integer! cells back; text of every width gives char!.
      EXPECT_TRUE(r.is(s.unit == 16 ? kTypeInteger : kTypeChar)) << s.unit;
      EXPECT_EQ(element_number(r), c.expect)
          << "unit " << s.unit << " head " << c.head << " index " << c.index;
    }
  }
  // binary! gives integers; logic indexes pick the first and second.
  Cell* bin = push_series(kTypeBinary, 1, {0xFF, 2});
  // binary! picks give integer! values; the stored byte 0xFF reads 255.
  Cell r = call_action(kActionPick, {*bin, integer_cell(1)});
  EXPECT_TRUE(r.is(kTypeInteger));
  EXPECT_EQ(integer_get(&r), 255);
  // A logic index picks the first unit for true and the second for false, here the byte 2.
  EXPECT_EQ(integer_of(call_action(kActionPick, {*bin, kFalseCell})), 2);
  // A vector of float! elements gives float! values.
  Cell* vec = push_shape({kTypeVector, 8}, {std::bit_cast<int64_t>(2.5)});
  // The unit holds the raw bits of 2.5, put there with std::bit_cast, and pick gives them back as
  // float!.
  r = call_action(kActionPick, {*vec, integer_cell(1)});
  EXPECT_TRUE(r.is(kTypeFloat));
  EXPECT_EQ(float_get(&r), 2.5);
}

TEST_F(SeriesTest, PokeChecksBeforeWriting) {
  Cell ch = char_cell('z');
  for (const Shape& s : kShapes) {
    if (s.type == kTypeVector) continue;
    Cell* v = push_shape(s, {10, 20, 30});
    Cell value = s.unit == 16 ? integer_cell(99) : ch;
    // From head 0, index 0, 4 past the length, -1 before the head and both extremes are all out of
    // range, and the error's first argument is the index as given.
    for (int32_t index : {0, 4, -1, INT32_MAX, INT32_MIN}) {
      EXPECT_EQ(catch_error([&] {
                  call_action(kActionPoke, {*v, integer_cell(index), value});
                }),
                kErrScriptOutOfRange)
          << index;
      EXPECT_EQ(integer_get(&last_raised_error().args[0]), index);
    }
    // From head 1, index -1 writes unit 0; poke returns the value it wrote and leaves the other
    // units alone.
    Cell r = call_action(kActionPoke, {at_head(v, 1), integer_cell(-1), value});
    EXPECT_EQ(element_number(r), element_number(value));
    EXPECT_EQ(units(v), (std::vector<int64_t>{element_number(value), 20, 30})) << s.unit;
  }
  Cell* text = push_shape({kTypeString, 1}, {'a', 'b', 'c'});
  // Text takes only char! values, and a code point past U+10FFFF is refused too; neither refusal
  // writes anything.
  EXPECT_EQ(catch_error([&] {
              call_action(kActionPoke, {*text, integer_cell(1), integer_cell(65)});
            }),
            kErrScriptInvalidArg);
  EXPECT_EQ(catch_error([&] {
              call_action(kActionPoke, {*text, integer_cell(1), char_cell(0x110000)});
            }),
            kErrScriptInvalidArg);
  EXPECT_EQ(units(text), (std::vector<int64_t>{'a', 'b', 'c'}));
}

TEST_F(SeriesTest, PokeWidensText) {
  Cell* text = push_shape({kTypeString, 1}, {'a', 'b', 'c'});
  // A second cell on the same buffer, at head 2, to show that widening updates the shared buffer.
  Cell* other = stack_push_value(at_head(text, 2));  // another value on the same buffer
  call_action(kActionPoke, {*text, integer_cell(2), char_cell(0xE9)});
  EXPECT_EQ(series_buffer(text->node())->unit(), 1u);  // U+00E9 fits one byte
  // U+20AC needs two bytes, so the whole buffer moves to 2-byte units and keeps its earlier
  // characters.
  call_action(kActionPoke, {*text, integer_cell(2), char_cell(0x20AC)});
  EXPECT_EQ(series_buffer(text->node())->unit(), 2u);
  EXPECT_EQ(units(text), (std::vector<int64_t>{'a', 0x20AC, 'c'}));
  // U+1F600 needs four bytes, so the buffer widens again, from 2 to 4.
  call_action(kActionPoke, {*text, integer_cell(3), char_cell(0x1F600)});
  EXPECT_EQ(series_buffer(text->node())->unit(), 4u);
  EXPECT_EQ(units(text), (std::vector<int64_t>{'a', 0x20AC, 0x1F600}));
  // Picking 1 from head 2 reads the third unit, and the widened character shows through the other
  // cell too.
  EXPECT_EQ(char_of(call_action(kActionPick, {*other, integer_cell(1)})), 0x1F600u);
}

TEST_F(SeriesTest, PokeBytesAndVectors) {
  Cell* bin = push_series(kTypeBinary, 1, {0, 0, 0});
  call_action(kActionPoke, {*bin, integer_cell(1), integer_cell(255)});
  // Integers from -128 to 255 are accepted: -1 is stored as 255, and a char! is stored as its
  // code.
  call_action(kActionPoke, {*bin, integer_cell(2), integer_cell(-1)});
  call_action(kActionPoke, {*bin, integer_cell(3), char_cell('A')});
  EXPECT_EQ(units(bin), (std::vector<int64_t>{255, 255, 'A'}));
  // 256 and -129 fall outside that range, a char! above 0xFF does not fit a byte, and none is not
  // a byte at all; each is refused and leaves the buffer unchanged.
  for (Cell bad : {integer_cell(256), integer_cell(-129), char_cell(0x100), kNoneCell})
    EXPECT_EQ(catch_error([&] {
                call_action(kActionPoke, {*bin, integer_cell(1), bad});
              }),
              kErrScriptInvalidArg);
  EXPECT_EQ(units(bin), (std::vector<int64_t>{255, 255, 'A'}));
  // A vector takes values of its element type only.
  Cell* vec = push_shape({kTypeVector, 8}, {0});
  // The stored bits are exactly those of 2.5; an integer! is refused even though it could be
  // converted.
  call_action(kActionPoke, {*vec, integer_cell(1), float_cell(2.5)});
  EXPECT_EQ(units(vec), (std::vector<int64_t>{std::bit_cast<int64_t>(2.5)}));
  EXPECT_EQ(catch_error([&] {
              call_action(kActionPoke, {*vec, integer_cell(1), integer_cell(2)});
            }),
            kErrScriptInvalidArg);
  EXPECT_EQ(units(vec), (std::vector<int64_t>{std::bit_cast<int64_t>(2.5)}));
}

// ---------------------------------------------------------------- clear, remove, reverse

TEST_F(SeriesTest, ClearCutsAtTheHead) {
  for (const Shape& s : kShapes) {
    struct Case {
      int32_t head;
      std::vector<int64_t> expect;
    } cases[] = {{1, {1}}, {0, {}}, {3, {1, 2, 3}}, {9, {1, 2, 3}}, {-3, {}}};
    // clear cuts the buffer at the head and returns the same head: head 1 of [1 2 3] leaves [1], a
    // head at or past the tail cuts nothing, and a negative head clears everything.
    for (const Case& c : cases) {
      Cell* v = push_shape(s, {1, 2, 3});
      Cell r = call_action(kActionClear, {at_head(v, c.head)});
      EXPECT_EQ(r.head(), c.head);
      EXPECT_EQ(units(v), c.expect) << "unit " << s.unit << " head " << c.head;
    }
  }
}

TEST_F(SeriesTest, RemoveCountsAndPositions) {
  struct Case {
    int32_t head;
    int32_t part;  // INT32_MIN: no /part
    std::vector<int64_t> expect;
  } cases[] = {
      {0, INT32_MIN, {2, 3, 4, 5}},
      {2, INT32_MIN, {1, 2, 4, 5}},
      {2, 2, {1, 2, 5}},
      {3, 99, {1, 2, 3}},
      {1, 0, {1, 2, 3, 4, 5}},
      {1, -2, {1, 2, 3, 4, 5}},
      {5, INT32_MIN, {1, 2, 3, 4, 5}},
      {50, 3, {1, 2, 3, 4, 5}},
      {-7, 2, {3, 4, 5}},
      {1, INT32_MAX, {1}},
  };
  for (const Shape& s : kShapes) {
    for (const Case& c : cases) {
      Cell* v = push_shape(s, {1, 2, 3, 4, 5});
      // Without /part one unit goes. A count runs from the head and clamps at the tail, as 99 and
      // INT32_MAX do; zero, a negative count, or a head at or past the tail removes nothing. Head
      // -7 with /part 2 counts from unit 0.
      Act remove(kActionRemove, {at_head(v, c.head)});
      if (c.part != INT32_MIN) remove.ref("part", integer_cell(c.part));
      Cell r = remove.value();
      // remove returns the head it was given, even when that head lies outside the buffer.
      EXPECT_EQ(r.head(), c.head);
      EXPECT_EQ(units(v), c.expect) << "unit " << s.unit << " head " << c.head << " part " << c.part;
    }
    // A position in the same series ends the removal; one elsewhere is refused.
    Cell* v = push_shape(s, {1, 2, 3, 4, 5});
    // A position in the same buffer ends the removal before that position: from 1 up to 3 removes
    // units 1 and 2.
    Act(kActionRemove, {at_head(v, 1)}).ref("part", at_head(v, 3)).value();
    EXPECT_EQ(units(v), (std::vector<int64_t>{1, 4, 5}));
    Cell* w = push_shape(s, {1, 2});
    // A position in another buffer, or none, is refused with invalid-refine-arg, and the series
    // stays [1 4 5].
    EXPECT_EQ(Act(kActionRemove, {*v}).ref("part", *w).error(), kErrScriptInvalidRefineArg);
    EXPECT_EQ(Act(kActionRemove, {*v}).ref("part", kNoneCell).error(), kErrScriptInvalidRefineArg);
    EXPECT_EQ(units(v), (std::vector<int64_t>{1, 4, 5}));
  }
}

TEST_F(SeriesTest, RemoveKeyTakesTheKeyAndItsValue) {
  Cell* v = push_series(kTypeBlock, 16, {1, 10, 2, 20, 3, 30});
  // The key is found through block_find, then the key and the value after it are removed: 2 and 20
  // go.
  Cell r = Act(kActionRemove, {*v}).ref("key", integer_cell(2)).value();
  EXPECT_EQ(units(v), (std::vector<int64_t>{1, 10, 3, 30}));
  EXPECT_EQ(r.head(), 2);  // where the key was
  // A missing key answers none and removes nothing.
  EXPECT_TRUE(Act(kActionRemove, {*v}).ref("key", integer_cell(7)).value().is(kTypeNone));
  EXPECT_EQ(units(v).size(), 4u);
}

TEST_F(SeriesTest, ReverseRecords) {
  struct Case {
    int32_t head;
    int32_t part, skip;  // 0: absent
    std::vector<int64_t> expect;
    ErrorId error;
  } cases[] = {
      {0, 0, 0, {6, 5, 4, 3, 2, 1}, kNoError},
      {2, 0, 0, {1, 2, 6, 5, 4, 3}, kNoError},
      {1, 3, 0, {1, 4, 3, 2, 5, 6}, kNoError},
      {0, 0, 2, {5, 6, 3, 4, 1, 2}, kNoError},
      {0, 0, 3, {4, 5, 6, 1, 2, 3}, kNoError},
      {0, 0, 6, {1, 2, 3, 4, 5, 6}, kNoError},
      {0, 99, 0, {6, 5, 4, 3, 2, 1}, kNoError},
      {6, 0, 0, {1, 2, 3, 4, 5, 6}, kNoError},
      {0, -1, 0, {1, 2, 3, 4, 5, 6}, kNoError},
      {-3, 2, 0, {2, 1, 3, 4, 5, 6}, kNoError},
      {0, 0, 4, {1, 2, 3, 4, 5, 6}, kErrScriptInvalidRefineArg},
      {0, 0, 8, {1, 2, 3, 4, 5, 6}, kErrScriptInvalidRefineArg},
      {0, 0, -1, {1, 2, 3, 4, 5, 6}, kErrScriptOutOfRange},
      {0, 0, INT32_MIN, {1, 2, 3, 4, 5, 6}, kErrScriptOutOfRange},
  };
  // /part 3 from head 1 reverses [2 3 4]. /skip k reverses whole records of k units, so skip 2
  // gives [5 6 3 4 1 2] and skip 6 is one record with no change. A skip that does not divide the
  // six units, like 4 or 8, raises invalid-refine-arg, and a negative one raises out-of-range,
  // both before anything is written. A negative part reverses nothing.
  for (const Shape& s : kShapes) {
    for (const Case& c : cases) {
      Cell* v = push_shape(s, {1, 2, 3, 4, 5, 6});
      ErrorId e = catch_error([&] {
        Act reverse(kActionReverse, {at_head(v, c.head)});
        // A zero field means the refinement is left off, so neither part 0 nor skip 0 is ever
        // passed.
        if (c.part) reverse.ref("part", integer_cell(c.part));
        if (c.skip) reverse.ref("skip", integer_cell(c.skip));
        reverse.value();
      });
      // catch_error answers kNoError when the action returns normally.
      EXPECT_EQ(e, c.error) << "unit " << s.unit << " part " << c.part << " skip " << c.skip;
      EXPECT_EQ(units(v), c.expect) << "unit " << s.unit << " part " << c.part << " skip " << c.skip;
    }
  }
  Cell* v = push_shape({kTypeString, 1}, {1, 2});
  // A skip that is not an integer!, here none, is refused.
  EXPECT_EQ(Act(kActionReverse, {*v}).ref("skip", kNoneCell).error(), kErrScriptInvalidRefineArg);
}

// ---------------------------------------------------------------- take and copy

TEST_F(SeriesTest, TakeFromHeadOrTail) {
  struct Case {
    int32_t head;
    int32_t part;  // INT32_MIN: absent
    bool last;
    std::vector<int64_t> taken, rest;  // taken {-1}: none
  } cases[] = {
      {0, INT32_MIN, false, {1}, {2, 3, 4, 5}},
      {0, INT32_MIN, true, {5}, {1, 2, 3, 4}},
      {1, 2, false, {2, 3}, {1, 4, 5}},
      {1, 2, true, {4, 5}, {1, 2, 3}},
      {2, 99, false, {3, 4, 5}, {1, 2}},
      {3, 99, true, {4, 5}, {1, 2, 3}},
      {3, -2, false, {2, 3}, {1, 4, 5}},
      {1, -5, false, {1}, {2, 3, 4, 5}},
      {0, -1, false, {}, {1, 2, 3, 4, 5}},
      {2, 0, false, {}, {1, 2, 3, 4, 5}},
      {2, -1, true, {}, {1, 2, 3, 4, 5}},
      {5, INT32_MIN, false, {-1}, {1, 2, 3, 4, 5}},
      {9, 2, true, {-1}, {1, 2, 3, 4, 5}},
      {-4, 2, false, {1, 2}, {3, 4, 5}},
      {2, INT32_MIN + 1, false, {1, 2}, {3, 4, 5}},
      {1, INT32_MAX, true, {2, 3, 4, 5}, {1}},
  };
  for (const Shape& s : kShapes) {
    for (const Case& c : cases) {
      Cell* v = push_shape(s, {1, 2, 3, 4, 5});
      Act take(kActionTake, {at_head(v, c.head)});
      if (c.part != INT32_MIN) take.ref("part", integer_cell(c.part));
      if (c.last) take.ref("last");
      Cell* r = take.run();
      std::string where = "unit " + std::to_string(s.unit) + " head " + std::to_string(c.head) + " part " +
                          std::to_string(c.part) + (c.last ? " last" : "");
      // Taking at or past the tail gives none, while a part of 0, or of -1 with /last, gives an
      // empty series of the same type. A negative part takes back from the head: head 3 part -2
      // gives [2 3], and head 1 part -5 clamps to unit 0 and gives [1]. With /last, units come
      // from the tail but never from before the head: head 3 part 99 gives [4 5].
      if (c.taken == std::vector<int64_t>{-1}) {
        EXPECT_TRUE(r->is(kTypeNone)) << where;
      } else {
        // The taken units form a new series of the same type and unit, with head 0; a vector keeps
        // its float! element type.
        EXPECT_EQ(r->type(), s.type) << where;
        EXPECT_EQ(r->head(), 0);
        EXPECT_EQ(series_buffer(r->node())->unit(), s.unit);
        EXPECT_EQ(units(r), c.taken) << where;
        if (s.type == kTypeVector) {
          EXPECT_EQ(vector_element_type(r), kTypeFloat);
        }
      }
      // The rest is the source buffer after the units were taken out.
      EXPECT_EQ(units(v), c.rest) << where;
    }
    // /part with a position: up to it, or with /last from it to the tail.
    Cell* v = push_shape(s, {1, 2, 3, 4, 5});
    // Up to the position, without it: from 1 to 3 takes [2 3], leaving [1 4 5].
    EXPECT_EQ(units(Act(kActionTake, {at_head(v, 1)}).ref("part", at_head(v, 3)).run()),
              (std::vector<int64_t>{2, 3}));
    // With /last, the position marks where the taken tail begins: from unit 1 of [1 4 5] it takes
    // [4 5], leaving [1].
    EXPECT_EQ(units(Act(kActionTake, {*v}).ref("part", at_head(v, 1)).ref("last").run()),
              (std::vector<int64_t>{4, 5}));
    EXPECT_EQ(units(v), (std::vector<int64_t>{1}));
    // A logic value is not an accepted /part for take.
    EXPECT_EQ(Act(kActionTake, {*v}).ref("part", kTrueCell).error(), kErrScriptInvalidRefineArg);
  }
}

TEST_F(SeriesTest, CopyRanges) {
  struct Case {
    int32_t head;
    Cell part;  // none: absent
    std::vector<int64_t> expect;
  } cases[] = {
      {0, kNoneCell, {1, 2, 3, 4, 5}},
      {2, kNoneCell, {3, 4, 5}},
      {7, kNoneCell, {}},
      {-3, kNoneCell, {1, 2, 3, 4, 5}},
      {1, integer_cell(2), {2, 3}},
      {1, integer_cell(99), {2, 3, 4, 5}},
      {3, integer_cell(-2), {2, 3}},
      {1, integer_cell(-9), {1}},
      {0, pair_cell(2, 4), {2, 3}},
      {1, pair_cell(-1, 1), {1, 2}},
      {0, pair_cell(4, 2), {}},
      {0, pair_cell(INT32_MIN, INT32_MAX), {1, 2, 3, 4, 5}},
      {4, integer_cell(INT32_MIN), {1, 2, 3, 4}},
  };
  for (const Shape& s : kShapes) {
    Cell* v = push_shape(s, {1, 2, 3, 4, 5});
    for (const Case& c : cases) {
      // Each copy is a fresh series on its own node with head 0. Like take, a negative part copies
      // back from the head: head 3 part -2 gives [2 3]. A head past the tail copies nothing, and a
      // negative head copies from unit 0. A pair! is a range: 2x4 from head 0 gives [2 3], a
      // reversed pair gives nothing, and the extreme pair copies everything.
      Cell x = at_head(v, c.head);
      Act copy(kActionCopy, {x});
      if (!c.part.is(kTypeNone)) copy.ref("part", c.part);
      Cell* r = copy.run();
      EXPECT_EQ(r->type(), s.type);
      EXPECT_EQ(r->head(), 0);
      EXPECT_NE(r->node(), v->node());
      EXPECT_EQ(units(r), c.expect) << "unit " << s.unit << " head " << c.head << " part type "
                                    << int(c.part.type());
    }
    // The part ends before the position, as with take: from 1 to 3 gives [2 3].
    EXPECT_EQ(units(Act(kActionCopy, {at_head(v, 1)}).ref("part", at_head(v, 3)).run()),
              (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(Act(kActionCopy, {*v}).ref("part", kTrueCell).error(), kErrScriptInvalidRefineArg);
    // None of the copies, nor the refused one, changed the source.
    EXPECT_EQ(units(v), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  }
}

TEST_F(SeriesTest, CopyKeepsTypeFlagsButNeverOwnership) {
  Cell* v = push_shape({kTypeVector, 8}, {1, 2});
  v->header |= kFlagNewLine;
  // The source's node is marked owned so the test can check that the copy drops the mark.
  series_set_flags(v->node(), kSeriesOwned);
  Cell* r = call(kActionCopy, {*v});
  // The new-line header bit, the element type and the unit carry over to the copy.
  EXPECT_TRUE(r->new_line());
  EXPECT_EQ(vector_element_type(r), kTypeFloat);
  EXPECT_EQ(series_buffer(r->node())->flags & kSeriesOwned, 0u);
  EXPECT_EQ(series_buffer(r->node())->unit(), 8u);
  // Takes the owned mark off the source again once the check is done.
  series_buffer(v->node())->flags &= ~kSeriesOwned;
  // A string's conversion buffer is its own: the copy starts without one.
  Cell* text = push_shape({kTypeString, 2}, {'a'});
  // The text is given a conversion node, here its own node, and the copy must come back with 0.
  string_set_conversion_node(text, text->node());
  EXPECT_EQ(string_conversion_node(call(kActionCopy, {*text})), 0u);
}

// ---------------------------------------------------------------- move

TEST_F(SeriesTest, MoveWithinOneBuffer) {
  // from, to and part are heads on [1 2 3 4 5], and move returns a cell at head to. Moving back
  // inserts at to: from 3 to 0 with part 2 gives [4 5 1 2 3]. Moving forward, the table puts the
  // last moved unit at index to: from 0 to 2 with part 2 gives [3 1 2 4 5]. A target inside the
  // moved range, a source at the tail, or part 0 changes nothing, and part 99 clamps to the three
  // units left.
  struct Case {
    int32_t from, to, part;
    std::vector<int64_t> expect;
  } cases[] = {
      {0, 2, 1, {2, 3, 1, 4, 5}},  {0, 1, 1, {2, 1, 3, 4, 5}}, {0, 5, 1, {2, 3, 4, 5, 1}},
      {0, 9, 2, {3, 4, 5, 1, 2}},  {0, 4, 2, {3, 4, 5, 1, 2}}, {0, 2, 2, {3, 1, 2, 4, 5}},
      {3, 0, 2, {4, 5, 1, 2, 3}},  {4, 1, 1, {1, 5, 2, 3, 4}}, {3, -2, 1, {4, 1, 2, 3, 5}},
      {1, 1, 1, {1, 2, 3, 4, 5}},  {1, 2, 2, {1, 2, 3, 4, 5}}, {5, 0, 1, {1, 2, 3, 4, 5}},
      {2, 0, 99, {3, 4, 5, 1, 2}}, {2, 0, 0, {1, 2, 3, 4, 5}},
  };
  for (const Shape& s : kShapes) {
    for (const Case& c : cases) {
      Cell* v = push_shape(s, {1, 2, 3, 4, 5});
      // The target is another cell on the same buffer as the source.
      Cell target = at_head(v, c.to);
      Cell r = Act(kActionMove, {at_head(v, c.from), target}).ref("part", integer_cell(c.part)).value();
      EXPECT_EQ(r.head(), c.to);
      EXPECT_EQ(units(v), c.expect) << "unit " << s.unit << " from " << c.from << " to " << c.to << " part "
                                    << c.part;
    }
  }
}

TEST_F(SeriesTest, MoveBetweenBuffers) {
  for (const Shape& s : kShapes) {
    Cell* a = push_shape(s, {1, 2, 3, 4});
    Cell* b = push_shape(s, {7, 8});
    // Two units from head 1 of [1 2 3 4] are inserted at head 1 of [7 8], leaving a as [1 4].
    Act(kActionMove, {at_head(a, 1), at_head(b, 1)}).ref("part", integer_cell(2)).value();
    EXPECT_EQ(units(a), (std::vector<int64_t>{1, 4})) << s.unit;
    EXPECT_EQ(units(b), (std::vector<int64_t>{7, 2, 3, 8})) << s.unit;
    // To the tail, all that is left.
    Act(kActionMove, {*a, at_head(b, 99)}).ref("part", integer_cell(99)).value();
    // Target head 99 clamps to b's tail, and part 99 takes all that is left of a.
    EXPECT_EQ(units(a), (std::vector<int64_t>{}));
    EXPECT_EQ(units(b), (std::vector<int64_t>{7, 2, 3, 8, 1, 4}));
    // a is now empty, so there is nothing to move and b keeps its six units.
    call_action(kActionMove, {*a, *b});  // from the tail: nothing
    EXPECT_EQ(units(b).size(), 6u);
    // Growth: the target's buffer moves; everything arrives.
    std::vector<int64_t> many(300);
    // The values stay within 1 to 250, so every unit size can hold them; 300 of them overflow the
    // two-unit capacity that a was allocated with.
    for (int i = 0; i < 300; i++) many[size_t(i)] = i % 250 + 1;
    Cell* big = push_shape(s, many);
    Act(kActionMove, {*big, *a}).ref("part", integer_cell(300)).value();
    EXPECT_EQ(units(a), many);
  }
}

TEST_F(SeriesTest, MoveTextWidensAndRefusesOtherKinds) {
  Cell* wide = push_shape({kTypeString, 4}, {'a', 0x1F600});
  Cell* narrow = push_shape({kTypeFile, 1}, {'x', 'y'});
  // Two 4-byte units moved into the 1-byte file! widen it to 4 bytes, and its earlier units keep
  // their values.
  Act(kActionMove, {*wide, at_head(narrow, 1)}).ref("part", integer_cell(2)).value();
  EXPECT_EQ(series_buffer(narrow->node())->unit(), 4u);
  EXPECT_EQ(units(narrow), (std::vector<int64_t>{'x', 'a', 0x1F600, 'y'}));
  // 4 bytes into an empty 4-byte string.
  Act(kActionMove, {*narrow, *wide}).ref("part", integer_cell(2)).value();
  // Moving back, wide (now empty) takes 'x' and 'a' at the same 4-byte unit.
  EXPECT_EQ(units(wide), (std::vector<int64_t>{'x', 'a'}));
  Cell* latin = push_shape({kTypeString, 1}, {'q'});
  // The 1-byte 'q' goes in at narrow's head without narrowing narrow's 4-byte buffer.
  call_action(kActionMove, {*latin, *narrow});  // narrower units widen as they arrive
  EXPECT_EQ(units(narrow), (std::vector<int64_t>{'q', 0x1F600, 'y'}));

  Cell* bin = push_series(kTypeBinary, 1, {0xC3});
  Cell* text1 = push_shape({kTypeString, 1}, {});
  // A byte moved from binary! into 1-byte text arrives as the code 0xC3 and leaves the binary
  // empty.
  call_action(kActionMove, {*bin, *text1});
  EXPECT_EQ(units(text1), (std::vector<int64_t>{0xC3}));
  EXPECT_EQ(units(bin), (std::vector<int64_t>{}));
  // A fresh binary for the refusal cases below, since the first one is now empty.
  bin = push_series(kTypeBinary, 1, {1, 2});

  Cell* block = push_shape({kTypeBlock, 16}, {1, 2});
  Cell* vec4 = push_series(kTypeVector, 8, {1});
  // vec4 has the same 8-byte units as vec8 but a different element type, so its refusal comes from
  // the element type, not the unit size.
  vector_set_element_type(vec4, kTypePercent);  // same size, another element type
  Cell* vec8 = push_shape({kTypeVector, 8}, {2});
  struct Case {
    Cell *from, *to;
    ErrorId error;
  } cases[] = {
      {block, narrow, kErrScriptMoveBad}, {narrow, block, kErrScriptMoveBad},
      {bin, wide, kErrScriptMoveBad},     {wide, bin, kErrScriptMoveBad},
      {vec4, vec8, kErrScriptMoveBad},    {vec8, narrow, kErrScriptMoveBad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(type_name(c.from->type())) + " to " + type_name(c.to->type()));
    // Each refused move must leave both buffers as they were, which the units taken here are
    // compared against.
    std::vector<int64_t> before_from = units(c.from), before_to = units(c.to);
    EXPECT_EQ(catch_error([&] { call_action(kActionMove, {*c.from, *c.to}); }), c.error);
    EXPECT_EQ(units(c.from), before_from);
    EXPECT_EQ(units(c.to), before_to);
  }
  // A target that is not a series gives expect-arg; none as /part gives invalid-refine-arg.
  EXPECT_EQ(catch_error([&] { call_action(kActionMove, {*block, integer_cell(1)}); }), kErrScriptExpectArg);
  EXPECT_EQ(Act(kActionMove, {*block, *block}).ref("part", kNoneCell).error(), kErrScriptInvalidRefineArg);
}

// ---------------------------------------------------------------- random

TEST_F(SeriesTest, RandomShufflesPicksAndSeeds) {
  // A shuffle from head 10 of 1..40 keeps the first ten units where they are and moves only the
  // rest. The sorted check shows no unit lost or doubled, and the inequality expects a different
  // order.
  for (const Shape& s : kShapes) {
    std::vector<int64_t> values;
    for (int i = 1; i <= 40; i++) values.push_back(i);
    Cell* v = push_shape(s, values);
    call_action(kActionRandom, {at_head(v, 10)});
    std::vector<int64_t> after = units(v);
    EXPECT_TRUE(std::equal(values.begin(), values.begin() + 10, after.begin()))
        << "units before the head stay";
    EXPECT_NE(after, values) << s.unit;
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, values);
    if (s.type == kTypeVector) continue;
    // /only at head 39 picks the last unit; at the tail it gives none. Vectors skip this part.
    Cell one = Act(kActionRandom, {at_head(v, 39)}).ref("only").value();
    EXPECT_EQ(element_number(one), units(v)[39]);
    EXPECT_TRUE(Act(kActionRandom, {at_head(v, 40)}).ref("only").value().is(kTypeNone));
  }
  // The same bytes seed the same sequence.
  Cell* seed = push_shape({kTypeString, 1}, {'k', 'i', 'v'});
  // /seed on text returns unset; seeding twice from the same bytes must give the same next
  // random_integer.
  EXPECT_TRUE(Act(kActionRandom, {*seed}).ref("seed").value().is(kTypeUnset));
  int32_t first = random_integer(false, 1000000);
  Act(kActionRandom, {*seed}).ref("seed").value();
  EXPECT_EQ(random_integer(false, 1000000), first);
}

// ---------------------------------------------------------------- hash! index upkeep

TEST_F(SeriesTest, HashIndexFollowsEveryWriter) {
  // Each writer runs on a fresh hash! of [5 1 5 2 3 4], which holds the key 5 twice, and the index
  // is then checked against every position.
  struct Step {
    const char* name;
    std::function<void(Cell*)> run;
  } steps[] = {
      {"poke",
       [](Cell* h) {
         call_action(kActionPoke, {*h, integer_cell(2), integer_cell(7)});
       }},
      {"remove", [](Cell* h) { Act(kActionRemove, {at_head(h, 1)}).ref("part", integer_cell(2)).value(); }},
      {"take", [](Cell* h) { Act(kActionTake, {at_head(h, 1)}).ref("part", integer_cell(2)).value(); }},
      {"take/last", [](Cell* h) { Act(kActionTake, {*h}).ref("last").value(); }},
      {"reverse", [](Cell* h) { call_action(kActionReverse, {at_head(h, 1)}); }},
      {"reverse/skip", [](Cell* h) { Act(kActionReverse, {*h}).ref("skip", integer_cell(3)).value(); }},
      {"clear", [](Cell* h) { call_action(kActionClear, {at_head(h, 4)}); }},
      {"move within",
       [](Cell* h) {
         Act(kActionMove, {*h, at_head(h, 3)}).ref("part", integer_cell(2)).value();
       }},
      {"move back",
       [](Cell* h) {
         call_action(kActionMove, {at_head(h, 4), at_head(h, 1)});
       }},
      {"random", [](Cell* h) { call_action(kActionRandom, {*h}); }},
  };
  for (const Step& step : steps) {
    Cell* h = push_hash({5, 1, 5, 2, 3, 4});
    step.run(h);
    SCOPED_TRACE(step.name);
    expect_indexed(h);
  }
  // Moves between two hash!es re-index both sides; a taken part gets an index of its own.
  Cell* a = push_hash({1, 2, 3, 4});
  Cell* b = push_hash({9, 8});
  // Two units move from a into b, so both buffers have to be re-indexed.
  Act(kActionMove, {at_head(a, 1), at_head(b, 1)}).ref("part", integer_cell(2)).value();
  expect_indexed(a);
  expect_indexed(b);
  // Taking three from b gives a hash! with its own non-zero index, which is checked next to what
  // is left of b.
  Cell* taken = Act(kActionTake, {*b}).ref("part", integer_cell(3)).run();
  ASSERT_TRUE(taken->is(kTypeHash));
  ASSERT_NE(block_hash_index(taken), 0u);
  expect_indexed(taken);
  expect_indexed(b);
}

// ---------------------------------------------------------------- reflect and modify

TEST_F(SeriesTest, ReflectAndModifyOtherFields) {
  Cell* v = push_shape({kTypeBlock, 16}, {1});
  // A word whose symbol is 12345, which no field handles.
  Cell field = word_cell(kTypeWord, 0, 12345, 0);
  // An unknown field raises not-done for reflect.
  EXPECT_EQ(catch_error([&] { call_action(kActionReflect, {*v, field}); }), kErrInternalNotDone);
  // A field that is not a word is refused before its payload is read as a symbol.
  EXPECT_EQ(catch_error([&] { call_action(kActionReflect, {*v, integer_cell(7)}); }), kErrInternalNotDone);
  // modify on an unknown field returns the new value, 5, and leaves the series unchanged.
  Cell r = call_action(kActionModify, {*v, field, integer_cell(5)});
  EXPECT_EQ(integer_get(&r), 5);
  EXPECT_EQ(units(v), (std::vector<int64_t>{1}));
}

TEST_F(SeriesTest, OwnedFieldOfAnUnownedSeries) {
  Cell* v = push_shape({kTypeBlock, 16}, {1});
  // The owned field of a series that is not owned.
  Cell owned = word_cell(kTypeWord, 0, runtime_symbol(kSymOwned), 0);
  // reflect answers none for owned, and modify with none also answers none.
  EXPECT_TRUE(call_action(kActionReflect, {*v, owned}).is(kTypeNone));
  EXPECT_TRUE(call_action(kActionModify, {*v, owned, kNoneCell}).is(kTypeNone));
  // Asking for any other owner, here an integer!, is refused with invalid-arg.
  EXPECT_EQ(catch_error([&] {
              call_action(kActionModify, {*v, owned, integer_cell(1)});
            }),
            kErrScriptInvalidArg);
}

// ---------------------------------------------------------------- collector safety

TEST_F(SeriesTest, WritersLeaveASoundHeap) {
  // Under the stress build every allocation moves every buffer; here the
  // allocating paths run and the heap is checked afterwards.
  for (const Shape& s : kShapes) {
    // Each round takes two units from v and moves them back, copies three, then moves two to w and
    // back again, so v and w always hold six units between them.
    Cell* v = push_shape(s, {1, 2, 3, 4, 5, 6});
    Cell* w = push_shape(s, {});
    for (int i = 0; i < 20; i++) {
      Cell* taken = Act(kActionTake, {at_head(v, 1)}).ref("part", integer_cell(2)).run();
      Act(kActionMove, {*taken, *v}).ref("part", integer_cell(2)).value();
      Act(kActionCopy, {*v}).ref("part", integer_cell(3)).run();
      Act(kActionMove, {*v, *w}).ref("part", integer_cell(2)).value();
      Act(kActionMove, {*w, *v}).ref("part", integer_cell(2)).value();
    }
    EXPECT_EQ(units(v).size() + units(w).size(), 6u);
  }
  // After a full collection gc_verify must report zero problems, which checks the buffers left
  // behind by all those grows and moves.
  gc_collect();
  EXPECT_EQ(gc_verify(), 0);
}

}  // namespace
}  // namespace kiv
