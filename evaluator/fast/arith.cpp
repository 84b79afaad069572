// Number arithmetic computed in place (see arith.h).
// Design: docs/evaluator.md.
#include "evaluator/fast/arith.h"

#include "datatypes/float.h"

namespace kiv::fast {

bool number_arith(IntArith arith, const Cell* x, const Cell* y, Cell* out) {
  int op;
  switch (arith) {
    case kArithAdd: op = kMathAdd; break;
    case kArithSubtract: op = kMathSubtract; break;
    case kArithMultiply: op = kMathMultiply; break;
    case kArithDivide: op = kMathDivide; break;
    case kArithRemainder: op = kMathRemainder; break;
    // Comparisons, kArithMod, kArithModulo and kArithNone all reach here, so nothing is written
    // for them.
    default: return false;
  }
  const TypeId a = x->type(), b = y->type();
  // Two integers are refused because int_arith computes those; any operand that is neither
  // integer! nor float! also answers false.
  if (!((a == kTypeFloat && (b == kTypeFloat || b == kTypeInteger)) ||
        (a == kTypeInteger && b == kTypeFloat)))
    return false;
  // An integer operand is widened to double, so 3 + 1.5 gives the float! 4.5.
  const double dx = a == kTypeInteger ? double(integer_get(x)) : float_get(x);
  const double dy = b == kTypeInteger ? double(integer_get(y)) : float_get(y);
  store_cell_whole(out, float_cell(float_math_op(dx, dy, op)));
  return true;
}

}  // namespace kiv::fast
