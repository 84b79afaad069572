// block!: make, to, form and mold (new-line markers, indentation, cycles,
// /part), compare, path access and the raw accessors, through the action
// entry points. The fixture checks that every test leaves the cycle stack
// empty.
#include "datatypes/block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "datatypes/datatype.h"
#include "datatypes/float.h"
#include "datatypes/logic.h"
#include "datatypes/registry.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "runtime/collector.h"
#include "runtime/cycle.h"
#include "runtime/hashtable.h"
#include "runtime/root_block.h"
#include "tests/unit/kiv_test.h"

namespace kiv {
namespace {

using test::at_head;
using test::block_of;
using test::call;
using test::call_action;
using test::catch_error;
using test::form_of;
using test::kNoError;
using test::make;
using test::mold;
using test::text_cell;
using test::text_of;
using test::to;
using test::word;

class BlockTest : public ::testing::Test {
 protected:
  // Runs after every test body, so a test that ends on a raised error deep inside a mold must
  // reset the cycle stack itself, as DeepNestingAndLargeBlocks does, or it fails here.
  void TearDown() override { EXPECT_EQ(cycle_stack_depth(), 0u); }

  // The cell is taken by value, so the flag lands on a copy and the caller's cell stays unmarked;
  // that is why the shared words a, b and x can appear marked in one case and plain in the next.
  static Cell nl(Cell c) {
    c.header |= kFlagNewLine;
    return c;
  }

  // Goes through the compare action, not block_compare, with the operator passed as an integer
  // third argument; the logic result counts as true only when it reads 1.
  static bool compare(Cell a, Cell b, CompareOp op) {
    return test::logic_of(call_action(kActionCompare, {a, b, integer_cell(op)})) == 1;
  }

