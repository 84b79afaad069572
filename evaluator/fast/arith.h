// Integer and number arithmetic computed in place by the optimiser, exactly
// as the callee's entry computes it: the actions and natives of two
// integers (+ - * / % and the comparisons), and float arithmetic of two
// numbers one of which is a float!. Each answers false, having written
// nothing, wherever the entry would give something else or raise (an
// overflow, a zero divisor, an inexact division), and the call then runs
// its entry.
// Design: docs/evaluator.md.
#pragma once

#include <cstdint>

#include "evaluator/interp_internal.h"

namespace kiv::fast {

using namespace kiv::interp;

// The arithmetic and comparisons of two integers that the actions and
// natives below compute (integer_builtin), named once for a callee so that
// compiled code computes them without looking at the callee again.
enum IntArith : uint8_t {
  kArithNone,  // not computed here
  kArithAdd,
  kArithSubtract,
  kArithMultiply,
  kArithRemainder,
  kArithDivide,
  kArithMod,     // the library's mod and modulo functions, computed by
  kArithModulo,  // modulo_arith alone (modulo.h)
  kArithEqual,
  kArithNotEqual,
  kArithLesser,
  kArithGreater,
  kArithLesserOrEqual,
  kArithGreaterOrEqual,
};

// The arithmetic the native! or action! [type] with [id] computes on two integers.
constexpr IntArith int_arith_of(TypeId type, uint32_t id) {
  if (type == kTypeAction) {
    switch (id) {
      case kActionAdd: return kArithAdd;
      case kActionSubtract: return kArithSubtract;
      case kActionMultiply: return kArithMultiply;
      case kActionRemainder: return kArithRemainder;
      case kActionDivide: return kArithDivide;
      default: return kArithNone;
    }
  }
  if (type != kTypeNative) return kArithNone;
  switch (id) {
    case kNativeEqualQ:
    case kNativeStrictEqualQ:
    case kNativeSameQ: return kArithEqual;
    case kNativeNotEqualQ: return kArithNotEqual;
    case kNativeLesserQ: return kArithLesser;
    case kNativeGreaterQ: return kArithGreater;
    case kNativeLesserOrEqualQ: return kArithLesserOrEqual;
    case kNativeGreaterOrEqualQ: return kArithGreaterOrEqual;
    default: return kArithNone;
  }
}

// The one-argument actions and natives that the optimiser computes on an
// integer (int_unary), named once for a callee.
enum IntUnary : uint8_t {
  kUnaryNone,  // not computed here
  kUnaryAbsolute,
  kUnaryNegate,
  kUnaryZeroQ,
  kUnaryEvenQ,
  kUnaryOddQ,
  kUnaryNegativeQ,
  kUnaryPositiveQ,
};

// What the native! or action! [type] with [id] computes on one integer.
constexpr IntUnary int_unary_of(TypeId type, uint32_t id) {
  if (type == kTypeAction) {
    switch (id) {
      case kActionAbsolute: return kUnaryAbsolute;
      case kActionNegate: return kUnaryNegate;
      case kActionEvenQ: return kUnaryEvenQ;
      case kActionOddQ: return kUnaryOddQ;
      default: return kUnaryNone;
    }
  }
  if (type != kTypeNative) return kUnaryNone;
  switch (id) {
    case kNativeZeroQ: return kUnaryZeroQ;
    case kNativeNegativeQ: return kUnaryNegativeQ;
    case kNativePositiveQ: return kUnaryPositiveQ;
    default: return kUnaryNone;
  }
}

// [unary] on the integer [x] done in place into [*out] exactly as the
// callee's entry would: false (nothing written) for kUnaryNone and where
// the entry raises (the absolute value or negation of -2147483648).
[[gnu::always_inline]] inline bool int_unary(IntUnary unary, int32_t x, Cell* out) {
  bool truth;
  switch (unary) {
    case kUnaryAbsolute:
    case kUnaryNegate:
      if (x == INT32_MIN) return false;
      store_cell_whole(out, integer_cell(unary == kUnaryNegate || x < 0 ? -x : x));
      return true;
    case kUnaryZeroQ: truth = x == 0; break;
    case kUnaryEvenQ: truth = (x & 1) == 0; break;
    case kUnaryOddQ: truth = (x & 1) == 1; break;
    case kUnaryNegativeQ: truth = x < 0; break;
    case kUnaryPositiveQ: truth = x > 0; break;
    default: return false;
  }
  store_cell_whole(out, logic_cell(truth));
  return true;
}

// [arith] on two integers done in place into [*out] exactly as the callee's
// entry would: false (nothing written) for kArithNone, and wherever the
// entry gives something else than an integer or a logic (an overflow gives a
// float!, an inexact division a float!) or raises (division by zero).
[[gnu::always_inline]] inline bool int_arith(IntArith arith, int32_t x, int32_t y, Cell* out) {
  int32_t r;
  switch (arith) {
    case kArithNone: return false;
    case kArithAdd:
      if (__builtin_add_overflow(x, y, &r)) return false;
      break;
    case kArithSubtract:
      if (__builtin_sub_overflow(x, y, &r)) return false;
      break;
    case kArithMultiply:
      if (__builtin_mul_overflow(x, y, &r)) return false;
      break;
    case kArithRemainder:
      if (y == 0 || (x == INT32_MIN && y == -1)) return false;
      r = x % y;
      break;
    case kArithDivide:
      if (y == 0 || (x == INT32_MIN && y == -1) || x % y != 0) return false;
      r = x / y;
      break;
    case kArithMod:
    case kArithModulo: return false;  // modulo_arith's
    default: {
      bool truth;
      switch (arith) {
        case kArithEqual: truth = x == y; break;
        case kArithNotEqual: truth = x != y; break;
        case kArithLesser: truth = x < y; break;
        case kArithGreater: truth = x > y; break;
        case kArithLesserOrEqual: truth = x <= y; break;
        default: truth = x >= y; break;
      }
      store_cell_whole(out, logic_cell(truth));
      return true;
    }
  }
  store_cell_whole(out, integer_cell(r));
  return true;
}

// [arith]'s arithmetic (none of its comparisons) on two numbers, an
// integer! or a float! each and not both integers, done into [*out] as the
// actions compute it: the float! of the two taken as doubles, with no error
// (float_math_op: infinities and NaN as they come). False, nothing written,
// for anything else.
bool number_arith(IntArith arith, const Cell* x, const Cell* y, Cell* out);

// The arithmetic and comparisons of two integers that the actions and
// natives of int_arith_of compute, done in place into [*out] exactly as
// their entries would (int_arith): false for any other callee.
[[gnu::always_inline]] inline bool integer_builtin(TypeId type, uint32_t id, int32_t x, int32_t y,
                                                   Cell* out) {
  return int_arith(int_arith_of(type, id), x, y, out);
}

// The call of the native or action at [fn_slot] whose arguments are
// fetched, computed on the spot when they are two integers (integer_builtin)
// or two numbers one of which is a float! (number_arith): its frame closed
// and its result in place of the function value, true. False, having
// changed nothing, otherwise. Runs no code and allocates nothing.
[[gnu::always_inline]] inline bool builtin_in_place(Cell* fn_slot, const CallShape& shape) {
  Cell* args = g_stack.arguments;
  if (shape.params != 2) return false;
  const IntArith arith = int_arith_of(fn_slot->type(), native_id(fn_slot));
  if (args[0].is(kTypeInteger) && args[1].is(kTypeInteger)
          ? int_arith(arith, integer_get(&args[0]), integer_get(&args[1]), fn_slot)
          : number_arith(arith, &args[0], &args[1], fn_slot)) {
    drop_builtin_call(fn_slot);
    return true;
  }
  return false;
}

// An operator on two integers computed in place into [*out], as its callee
// would compute it (integer_builtin): false (nothing written) otherwise,
// and for an operator over a function!.
[[gnu::always_inline]] inline bool integer_infix(const Cell& op, int32_t x, int32_t y, Cell* out) {
  const TypeId type = op_underlying_type(&op);
  if (type == kTypeFunction) return false;
  return integer_builtin(type, native_id(&op), x, y, out);
}

// True when the value at [i] of [b] is an operator word.
[[gnu::always_inline]] inline bool op_word_at(SeriesBuffer* b, uint32_t i) {
  if (i >= b->cell_count()) return false;
  const Cell* c = b->head_cell() + i;
  if (!c->is(kTypeWord)) return false;
  const Cell* v = peek_word_value(c);
  return v && v->is(kTypeOp);
}

}  // namespace kiv::fast
