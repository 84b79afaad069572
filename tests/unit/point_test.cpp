// point2D! and point3D!: make and to, text, arithmetic with every operand type
// and the integer! hand-over, compare, the unary actions, pick and path
// access, round and random, through the action entry points.
#include "datatypes/point.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "datatypes/logic.h"
#include "datatypes/pair.h"
#include "kiv_test.h"

namespace kiv {
namespace {

using test::Act;
using test::call_action;
using test::compare;
using test::eval_path;
using test::form_of;
using test::mold_of;
using test::outcome;
using test::push_text;
using test::word;

// Used both as coordinates and as expected results to check how infinities print and propagate.
constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::nanf("");

// Short builders that keep the case tables below to one line per case.
Cell p2(float x, float y) { return point2d_cell(x, y); }
Cell p3(float x, float y, float z) { return point3d_cell(x, y, z); }
Cell i(int32_t n) { return integer_cell(n); }
Cell f(double d) { return float_cell(d); }

// Compares raw bit patterns, so +0.0 and -0.0, or a NaN's sign, can be told apart where == cannot.
uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

// Each case goes through both to and make with the same expectation. outcome yields the molded
// result, or "!" followed by the error name.
TEST(PointTest, MakeAndTo) {
  struct Case {
    TypeId type;
    Cell spec;
    const char* result;
  } cases[] = {
      {kTypePoint2D, *test::block_of({i(1), i(2), i(3)}), "(1, 2)"},
      {kTypePoint2D, *test::block_of({f(0.5), i(-2)}), "(0.5, -2)"},
      {kTypePoint3D, *test::block_of({i(1), f(2.5), i(3)}), "(1, 2.5, 3)"},
      {kTypePoint2D, test::at_head(test::block_of({i(9), i(1), i(2)}), 1), "(1, 2)"},
      {kTypePoint3D, *test::block_of({i(1), i(2)}), "!malconstruct"},
      {kTypePoint2D, *test::block_of({i(1), *push_text("a")}), "!malconstruct"},
      {kTypePoint2D, *test::block_of({i(1), float_cell(0.5, kTypePercent)}), "!malconstruct"},
      {kTypePoint2D, i(5), "(5, 5)"},
      {kTypePoint3D, f(2.5), "(2.5, 2.5, 2.5)"},
      {kTypePoint2D, f(1e300), "(1.#INF, 1.#INF)"},
      {kTypePoint2D, pair_cell(3, -4), "(3, -4)"},
      {kTypePoint3D, pair_cell(1, 2), "(1, 2, 0)"},
      {kTypePoint2D, p2(1, 2), "(1, 2)"},
      {kTypePoint3D, p2(1, 2), "(1, 2, 0)"},
      {kTypePoint3D, p3(1, 2, 3), "(1, 2, 3)"},
      {kTypePoint2D, p3(1, 2, 3), "!bad-to-arg"},
      {kTypePoint2D, float_cell(0.5, kTypePercent), "!bad-to-arg"},
      {kTypePoint3D, kNoneCell, "!bad-to-arg"},
      // Text loads through the lexer.
      {kTypePoint2D, *push_text("(1, 2)"), "(1, 2)"},
      {kTypePoint3D, *push_text("(1, 2)"), "!bad-to-arg"},
      {kTypePoint3D, *push_text("(1, 2, 3)"), "(1, 2, 3)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome([&] { return *test::to(c.type, c.spec); }), c.result) << mold_of(c.spec);
    EXPECT_EQ(outcome([&] { return *test::make(c.type, c.spec); }), c.result) << mold_of(c.spec);
  }
  // Checks the result cell's type directly, since outcome compares only text.
  EXPECT_EQ(test::to(kTypePoint3D, p2(1, 2))->type(), kTypePoint3D);
}

// Plain form and mold keep at most 7 significant digits (0.3333333, 123456.8). Large values use
// exponent form, and infinities and NaN print as 1.#INF and 1.#NaN.
TEST(PointTest, Text) {
  struct Case {
    Cell value;
    const char* text;
  } cases[] = {
      {p2(1.0f, 2.5f), "(1, 2.5)"},
      {p2(0.1f, 3), "(0.1, 3)"},
      {p2(1.0f / 3.0f, -2), "(0.3333333, -2)"},
      {p3(kInf, -kInf, kNaN), "(1.#INF, -1.#INF, 1.#NaN)"},
      {p3(123456.789f, 1e10f, 0), "(123456.8, 1e10, 0)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(form_of(c.value), c.text);
    EXPECT_EQ(mold_of(c.value), c.text);
  }
  // mold/all writes the shortest digits that give each 32-bit coordinate back.
  EXPECT_EQ(mold_of(p2(1.0f / 3.0f, -2), true), "(0.33333334, -2)");
  EXPECT_EQ(mold_of(p3(123456.789f, 1e10f, 0), true), "(123456.79, 1e10, 0)");
  EXPECT_EQ(mold_of(p3(kInf, -kInf, kNaN), true), "(1.#INF, -1.#INF, 1.#NaN)");
  // The length limit counts every character, including the comma's trailing space: "(1, " is
  // exactly 4.
  EXPECT_EQ(form_of(p2(1, 2), 4), "(1, ");
}

TEST(PointTest, Arithmetic) {
  struct Case {
    ActionId action;
    Cell a, b;
    const char* result;
  } cases[] = {
      {kActionAdd, p2(1, 2), pair_cell(1, 1), "(2, 3)"},
      {kActionAdd, p2(1, 2), p2(0.5f, 0.25f), "(1.5, 2.25)"},
      {kActionSubtract, p3(1, 2, 3), p3(1, 1, 1), "(0, 1, 2)"},
      {kActionMultiply, p2(1, 2), f(2.5), "(2.5, 5)"},
      {kActionMultiply, p3(1, 2, 3), i(2), "(2, 4, 6)"},
      {kActionDivide, p2(1, -1), i(0), "(1.#INF, -1.#INF)"},
      {kActionDivide, p2(3, 4), p2(2, 8), "(1.5, 0.5)"},
      {kActionRemainder, p2(3, 4), i(2), "(1, 0)"},
      {kActionRemainder, p2(5.5f, -7.5f), f(2.0), "(1.5, -1.5)"},
      {kActionAdd, p2(1, 2), float_cell(0.5, kTypePercent), "(1.5, 2.5)"},
      {kActionAdd, p3(1, 2, 3), pair_cell(1, 1), "!invalid-type"},
      {kActionAdd, p2(1, 2), p3(1, 2, 3), "!invalid-type"},
      {kActionAdd, p3(1, 2, 3), p2(1, 2), "!invalid-type"},
      {kActionAdd, p2(1, 2), *push_text("a"), "!invalid-type"},
      {kActionAdd, p2(1, 2), char_cell('a'), "!invalid-type"},
      // integer! hands its point operations over: subtraction negates first.
      {kActionAdd, i(1), p2(1, 2), "(2, 3)"},
      {kActionMultiply, i(2), p3(1, 2, 3), "(2, 4, 6)"},
      {kActionSubtract, i(10), p2(1, 2), "(9, 8)"},
      {kActionDivide, i(10), p2(1, 2), "!not-related"},
      // float! hands over the operations that commute.
      {kActionMultiply, f(0.5), p2(1, 2), "(0.5, 1)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(c.action, {c.a, c.b}), c.result)
        << mold_of(c.a) << " " << int(c.action) << " " << mold_of(c.b);
}

// Coordinates are 32-bit floats: a float! factor is taken as one, and every
// result is rounded to one.
TEST(PointTest, ArithmeticRoundsToSinglePrecision) {
  // The float! factor is first narrowed to 0.1f, then the product is rounded to a 32-bit float;
  // that is why the expectation is built from double(0.1f).
  Cell r = call_action(kActionMultiply, {p2(3, 1), f(0.1)});
  EXPECT_EQ(point_x(&r), float(3.0 * double(0.1f)));
  r = call_action(kActionAdd, {p2(1, 16777216.0f), f(1.0)});
  EXPECT_EQ(point_y(&r), 16777216.0f);  // 16777217 is not a float
  // 3e38 times 10 overflows the float range and saturates to infinity without raising an error.
  r = call_action(kActionMultiply, {p2(3e38f, 1), i(10)});
  EXPECT_EQ(point_x(&r), kInf);
}

TEST(PointTest, UnaryActions) {
  // Negation never produces -0.0: a zero coordinate comes back as +0.0, whatever its sign.
  Cell r = call_action(kActionNegate, {p2(0, 1)});
  EXPECT_EQ(mold_of(r), "(0, -1)");
  EXPECT_EQ(bits(point_x(&r)), 0u);  // +0.0, not -0.0
  r = call_action(kActionNegate, {p3(-0.0f, kInf, -2)});
  EXPECT_EQ(bits(point_x(&r)), 0u);
  EXPECT_EQ(mold_of(r), "(0, -1.#INF, 2)");
  // Absolute clears the sign bit of every coordinate, even -0.0 and a negative NaN, as the bit
  // checks below show.
  r = call_action(kActionAbsolute, {p3(-1.5f, -0.0f, -kNaN)});
  EXPECT_EQ(point_x(&r), 1.5f);
  EXPECT_EQ(bits(point_y(&r)), 0u);
  // Shifting right by 31 leaves only the sign bit, which must be clear.
  EXPECT_EQ(bits(point_z(&r)) >> 31, 0u);
  // Reverse swaps the coordinate order.
  EXPECT_EQ(mold_of(call_action(kActionReverse, {p2(1, 2)})), "(2, 1)");
  EXPECT_EQ(mold_of(call_action(kActionReverse, {p3(1, 2, 3)})), "(3, 2, 1)");
}

// Equal allows a small tolerance, strict-equal needs exact values, and same compares bits, so 0
// and -0.0 differ only under same. NaN is never equal to itself.
TEST(PointTest, Compare) {
  struct Case {
    Cell a, b;
    CompareOp op;
    bool result;
  } cases[] = {
      {p2(0.1f, 0.2f), p2(0.1f, 0.2f), kCmpEqual, true},
      {p2(1, 2), pair_cell(1, 2), kCmpEqual, true},
      {p2(1, 2), p2(1, std::nextafter(2.0f, 3.0f)), kCmpEqual, true},  // within the tolerance
      {p2(1, 2), p2(1, std::nextafter(2.0f, 3.0f)), kCmpStrictEqual, false},
      {p2(1, 2), p2(1, 2.001f), kCmpEqual, false},
      {p2(0, -0.0f), p2(0, 0), kCmpEqual, true},
      {p2(0, -0.0f), p2(0, 0), kCmpStrictEqual, true},
      {p2(0, -0.0f), p2(0, 0), kCmpSame, false},
      {p2(kNaN, 0), p2(kNaN, 0), kCmpEqual, false},
      {p2(kNaN, 0), p2(kNaN, 0), kCmpStrictEqual, false},
      {p2(1, 2), p2(1, 3), kCmpLesser, true},
      {p2(2, 0), p2(1, 9), kCmpGreater, true},
      {p2(1, 9), pair_cell(2, 0), kCmpLesser, true},
      {p3(1, 2, 3), p3(1, 2, 4), kCmpLesser, true},
      {p3(1, 2, 3), p3(1, 2, 3), kCmpGreaterOrEqual, true},
      {p3(1, 2, 0), pair_cell(1, 2), kCmpEqual, false},  // not comparable
      {p3(1, 2, 0), p2(1, 2), kCmpEqual, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compare(c.a, c.b, c.op), c.result)
        << mold_of(c.a) << " op " << int(c.op) << " " << mold_of(c.b);
  // compare is wrapped in logic_cell so that the invalid-compare error raised for an ordering
  // shows up through outcome.
  EXPECT_EQ(outcome([] { return logic_cell(compare(p3(1, 2, 3), pair_cell(1, 2), kCmpLesser)); }),
            "!invalid-compare");
}

// Integer indexes start at 1, and the words x, y and z match in any case. Each coordinate comes
// back as a float!, so a whole number molds as "1.0".
TEST(PointTest, Pick) {
  struct Case {
    Cell point, index;
    const char* result;
  } cases[] = {
      {p2(1, 2.5f), word("y"), "2.5"},
      {p2(1, 2), i(1), "1.0"},
      {p3(1, 2, 3), i(3), "3.0"},
      {p3(1, 2, 3), word("Z"), "3.0"},
      {p2(1, 2), i(3), "!out-of-range"},
      {p2(1, 2), i(0), "!out-of-range"},
      {p2(1, 2), word("z"), "!cannot-use"},
      {p3(1, 2, 3), word("w"), "!cannot-use"},
      {p2(1, 2), *push_text("x"), "!out-of-range"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(kActionPick, {c.point, c.index}), c.result) << mold_of(c.index);
}

TEST(PointTest, PathAccess) {
  // StackSave restores the stack when the test ends, so the cells pushed here do not outlive it.
  StackSave save;
  // The point lives in a stack slot so that path sets can change its coordinates in place.
  Cell* point = stack_push_value(p3(1, 2, 3));
  EXPECT_EQ(mold_of(eval_path(point, word("z"))), "3.0");
  EXPECT_EQ(mold_of(eval_path(point, i(2))), "2.0");
  Cell five = i(5), half = f(0.5);
  // A set returns the assigned value as given: an integer 5 molds as "5", not "5.0".
  EXPECT_EQ(mold_of(eval_path(point, word("x"), &five)), "5");
  EXPECT_EQ(mold_of(eval_path(point, i(3), &half)), "0.5");
  // Both sets landed in the same cell: x is 5, z is 0.5, and y is untouched.
  EXPECT_EQ(mold_of(*point), "(5, 2, 0.5)");
  Cell* flat = stack_push_value(p2(1, 2));
  struct Case {
    Cell* point;
    Cell element;
    Cell value;  // none: get
    const char* error;
  } errors[] = {
      {flat, i(4), kNoneCell, "!invalid-path"},
      {flat, i(3), kNoneCell, "!invalid-path"},
      {flat, word("z"), kNoneCell, "!invalid-path"},
      {point, *push_text("x"), kNoneCell, "!invalid-path"},
      {flat, word("x"), *push_text("a"), "!invalid-type"},
      {flat, word("x"), pair_cell(1, 1), "!invalid-type"},
  };
  for (const Case& c : errors) {
    // A none value in the table means a get, passed to eval_path as a null value.
    const Cell* value = c.value.is(kTypeNone) ? nullptr : &c.value;
    EXPECT_EQ(outcome([&] { return eval_path(c.point, c.element, value); }), c.error) << mold_of(c.element);
  }
  // The failed sets left the point2D unchanged.
  EXPECT_EQ(mold_of(*flat), "(1, 2)");
}

// With /to, each coordinate rounds to the nearest multiple of the scale. A pair or point scale
// gives each coordinate its own step, and a point3D scale applied to a point2D uses only its first
// two steps.
TEST(PointTest, Round) {
  struct Case {
    Cell value;
    const char* refinement;  // null: plain round
    Cell scale;              // none: no /to
    const char* result;
  } cases[] = {
      {p2(1.26f, 2.74f), nullptr, f(0.5), "(1.5, 2.5)"},
      {p2(1.26f, 2.74f), nullptr, pair_cell(1, 2), "(1, 2)"},
      {p2(1.5f, -1.5f), nullptr, kNoneCell, "(2, -2)"},
      {p2(1.5f, -1.5f), "even", kNoneCell, "(2, -2)"},
      {p2(2.5f, -2.5f), "floor", kNoneCell, "(2, -3)"},
      {p2(2.5f, -2.5f), "half-down", kNoneCell, "(2, -2)"},
      {p3(1.26f, 2.74f, 3.3f), nullptr, p3(0.5f, 1, 2), "(1.5, 3, 4)"},
      {p2(1.26f, 2.74f), nullptr, p3(0.5f, 1, 2), "(1.5, 3)"},
      {p2(1.26f, 2.74f), nullptr, p2(0.1f, 2), "(1.3, 2)"},
      {p2(1, 2), nullptr, make_cell(kTypeMoney), "!not-related"},
      {p2(1, 2), nullptr, *push_text("a"), "!expect-arg"},
  };
  for (const Case& c : cases) {
    // Refinements must be attached before value() runs the call.
    Act round(kActionRound, {c.value});
    if (c.refinement) round.ref(c.refinement);
    if (!c.scale.is(kTypeNone)) round.ref("to", c.scale);
    EXPECT_EQ(outcome([&] { return round.value(); }), c.result)
        << mold_of(c.value) << " " << (c.refinement ? c.refinement : "") << " " << mold_of(c.scale);
  }
}

TEST(PointTest, Random) {
  // Seeding with a point returns unset rather than a drawn point.
  EXPECT_TRUE(Act(kActionRandom, {p2(1, 2)}).ref("seed").value().is(kTypeUnset));
  Cell first = call_action(kActionRandom, {p3(10, 10, 10)});
  Act(kActionRandom, {p2(1, 2)}).ref("seed").value();
  Cell again = call_action(kActionRandom, {p3(10, 10, 10)});
  // Seeding again with the same point makes the next draw repeat the first.
  EXPECT_EQ(mold_of(again), mold_of(first));  // the same seed, the same draws
  // Each coordinate is drawn between 0 and its own value, whatever the sign: a 10 gives 0..10 and
  // a -5 gives -5..0.
  for (int n = 0; n < 50; n++) {
    Cell r = call_action(kActionRandom, {p3(0, 10, -5)});
    EXPECT_EQ(bits(point_x(&r)), 0u);  // zero stays 0
    EXPECT_GE(point_y(&r), 0.0f);
    EXPECT_LE(point_y(&r), 10.0f);
    EXPECT_LE(point_z(&r), 0.0f);
    EXPECT_GE(point_z(&r), -5.0f);
    // The secure draw keeps the same bounds, so a zero coordinate still comes back 0.
    r = Act(kActionRandom, {p2(2, 0)}).ref("secure").value();
    EXPECT_LE(point_x(&r), 2.0f);
    EXPECT_EQ(point_y(&r), 0.0f);
  }
}

TEST(PointTest, Producers) {
  Cell c = pair_cell(5, 6);
  c.header |= kFlagNewLine;
  // Initialising over a pair cell changes its type to point2D but keeps the new-line flag already
  // in its header.
  point2d_init(&c, 4, 5);
  EXPECT_TRUE(c.is(kTypePoint2D) && c.new_line());
  EXPECT_EQ(mold_of(c), "(4, 5)");
  Cell n = i(16777217);
  // 16777217 has no exact 32-bit float, so it rounds to the nearest one, 16777216; a float! is
  // narrowed the same way, giving 0.1f.
  EXPECT_EQ(point_number_to_float32(&n), 16777216.0f);
  n = f(0.1);
  EXPECT_EQ(point_number_to_float32(&n), 0.1f);
}

}  // namespace
}  // namespace kiv