  // Path access: get when [value] is null.
  static Cell* path_step(Cell parent, Cell element, const Cell* value = nullptr, bool case_ = false) {
    // Parent and element are copied onto the stack as the action expects them; the parent copy
    // still refers to the caller's series, so a set through it changes the caller's block.
    Cell* p = stack_push_value(parent);
    Cell* e = stack_push_value(element);
    // A null value means get; any value makes the step a set of that value.
    Cell* v = value ? stack_push_value(*value) : nullptr;
    EvalPathArgs args;
    args.element = e;
    args.value = v;
    // The path is none, which is why the bad-path-set error in PathSet carries none as its second
    // argument.
    args.path = stack_push_value(make_cell(kTypeNone));
    args.case_ = case_;
    // The result is copied out and pushed again, so the caller gets a stack cell of its own.
    Cell r = *action_eval_path(p, args);
    return stack_push_value(r);
  }
};

// ---------------------------------------------------------------- mold

TEST_F(BlockTest, MoldTable) {
  Cell a = word("a"), b = word("b"), x = word("x");
  // part counts output characters, and -1 means no limit. For example, "[1 2 3]" cut at 4 gives
  // "[1 2", and a cut at 0 gives nothing, not even the bracket.
  struct Case {
    const char* name;
    Cell value;
    bool only, flat;
    int32_t part;
    const char* expected;
  } cases[] = {
      {"plain", *block_of({integer_cell(1), integer_cell(2)}), false, false, -1, "[1 2]"},
      {"only", *block_of({integer_cell(1), integer_cell(2)}), true, false, -1, "1 2"},
      {"empty", *block_of({}), false, false, -1, "[]"},
      {"nested", *block_of({integer_cell(1), *block_of({integer_cell(2), integer_cell(3)}), text_cell("a")}),
       false, false, -1, R"([1 [2 3] "a"])"},
      {"words", *block_of({word("a", kTypeSetWord), word("b", kTypeLitWord), word("c", kTypeGetWord)}), false,
       false, -1, "[a: 'b :c]"},
      {"second marked", *block_of({a, nl(b)}), false, false, -1, "[a\nb]"},
      {"first marked", *block_of({nl(a), b}), false, false, -1, "[\n    a b\n]"},
      {"all marked", *block_of({nl(a), nl(b)}), false, false, -1, "[\n    a\n    b\n]"},
      {"nested marked", *block_of({nl(*block_of({nl(x)}))}), false, false, -1,
       "[\n    [\n        x\n    ]\n]"},
      {"inner marked only", *block_of({a, *block_of({nl(x), nl(x)})}), false, false, -1,
       "[a [\n    x\n    x\n]]"},
      {"flat ignores markers", *block_of({nl(a), nl(*block_of({nl(x)}))}), false, true, -1, "[a [x]]"},
      {"only with markers", *block_of({nl(a), nl(b)}), true, false, -1, "a\nb"},
      {"paren inside", *block_of({*block_of({integer_cell(1), word("+"), integer_cell(2)}, kTypeParen)}),
       false, false, -1, "[(1 + 2)]"},
      {"part cuts", *block_of({integer_cell(1), integer_cell(2), integer_cell(3)}), false, false, 4, "[1 2"},
      {"part zero", *block_of({integer_cell(1)}), false, false, 0, ""},
      {"part past end", *block_of({integer_cell(1)}), false, false, 10, "[1]"},
      {"from the head", at_head(block_of({integer_cell(1), integer_cell(2)}), 1), false, false, -1, "[2]"},
      {"head past tail", at_head(block_of({integer_cell(1)}), 7), false, false, -1, "[]"},
      {"negative head", at_head(block_of({integer_cell(1)}), -3), false, false, -1, "[1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A marker on the first cell opens the block on its own line, indents each line by four spaces
    // per level and closes on a new line. A marker on a later cell only breaks the line before
    // that cell, with no indentation, as in "[a\nb]".
    EXPECT_EQ(mold(c.value, c.only, false, c.flat, c.part), c.expected);
  }
}

TEST_F(BlockTest, FormTable) {
  struct Case {
    const char* name;
    Cell value;
    int32_t part;
    const char* expected;
  } cases[] = {
      {"nested", *block_of({integer_cell(1), *block_of({integer_cell(2), integer_cell(3)}), text_cell("a")}),
       -1, "1 2 3 a"},
      {"empty", *block_of({}), -1, ""},
      {"no space after line feed", *block_of({text_cell("a\n"), word("b"), text_cell("c\t"), word("d")}), -1,
       "a\nb c\td"},
      {"words lose prefixes", *block_of({word("a", kTypeSetWord), word("b", kTypeLitWord)}), -1, "a b"},
      {"part", *block_of({integer_cell(10), integer_cell(20), integer_cell(30)}), 4, "10 2"},
      {"empty nested", *block_of({*block_of({}), integer_cell(1)}), -1, " 1"},
  };
  // Form drops brackets and word prefixes and joins values with one space, except after a value
  // that ends in a line feed. An empty nested block forms to nothing but still gets its separator,
  // hence " 1". With part 4, "10 20 30" gives "10 2".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(form_of(c.value, c.part), c.expected);
  }
}

TEST_F(BlockTest, CyclesAreElided) {
  Cell* self = block_of({integer_cell(1)});
  // The block now holds a cell for its own series; mold prints "[...]" where it would enter that
  // series again.
  block_append_value(self, self);
  EXPECT_EQ(mold(*self), "[1 [...]]");
  EXPECT_EQ(form_of(*self), "1 ...");
  // Two blocks inside each other.
  Cell* a = block_of({word("a")});
  Cell* b = block_of({word("b"), *a});
  // a holds b and b holds a copy of a's cell, so molding a goes a, then b, then meets a again.
  block_append_value(a, b);
  EXPECT_EQ(mold(*a), "[a [b [...]]]");
  // A block met twice side by side is no cycle.
  Cell* inner = block_of({integer_cell(7)});
  // The same block twice in a row molds in full both times: only a block still open in the current
  // nesting counts as a cycle.
  EXPECT_EQ(mold(*block_of({*inner, *inner})), "[[7] [7]]");
  // A paren inside itself is elided too.
  Cell* p = block_of({integer_cell(1)}, kTypeParen);
  block_append_value(p, p);
  EXPECT_EQ(mold(*p), "(1 (...))");
}

TEST_F(BlockTest, DeepNestingAndLargeBlocks) {
  // 500 levels mold fine; 1,000 exceed the cycle stack with a clear error.
  Cell* deep = block_of({});
  // 500 wrappings around the innermost empty block give 501 levels, hence 501 brackets on each
  // side.
  for (int i = 0; i < 500; i++) deep = block_of({*deep});
  std::string text = mold(*deep);
  EXPECT_EQ(text, std::string(501, '[') + std::string(501, ']'));
  // 600 more gives 1,101 levels, which is past the cycle stack's limit.
  for (int i = 0; i < 600; i++) deep = block_of({*deep});
  EXPECT_EQ(catch_error([&] { mold(*deep); }), kErrInternalTooDeep);
  // The error leaves the open levels on the cycle stack, and the TearDown check needs them gone.
  cycle_stack_reset();

  // 100,000 cells.
  Cell* big = block_of({});
  for (int i = 0; i < 100000; i++) {
    Cell n = integer_cell(i);
    block_append_value(big, &n);
  }
  EXPECT_EQ(block_total_length(big), 100000);
  std::string m = mold(*big);
  EXPECT_EQ(m.substr(0, 8), "[0 1 2 3");
  // Only the two ends are checked, which keeps failure output short for a string of about 590,000
  // characters.
  EXPECT_EQ(m.substr(m.size() - 13), " 99998 99999]");
  // Twelve characters end exactly after "5": "[0 1 2 3 4 5".
  EXPECT_EQ(mold(*big, false, false, false, 12), "[0 1 2 3 4 5");
  // make copies into a new series that starts out equal to the source.
  Cell* copy = make(kTypeBlock, *big);
  EXPECT_NE(copy->node(), big->node());
  EXPECT_TRUE(compare(*copy, *big, kCmpEqual));
  Cell n = integer_cell(-1);
  *block_cell_at(copy, 99999) = n;
  EXPECT_TRUE(compare(*copy, *big, kCmpLesser));
  // Appending the block to itself copies the 100,000 cells it had before the append, so index
  // 150000 holds the value from 50000.
  block_append_all(big, big);
  EXPECT_EQ(block_total_length(big), 200000);
  EXPECT_EQ(integer_get(block_cell_at(big, 150000)), 50000);
  EXPECT_EQ(gc_verify(), 0);
}

// ---------------------------------------------------------------- compare

TEST_F(BlockTest, CompareTable) {
  // Shared by the kCmpSame cases, which need one series seen through two cells.
  Cell* one_two = block_of({integer_cell(1), integer_cell(2)});
  struct Case {
    const char* name;
    Cell a, b;
    CompareOp op;
    bool expected;
  } cases[] = {
      {"equal", *one_two, *block_of({integer_cell(1), integer_cell(2)}), kCmpEqual, true},
      {"differ", *one_two, *block_of({integer_cell(1), integer_cell(3)}), kCmpEqual, false},
      {"not-equal", *one_two, *block_of({integer_cell(1), integer_cell(3)}), kCmpNotEqual, true},
      {"lengths differ", *one_two, *block_of({integer_cell(1), integer_cell(2), integer_cell(3)}), kCmpEqual,
       false},
      {"lesser by element", *one_two, *block_of({integer_cell(1), integer_cell(3)}), kCmpLesser, true},
      {"greater by element", *one_two, *block_of({integer_cell(1), integer_cell(3)}), kCmpGreater, false},
      {"string before integer", *block_of({integer_cell(1), text_cell("a")}), *one_two, kCmpLesser, true},
      {"integer after string", *one_two, *block_of({integer_cell(1), text_cell("a")}), kCmpGreater, true},
      {"shorter is lesser", *block_of({integer_cell(1)}), *one_two, kCmpLesser, true},
      {"longer is greater", *one_two, *block_of({integer_cell(1)}), kCmpGreaterOrEqual, true},
      {"empty equals empty", *block_of({}), *block_of({}), kCmpEqual, true},
      {"from the heads", at_head(block_of({integer_cell(0), integer_cell(1), integer_cell(2)}), 1), *one_two,
       kCmpEqual, true},
      {"words ignore case", *block_of({word("abc")}), *block_of({word("ABC")}), kCmpEqual, true},
      {"strict words keep case", *block_of({word("abc")}), *block_of({word("ABC")}), kCmpStrictEqual, false},
      {"word kinds are comparable", *block_of({word("a")}), *block_of({word("a", kTypeSetWord)}), kCmpEqual,
       true},
      {"texts ignore case", *block_of({text_cell("Ab")}), *block_of({text_cell("aB")}), kCmpEqual, true},
      {"nested", *block_of({*block_of({integer_cell(1)})}), *block_of({*block_of({integer_cell(1)})}),
       kCmpEqual, true},
      {"same needs the same series", *one_two, *block_of({integer_cell(1), integer_cell(2)}), kCmpSame,
       false},
      {"same series same head", *one_two, *one_two, kCmpSame, true},
      {"same series other head", *one_two, at_head(one_two, 1), kCmpSame, false},
      {"block is not paren", *one_two, *block_of({integer_cell(1), integer_cell(2)}, kTypeParen), kCmpEqual,
       false},
      {"path and lit-path: word-equal", *block_of({word("a"), word("b")}, kTypePath),
       *block_of({word("a"), word("b")}, kTypeLitPath), kCmpWordEqual, true},
      {"path and lit-path: equal", *block_of({word("a"), word("b")}, kTypePath),
       *block_of({word("a"), word("b")}, kTypeLitPath), kCmpEqual, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Inside blocks a string sorts before an integer, and words and texts compare without case
    // unless strict. A path and a lit-path are word-equal but not equal.
    EXPECT_EQ(compare(c.a, c.b, c.op), c.expected);
  }
  // The raw answers for sorting.
  EXPECT_EQ(block_compare(block_of({}), {one_two, kCmpSort}), -1);
  // The second elements decide: 2 against "a", and an integer sorts after a string.
  EXPECT_EQ(block_compare(one_two, {block_of({integer_cell(1), text_cell("a")}), kCmpSort}), 1);
  EXPECT_EQ(block_compare(block_of({}), {block_of({}), kCmpSort}), 0);
  // Orderings between different types are refused.
  Cell paren = *block_of({integer_cell(1)}, kTypeParen);
  // An equality test between a block and a paren just answers false, but an ordering between them
  // raises an error.
  EXPECT_EQ(catch_error([&] { compare(*one_two, paren, kCmpLesser); }), kErrScriptInvalidCompare);
}

TEST_F(BlockTest, CompareCycles) {
  Cell* a = block_of({integer_cell(1)});
  block_append_value(a, a);
  Cell* b = block_of({integer_cell(1)});
  block_append_value(b, b);
  // Each block holds itself as its second cell. The test expects the comparison to finish with
  // equal when the first cells match, and TearDown expects the cycle stack to be empty afterwards.
  EXPECT_TRUE(compare(*a, *b, kCmpEqual));
  Cell* c = block_of({integer_cell(2)});
  block_append_value(c, c);
  EXPECT_FALSE(compare(*a, *c, kCmpEqual));
  // The first cells, 1 against 2, decide before the self-reference is reached.
  EXPECT_TRUE(compare(*a, *c, kCmpLesser));
}

// ---------------------------------------------------------------- make and to

TEST_F(BlockTest, MakeAndTo) {
  // The second cell carries a new-line marker, which the copies keep.
  Cell* src = block_of({integer_cell(1), nl(integer_cell(2))});
  struct Case {
    const char* name;
    bool make;
    TypeId type;
    Cell spec;
    const char* expected;
  } cases[] = {
      {"make copies", true, kTypeBlock, *src, "[1\n2]"},
      {"make from the head", true, kTypeBlock, at_head(src, 1), "[\n    2\n]"},
      {"make paren", true, kTypeParen, *src, "(1\n2)"},
      {"make block from paren", true, kTypeBlock, *block_of({word("a")}, kTypeParen), "[a]"},
      {"make with room", true, kTypeBlock, integer_cell(10), "[]"},
      {"make with negative room", true, kTypeBlock, integer_cell(-5), "[]"},
      {"to copies", false, kTypeBlock, *block_of({word("a")}, kTypePath), "[a]"},
      {"to wraps a value", false, kTypeBlock, integer_cell(5), "[5]"},
      {"to wraps a word", false, kTypeBlock, word("x", kTypeSetWord), "[x:]"},
      {"to drops the marker of a wrapped value", false, kTypeBlock, nl(integer_cell(5)), "[5]"},
      {"to paren", false, kTypeParen, *block_of({word("a"), word("b")}), "(a b)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cell* r = c.make ? make(c.type, c.spec) : to(c.type, c.spec);
    EXPECT_EQ(r->type(), c.type);
    EXPECT_EQ(r->head(), 0);
    // Every result has the requested type and head 0. Made from head 1, the copy's first cell is
    // the marked 2, so it molds as "[\n    2\n]". An integer spec only reserves room, and a
    // negative one still gives an empty block.
    EXPECT_EQ(mold(*r), c.expected);
  }
  // A copy is a new series: changing it leaves the source alone.
  Cell* copy = make(kTypeBlock, *src);
  EXPECT_NE(copy->node(), src->node());
  integer_set(block_cell_at(copy, 0), 9);
  // Writing through the copy leaves the source's first cell at 1.
  EXPECT_EQ(mold(*src), "[1\n2]");
  // Room for the count asked.
  Cell* roomy = make(kTypeBlock, integer_cell(100));
  // Capacity is in bytes, so 100 cells means at least 100 times sizeof(Cell).
  EXPECT_GE(series_buffer(roomy->node())->capacity, 100u * sizeof(Cell));
  Cell fl = float_cell(20.9);
  // A float of 20.9 must reserve at least 20 cells, its whole part.
  EXPECT_GE(series_buffer(make(kTypeBlock, fl)->node())->capacity, 20u * sizeof(Cell));
}

TEST_F(BlockTest, MakeAndToErrors) {
  Cell huge = float_cell(1e10);
  Cell nan = float_cell(std::nan(""));
  struct Case {
    const char* name;
    bool make;
    Cell spec;
    ErrorId expected;
  } cases[] = {
      {"make from text", true, text_cell("a"), kErrScriptBadMakeArg},
      {"make from a word", true, word("a"), kErrScriptBadMakeArg},
      {"make from none", true, kNoneCell, kErrScriptBadMakeArg},
      {"make from a huge float", true, huge, kErrScriptOutOfRange},
      {"make from NaN", true, nan, kErrScriptOutOfRange},
      {"make past the largest buffer", true, integer_cell(2000000000), kErrInternalNoMemory},
      {"to from text that does not load", false, text_cell("a ]"), kErrSyntaxMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // catch_error returns the raised error id, or kNoError, so each case names the exact error
    // expected.
    EXPECT_EQ(catch_error([&] { c.make ? make(kTypeBlock, c.spec) : to(kTypeBlock, c.spec); }), c.expected);
  }
  // The error names the datatype and the spec.
  Cell spec = text_cell("a");
  catch_error([&] { make(kTypeBlock, spec); });
  EXPECT_TRUE(last_raised_error().args[0].is(kTypeDatatype));
  EXPECT_EQ(datatype_type(&last_raised_error().args[0]), kTypeBlock);
  // The second argument refers to the same series as the spec given.
  EXPECT_EQ(last_raised_error().args[1].node(), spec.node());
}

// ---------------------------------------------------------------- path access

TEST_F(BlockTest, PathGet) {
  // Laid out as a 1 B: 2 "k" v.
  Cell* b = block_of(
      {word("a"), integer_cell(1), word("B", kTypeSetWord), integer_cell(2), text_cell("k"), word("v")});
  struct Case {
    const char* name;
    Cell parent, element;
    bool case_;
    const char* expected;  // molded
  } cases[] = {
      {"index", *b, integer_cell(2), false, "1"},
      {"index from the head", at_head(b, 1), integer_cell(1), false, "1"},
      {"index out of range", *b, integer_cell(7), false, "none"},
      {"index zero", *b, integer_cell(0), false, "none"},
      {"index before the head", at_head(b, 1), integer_cell(-1), false, "a"},
      {"word", *b, word("a"), false, "1"},
      {"word matches a set-word", *b, word("b"), false, "2"},
      {"word with case", *b, word("b"), true, "none"},
      {"missing word", *b, word("zz"), false, "none"},
      {"last word", *b, word("v"), false, "none"},
      {"other key", *b, text_cell("K"), false, "v"},
      {"other key with case", *b, text_cell("K"), true, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Indexes count from the head starting at 1, so from head 1 index -1 reaches the cell before
    // the head. A key matches without case unless case_ is set, and the answer is the cell after
    // the match; a match in the last cell gives none.
    EXPECT_EQ(mold(*path_step(c.parent, c.element, nullptr, c.case_)), c.expected);
  }
}

TEST_F(BlockTest, PathSet) {
  Cell nine = integer_cell(9);
  Cell* b = block_of({word("a"), integer_cell(1), word("b")});
  // Index 2 replaces the cell at offset 1, and the step returns the value it stored.
  EXPECT_EQ(integer_get(path_step(*b, integer_cell(2), &nine)), 9);
  EXPECT_EQ(mold(*b), "[a 9 b]");
  // A set by word writes the cell after the match, here the 9 already there, so the block looks
  // unchanged.
  Cell* r = path_step(*b, word("a"), &nine);
  EXPECT_EQ(integer_get(r), 9);
  EXPECT_EQ(mold(*b), "[a 9 b]");
  // The key is last: its value is appended.
  path_step(*b, word("b"), &nine);
  EXPECT_EQ(mold(*b), "[a 9 b 9]");
  // Errors come before any change.
  EXPECT_EQ(catch_error([&] { path_step(*b, integer_cell(5), &nine); }), kErrScriptOutOfRange);
  EXPECT_EQ(catch_error([&] { path_step(*b, integer_cell(0), &nine); }), kErrScriptOutOfRange);
  EXPECT_EQ(catch_error([&] { path_step(*b, word("zz"), &nine); }), kErrScriptBadPathSet);
  EXPECT_TRUE(last_raised_error().args[1].is(kTypeNone));
  EXPECT_EQ(mold(*b), "[a 9 b 9]");
}

// ---------------------------------------------------------------- raw accessors

TEST_F(BlockTest, RawAccessorsStayWithinBounds) {
  Cell* b = block_of({integer_cell(1), integer_cell(2), integer_cell(3)});
  Cell past = at_head(b, 9);
  // After block_length_q reads this cell, its head is 3: a head past the tail is clamped to the
  // tail.
  EXPECT_EQ(block_length_q(&past), 0);
  EXPECT_EQ(past.head(), 3);
  Cell past2 = at_head(b, 9);
  EXPECT_EQ(block_head_cell(&past2), series_buffer(b->node())->tail_cell());
  EXPECT_EQ(past2.head(), 3);
  // A fresh cell with the same head; block_head_cell returns the tail position and clamps the head
  // the same way.
  EXPECT_TRUE(block_tail_q(&past2));
  Cell neg = at_head(b, -4);
  // A negative head acts as head 0.
  EXPECT_EQ(block_length_q(&neg), 3);
  EXPECT_EQ(integer_get(block_head_cell(&neg)), 1);

  block_truncate(b, 9);
  EXPECT_EQ(mold(*b), "[1 2 3]");
  block_truncate(b, 1);
  EXPECT_EQ(mold(*b), "[1]");
  // A count past the length keeps every cell, and a negative count removes them all.
  block_truncate(b, -2);
  EXPECT_EQ(mold(*b), "[]");
}

TEST_F(BlockTest, RawInsertAndAppend) {
  Cell* b = block_of({integer_cell(1), integer_cell(2)});
  Cell* pos = stack_push_value(at_head(b, 1));
  Cell x = word("x");
  // With these flags the value goes in at the head, and pos moves past it from 1 to 2.
  block_insert_value(pos, &x, true, false);
  EXPECT_EQ(mold(*b), "[1 x 2]");
  EXPECT_EQ(pos->head(), 2);
  block_insert_value(pos, &x, false, true);
  // With these flags the value goes in at index 0, and pos keeps head 2, which now falls on the
  // inserted x.
  EXPECT_EQ(mold(*b), "[x 1 x 2]");
  EXPECT_EQ(pos->head(), 2);
  Cell* past = stack_push_value(at_head(b, 10));
  block_insert_value(past, &x, true, false);
  EXPECT_EQ(mold(*b), "[x 1 x 2 x]");
  // A head of 10 on four cells inserts at the tail, offset 4, and the head then reads 5.
  EXPECT_EQ(past->head(), 5);

  // Append a block to itself: the cells as they were.
  Cell* c = block_of({integer_cell(1), integer_cell(2)});
  Cell* c1 = stack_push_value(at_head(c, 1));
  // Only the cells from c1's head are appended, read before the block grows, so one 2 is added.
  block_append_all(c, c1);
  EXPECT_EQ(mold(*c), "[1 2 2]");

  // Growth by one cell at a time keeps every cell.
  Cell* g = block_of({});
  for (int i = 0; i < 1000; i++) {
    Cell n = integer_cell(i);
    block_insert_value(g, &n, true, false);
  }
  EXPECT_EQ(block_total_length(g), 1000);
  // ASSERT stops at the first wrong cell rather than reporting up to 1,000 of them.
  for (int i = 0; i < 1000; i++) ASSERT_EQ(integer_get(block_cell_at(g, i)), i);
}

TEST_F(BlockTest, RawSelectAndRemove) {
  Cell* b = block_of({word("a"), integer_cell(1), word("B", kTypeSetWord), integer_cell(2), integer_cell(1)});
  Cell one = integer_cell(1), a = word("A"), bb = word("b");
  // The word A matches a without case and yields the cell after it. With case set there is no
  // match, and from head 2 the a at index 0 is not searched.
  EXPECT_EQ(mold(block_select_word(b, &a, false)), "1");
  EXPECT_TRUE(block_select_word(b, &a, true).is(kTypeNone));
  EXPECT_EQ(mold(block_select_word(b, &bb, false)), "2");
  Cell* from2 = stack_push_value(at_head(b, 2));
  EXPECT_TRUE(block_select_word(from2, &a, false).is(kTypeNone));

  // The removed cell's place against the head.
  Cell* h = stack_push_value(at_head(b, 3));
  Cell two = integer_cell(2), missing = integer_cell(42);
  // The search starts at index 0, not at the head: the first 1 is found at index 1 although h's
  // head is 3.
  EXPECT_TRUE(block_remove_value(h, &one, true));  // index 1: before the head
  EXPECT_EQ(mold(*b), "[a B: 2 1]");
  // Nothing matches, so nothing is removed and the answer is false.
  EXPECT_FALSE(block_remove_value(h, &missing, true));
  Cell* h1 = stack_push_value(at_head(b, 1));
  // The first 1 now sits at index 3, past h1's head, so the removal happens but the answer is
  // false. The answer is true only when the removed cell lay before the head.
  EXPECT_FALSE(block_remove_value(h1, &one, false));  // index 3: after the head
  EXPECT_EQ(mold(*b), "[a B: 2]");
  EXPECT_FALSE(block_remove_value(h1, &two, false));
  EXPECT_EQ(mold(*b), "[a B:]");
}

TEST_F(BlockTest, Construction) {
  Cell* parent = block_of({integer_cell(1)});
  // The new block is placed inside parent, so its series is reachable through parent.
  Cell* child = block_new(parent, 4);
  EXPECT_TRUE(child->is(kTypeBlock));
  Cell made = *child;
  Cell seven = integer_cell(7);
  // made is a copy of the cell but refers to the same series, so the append shows inside parent.
  block_append_value(&made, &seven);
  EXPECT_EQ(mold(*parent), "[1 [7]]");

  // Without a parent the block goes to a root slot (restored at once).
  Cell saved = *root_slot(kRootWordCache);
  Cell* rooted = block_new(nullptr, 3, kRootWordCache);
  EXPECT_EQ(rooted, root_slot(kRootWordCache));
  EXPECT_TRUE(rooted->is(kTypeBlock));
  EXPECT_EQ(block_total_length(rooted), 0);
  *root_slot(kRootWordCache) = saved;

  Cell* only = block_push_only(0);
  // Even a request for zero cells gets room for one.
  EXPECT_GE(series_buffer(only->node())->capacity, sizeof(Cell));
  EXPECT_EQ(gc_verify(), 0);
}

TEST_F(BlockTest, CloneShallowAndDeep) {
  Cell* inner = block_of({integer_cell(1)});
  Cell* paren = block_of({integer_cell(2)}, kTypeParen);
  Cell* outer = block_of({nl(*inner), *paren}, kTypeParen);
  // A shallow clone keeps the paren type and shares the nested series.
  Cell* shallow = block_clone(outer, false, false);
  EXPECT_TRUE(shallow->is(kTypeParen));
  EXPECT_EQ(block_cell_at(shallow, 0)->node(), inner->node());
  Cell* deep = block_clone(outer, true, false);
  EXPECT_NE(block_cell_at(deep, 0)->node(), inner->node());
  EXPECT_TRUE(block_cell_at(deep, 0)->new_line());
  // Without the last flag a deep clone copies nested blocks only; the new-line marker of the
  // copied block survives.
  EXPECT_EQ(block_cell_at(deep, 1)->node(), paren->node());  // paren only with any_block
  Cell* all = block_clone(outer, true, true);
  EXPECT_NE(block_cell_at(all, 1)->node(), paren->node());
  // The first cell is marked, so the mold opens and closes on its own line.
  EXPECT_EQ(mold(*all), "(\n    [1] (2)\n)");
  // A block inside itself cannot be cloned deep.
  Cell* self = block_of({integer_cell(1)});
  block_append_value(self, self);
  // A deep clone of a block inside itself raises an error instead of recursing without end.
  EXPECT_EQ(catch_error([&] { block_clone(self, true, false); }), kErrInternalNoCycle);
  EXPECT_EQ(gc_verify(), 0);
}

TEST_F(BlockTest, DeepCopyTypes) {
  Cell* inner = block_of({integer_cell(1)});
  Cell s = text_cell("t");
  Cell* b = block_of({*inner, s, nl(*inner)});
  Cell types = datatype_cell(kTypeString);
  // With string! as the types, only the string cell gets a new series, and both block cells keep
  // inner's.
  block_deep_copy_types(b->node(), 0, 3, 1, false, &types);
  EXPECT_EQ(block_cell_at(b, 0)->node(), inner->node());
  EXPECT_NE(block_cell_at(b, 1)->node(), s.node());
  types = datatype_cell(kTypeBlock);
  // With block! as the types, each block cell gets its own new series, and the marker on the third
  // cell stays.
  block_deep_copy_types(b->node(), 0, 3, 2, false, &types);
  EXPECT_NE(block_cell_at(b, 0)->node(), inner->node());
  EXPECT_NE(block_cell_at(b, 2)->node(), inner->node());
  EXPECT_TRUE(block_cell_at(b, 2)->new_line());
}

TEST_F(BlockTest, HashIndexFollowsRawWriters) {
  Cell* h = block_of({integer_cell(5), integer_cell(6), integer_cell(7)});
  // The cell is retyped to hash!, and then an index built over its existing three cells is
  // attached.
  h->set_header(kTypeHash);
  block_set_hash_index(h, hashtable_init(3, h->node(), kHashBlock));
  Cell eight = integer_cell(8), nine = integer_cell(9), six = integer_cell(6);
  Cell* pos = stack_push_value(at_head(h, 1));
  block_insert_value(pos, &eight, true, false);  // 5 8 6 7
  block_append_value(h, &nine);                  // 5 8 6 7 9
  block_remove_value(h, &six, false);            // 5 8 7 9
  block_truncate(h, 3);                          // 5 8 7
  Cell one = integer_cell(1), two = integer_cell(2);
  block_insert_value(h, &one, true, false);  // 1 5 8 7
  block_insert_value(h, &two, true, false);  // 1 2 5 8 7
  Cell* src = block_of({integer_cell(1), integer_cell(2)});
  block_append_all(h, src);  // 1 2 5 8 7 1 2
  const int32_t expected[] = {1, 2, 5, 8, 7, 1, 2};
  ASSERT_EQ(block_total_length(h), 7);
  for (int32_t i = 0; i < 7; i++) {
    Cell key = integer_cell(expected[i]);
    // Each value is searched from its own position, which tells the duplicate 1s and 2s apart.
    // Every raw write above, whether insert, append, remove or truncate, must have shifted or
    // added index entries in step with the cells.
    EXPECT_EQ(hashtable_find(block_hash_index(h), &key, i, 1, kCmpEqual, false, false), i) << i;
  }
  Cell gone = integer_cell(9);
  // The 9 went with the truncate, so its entry went too.
  EXPECT_EQ(hashtable_find(block_hash_index(h), &gone, 0, 1, kCmpEqual, false, false), -1);
  block_truncate(h, 2);
  // Truncating to two cells leaves two entries in the index.
  EXPECT_EQ(hashtable_size(block_hash_index(h)), 2u);
}

}  // namespace
}  // namespace kiv
