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
// exactly as they do uncompiled. While tracing, and with the optimiser
// switched off, everything goes the general way.
//
// The mechanism is split by concern: code_internal.h (the forms and the
// side tables), compile.cpp (expressions compiled into ops and flat steps),
// run.cpp (ops run under their guards, blocks and loop bodies run by their
// programs), program.cpp (whole blocks made one program of flat steps),
// flat.cpp (flat steps run), cache.cpp (the side tables and the
// collector's sweep), loop.h and loop.cpp (what the loop natives ask).
#pragma once

#include <cstdint>

#include "evaluator/interp_internal.h"

namespace kiv::fast {

// MAY RUN KIV CODE. Runs the expressions of the block [node] from [index] to
// its tail, each with the stack top put back to [base] first (where it
// leaves its value) and [current] moved to it: the loop of eval_block and
// eval_block_here when the optimiser is on. While tracing, every
// expression goes the general way. On the way in the code epoch moves,
// unless it still is [unchanged_since] (not 0): a caller that ran a block
// before, read code_epoch() when that run ended and has run nothing since
// that may change a code cell (no Kiv code, no change to a block) vouches
// that the compiled forms found to hold then still hold.
Status code_run(Node node, int32_t index, Cell* base, const interp::CurrentCodeScope& current,
                uint64_t unchanged_since = 0);

// MAY RUN KIV CODE. Evaluates the one expression at [*index] of [node] (not
// at its tail) with its operators, pushes its value and moves [*index] past
// it: eval_expr for an expression of its own. Not while tracing.
Status code_eval_one(Node node, int32_t* index);

// Drops every side table (none may be running) and registers the
// collector's sweep callback once. Called by interp_init.
void code_cache_init();

}  // namespace kiv::fast
