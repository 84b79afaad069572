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
// exactly as they do uncompiled. While tracing, everything goes the
// general way.
#pragma once

#include <algorithm>
#include <cstdint>

#include "evaluator/interp_internal.h"

namespace kiv::interp {

// MAY RUN KIV CODE. Runs the expressions of the block [node] from [index] to
// its tail, each with the stack top put back to [base] first (where it
// leaves its value) and [current] moved to it: the loop of eval_block and
// eval_block_here. While tracing, every expression goes the general way.
// On the way in the code epoch moves, unless it still is [unchanged_since]
// (not 0): a caller that ran a block before, read code_epoch() when that
// run ended and has run nothing since that may change a code cell (no Kiv
// code, no change to a block) vouches that the compiled forms found to hold
// then still hold.
Status code_run(Node node, int32_t index, Cell* base, const CurrentCodeScope& current,
                uint64_t unchanged_since = 0);

// The code epoch now (never 0): see code_run.
uint64_t code_epoch();

struct CodeCache;
class LoopBody;

// What a loop native does between two rounds of its body, when the body's
// program ran a round whole: next() makes the next round ready (the loop
// word stored, the count moved on) and answers true, or changes nothing and
// answers false to leave the loop to the native again (it is over, or the
// next round needs more than a plain store). The rounds it makes ready run
// in the same run of the program, with no return to the native in between.
// Runs no Kiv code and allocates nothing.
class LoopRounds {
 public:
  virtual bool next() = 0;
  // A condition run before each next round (while's): when its program
  // stores nothing, its steps run in the same run of steps, a value that
  // is not true ending the rounds, and next() is not asked; else next()
  // stands for it.
  LoopBody* cond = nullptr;
  // The word a round's next() stores into (repeat's and foreach's), or null.
  const Cell* word = nullptr;

 protected:
  ~LoopRounds() = default;
};

// A block run by a loop native round after round, each run eval_block_here
// for a caller that counted its depth already, with the block's side table
// looked up once for the whole loop and counted as in use until the loop
// ends. The loop's argument holds the block's series; the cell is copied,
// as the argument does not change while the loop runs.
class LoopBody {
 public:
  explicit LoopBody(const Cell* block);
  ~LoopBody();
  LoopBody(const LoopBody&) = delete;
  LoopBody& operator=(const LoopBody&) = delete;

  // MAY RUN KIV CODE. One run of the block inside a loop's catch point
  // (catch_exit_status for the loop target), made only when the block's
  // program does not run it whole; with [chain] its value goes into the
  // call's result slot too. With [rounds], the rounds it makes ready run
  // after a round the program ran whole: the value is the last round's.
  Status run_caught(bool chain, LoopRounds* rounds = nullptr);

  // The value of the block by its program into [*out], when that program
  // stores nothing and runs whole: true. False, having changed nothing,
  // otherwise (while tracing too). Runs no Kiv code, allocates nothing.
  bool value_whole(Cell* out);

  // The block's side table and the position its runs start at, for the
  // code cache's own use.
  CodeCache* cache() const { return cache_; }
  int32_t head() const { return std::max(block_.head(), 0); }

 private:
  Cell block_;
  CodeCache* cache_;
};

// MAY RUN KIV CODE. Evaluates the one expression at [*index] of [node] (not
// at its tail) with its operators, pushes its value and moves [*index] past
// it: eval_expr for an expression of its own. Not while tracing.
Status code_eval_one(Node node, int32_t* index);

// Tells the compiled forms that code cells may have changed: for C++ that
// changes a series between two runs of a LoopBody (and runs no Kiv code
// after that change before the next run).
void code_changed();

// Drops every side table (none may be running) and registers the
// collector's sweep callback once. Called by interp_init.
void code_cache_init();

}  // namespace kiv::interp
