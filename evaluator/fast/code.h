// The compiled form of code blocks: a side table per block that runs as
// code more than once, holding for each expression start the operations
// the expression resolved to when it was compiled (a word's plain value, a
// call of a known callee with its argument count and accepted types, the
// operators that follow, a paren, an object field path), run without
// re-reading the callee's argument list or re-dispatching on every cell.
//
// The general path (interpreter.cpp) stays the reference: an operation is
// trusted only while its guards hold (the code cells it was compiled from
// are still there, a callee or operator word still holds the very value it
// held); any failing guard evaluates the rest of that operand the general
// way, from the same position, and the expression is compiled again at its
// next run. Word values are always read live. So a block changed while it
// runs, a word rebound, a function redefined or an object extended behave
// exactly as they do uncompiled. Traced code, and all code with the
// optimiser switched off, never comes here: the reference runs it.
//
// The mechanism is split by concern: code_internal.h (the forms and the
// side tables), steps.def (the flat steps, one line each), compile.h and
// compile.cpp (expressions compiled into ops and flat steps), run.cpp (ops
// run under their guards, blocks and loop bodies run by their programs),
// program.cpp (whole blocks made one program of flat steps), flat.cpp
// (flat steps run), cache.cpp (the side tables and the collector's sweep),
// loop.h (what the loop natives ask), hooks.cpp (the hooks the reference
// calls, evaluator/optimiser.h).
// Design: docs/evaluator.md.
#pragma once

#include <cstdint>

#include "evaluator/interp_internal.h"

namespace kiv::fast {

// OptimiserHooks::block_run (evaluator/optimiser.h): the loop of eval_block
// and eval_block_here, compiled. MAY RUN KIV CODE.
Status code_run(Node node, int32_t index, Cell* base, const interp::CurrentCodeScope& current,
                uint64_t unchanged_since);

// OptimiserHooks::expr_run: eval_expr for an expression of its own,
// compiled. MAY RUN KIV CODE.
Status code_eval_one(Node node, int32_t* index);

// Drops every side table (none may be running) and registers the
// collector's sweep callback once: OptimiserHooks::reset.
void code_cache_init();

}  // namespace kiv::fast
