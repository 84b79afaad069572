// The library's mod and modulo computed in place (see modulo.h). Their Kiv
// code, which each function below follows line by line:
//
//   mod: [if negative? r: remainder a b [r: r + b]
//         a: absolute-of a
//         either all [a + r = (a + b) positive? r + r - b] [r - b] [r]]
//   modulo: [r: mod a absolute-of b
//            if all [integer? a integer? b] [r: to integer! r]
//            either any [a - r = a r + b = b] [0] [r]]
//
// (their first lines, for chars, pairs, tuples and vectors, do nothing for
// numbers). absolute-of is absolute but for the integer! -2147483648, whose
// absolute it gives as the float! 2147483648.0: these leave that value to
// the code.
#include "evaluator/fast/modulo.h"

#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "evaluator/library_calls.h"

namespace kiv::fast {

namespace {

// mod on integers into [*out]: false where the code raises (remainder by
// zero, -2147483648 by -1), takes -2147483648's absolute or a sum overflows
// (integer! + and - then give a float!, which this leaves to the code).
bool integer_mod(int32_t a, int32_t b, int32_t* out) {
  if (b == 0 || (a == INT32_MIN && b == -1)) return false;
  int32_t r = a % b;
  if (r < 0 && __builtin_add_overflow(r, b, &r)) return false;
  if (a == INT32_MIN) return false;
  a = a < 0 ? -a : a;
  int32_t left, right;
  if (__builtin_add_overflow(a, r, &left) || __builtin_add_overflow(a, b, &right)) return false;
  if (left == right) {
    int32_t twice, over;
    if (__builtin_add_overflow(r, r, &twice) || __builtin_sub_overflow(twice, b, &over)) return false;
    if (over > 0 && __builtin_sub_overflow(r, b, &r)) return false;
  }
  *out = r;
  return true;
}

// A number as remainder, + and - take it with a float!: an integer! as
// its double.
struct Number {
  double value;
  bool integer;
  bool lowest;  // the integer! -2147483648, whose absolute is a float!
};

bool number_of(const Cell* c, Number* n) {
  if (c->is(kTypeInteger)) {
    *n = Number{double(integer_get(c)), true, integer_get(c) == INT32_MIN};
    return true;
  }
  if (!c->is(kTypeFloat)) return false;
  *n = Number{float_get(c), false, false};
  return true;
}

// mod on numbers one of which is a float!: every sum and comparison then
// has a float! on one side at least, so each is the float! arithmetic of
// the two as doubles (float_math_op) and = is float_almost_equal. The
// result is a float!.
bool float_mod(const Number& a, double b, double* out) {
  if (a.lowest) return false;
  double r = float_math_op(a.value, b, kMathRemainder);
  if (r < 0.0) r = r + b;
  const double x = float_abs(a.value);
  if (float_almost_equal(x + r, x + b) && (r + r) - b > 0.0) r = r - b;
  *out = r;
  return true;
}

// mod [a] [b] (modulo [a] [b] with [modulo]) on two integers into [*out].
bool integer_modulo(bool modulo, int32_t a, int32_t b, Cell* out) {
  int32_t r;
  if (!modulo) {
    if (!integer_mod(a, b, &r)) return false;
    store_cell_whole(out, integer_cell(r));
    return true;
  }
  if (b == INT32_MIN || !integer_mod(a, b < 0 ? -b : b, &r)) return false;
  int32_t less, more = 0;
  if (__builtin_sub_overflow(a, r, &less)) return false;
  if (less != a && __builtin_add_overflow(r, b, &more)) return false;
  store_cell_whole(out, integer_cell(less == a || more == b ? 0 : r));
  return true;
}

// The same on two numbers, each an integer! or a float!, at least one a
// float!.
bool number_modulo(bool modulo, const Cell* a, const Cell* b, Cell* out) {
  Number x, y;
  if (!number_of(a, &x) || !number_of(b, &y) || (x.integer && y.integer)) return false;
  double r;
  if (!modulo) {
    if (!float_mod(x, y.value, &r)) return false;
    store_cell_whole(out, float_cell(r));
    return true;
  }
  if (y.lowest || !float_mod(x, float_abs(y.value), &r)) return false;
  const bool negligible =
      float_almost_equal(x.value - r, x.value) || float_almost_equal(r + y.value, y.value);
  store_cell_whole(out, negligible ? integer_cell(0) : float_cell(r));
  return true;
}

}  // namespace

bool modulo_arith(IntArith arith, const Cell* x, const Cell* y, Cell* out) {
  if (arith != kArithMod && arith != kArithModulo) return false;
  if (x->is(kTypeInteger) && y->is(kTypeInteger))
    return integer_modulo(arith == kArithModulo, integer_get(x), integer_get(y), out);
  return number_modulo(arith == kArithModulo, x, y, out);
}

IntArith library_arith_of(const Cell* fn) {
  if (library_call_q(LibraryCall::kMod, fn)) return kArithMod;
  if (library_call_q(LibraryCall::kModulo, fn)) return kArithModulo;
  return kArithNone;
}

}  // namespace kiv::fast
