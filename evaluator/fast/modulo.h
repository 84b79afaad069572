// The library's mod and modulo (library/core.kiv) computed in place for
// compiled calls of them (kArithMod and kArithModulo, arith.h), on two
// integers and on two numbers one of which is a float!. Each follows its
// function's Kiv code step by step, each step as the action or native it
// calls computes it: remainder, negative?, absolute, + and -, = (exact on
// integers, float_almost_equal on floats), positive?. Each answers false,
// having written nothing, wherever that code would raise or leave these
// cases (a zero integer divisor, the integer! -2147483648 whose absolute
// the code takes as a float!, an integer sum that overflows into a
// float!), and the call then runs the function.
//
// The function values stand for these only while they are the library's
// own (library_arith_of): the library is sealed against a script's
// assignments, so what mod calls and what modulo calls (mod among them)
// stay the library's, and a call of another value goes the ordinary way.
#pragma once

#include "evaluator/fast/arith.h"

namespace kiv::fast {

// kArithMod or kArithModulo when [fn] is the library's mod or modulo (a
// function!, or an op! made from it), else kArithNone. Reads only.
IntArith library_arith_of(const Cell* fn);

// [arith] (kArithMod: mod, kArithModulo: modulo) on two numbers, each an
// integer! or a float!, into [*out] (which may be [x]); false for another
// [arith] or other types.
bool modulo_arith(IntArith arith, const Cell* x, const Cell* y, Cell* out);

}  // namespace kiv::fast
