// The one interface between the reference and the optimiser. The reference
// (interpreter.cpp, the PARSE engine of parse.cpp and the loop natives of
// natives_control.cpp) alone defines what code does; evaluator/fast/
// computes the same results sooner. The reference includes no header under
// evaluator/fast/ (tools/check_layers.sh checks it): it reaches the
// optimiser through this header, which holds four things.
//
// The switch. KIV_FAST=off, read when a runtime starts, turns every speed
// path off: no hook below is called and no side table is made, and the
// data library's routines leave all their work to its Kiv code
// (library/data_routines.h). A suspected fault of a shortcut then shows as
// a difference between two runs.
//
// The code epoch: the one guard of everything the optimiser remembers
// about code. The compiled forms of code blocks and PARSE's rule plans each
// keep a copy of the cells they were read from, and trust it without
// comparing again while the epoch stands where it stood when the copy was
// last found to hold. The epoch moves whenever C++ outside the compiled
// forms may have run since it last moved: after every call out of compiled
// code and after a block's first runs (which go the general way), on every
// way into compiled code from elsewhere (block_run, unless its caller
// vouches that nothing ran since; expr_run; loop_open), after a loop
// native's own changes between rounds, and at PARSE's two doors (the Kiv
// code it runs, the changes it makes to a series); a new PARSE engine
// compares the plans it takes again. The compiled forms themselves change
// no code cells (their stores go to context slots). So a copy found to hold
// at some epoch still holds while the epoch stays the same. Builds with
// KIV_CODE_EPOCH_CHECK compare anyway and stop at the first change that did
// not move it.
//
// What a loop native does between two rounds of its body (LoopRounds), for
// a body's program that runs the next rounds itself.
//
// The hooks: plain function pointers in one struct, filled by
// evaluator/fast/ (fast_hooks(), fast/hooks.h) and installed by start-up
// (boot/init.cpp) before any Kiv code runs, as the core's hooks are for the
// layers. A runtime without them runs with the optimiser off. The reference
// calls none of them while tracing: traced code runs the general way, and
// compiled code never finds tracing on (the natives that turn it on run
// their code through the reference and turn it off before they return).
// Design: docs/evaluator.md.
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "runtime/exits.h"

namespace kiv {

// The optimiser's own types, opaque here.
namespace fast {
struct CodeCache;  // a block's side table
struct Op;         // a compiled operation
struct PlanCache;  // the rule plans of one parse call
}  // namespace fast
namespace interp {
class CurrentCodeScope;
}
namespace parse_internal {
class Engine;
enum State : uint8_t;
}  // namespace parse_internal

// ---------------------------------------------------------------- the switch

// True while the optimiser is on: a speed path beside the reference may
// run. Read on hot paths, so a plain global.
extern bool g_fast_enabled;
inline bool fast_enabled_q() { return g_fast_enabled; }

// A runtime's start (interp_init): reads KIV_FAST ("on" or "off"; unset is
// on; another value is reported on standard error and leaves it on). The
// optimiser is on only with its hooks installed; when it is, or was in an
// earlier runtime of this process, the side tables are dropped.
void optimiser_init();

// ---------------------------------------------------------------- the code epoch

extern uint64_t g_code_epoch;

// The code epoch now (never 0).
inline uint64_t code_epoch() { return g_code_epoch; }

// Tells every remembered reading that code cells may have changed.
inline void code_changed() { g_code_epoch++; }

// Moves the code epoch on when it goes, also when an error or a throw
// passes: what ran inside may have changed code cells.
class EpochAfter {
 public:
  EpochAfter() = default;
  ~EpochAfter() {
    if (!kept_) g_code_epoch++;
  }
  EpochAfter(const EpochAfter&) = delete;
  EpochAfter& operator=(const EpochAfter&) = delete;
  // Nothing ran after all, or what ran vouches for the epoch it left.
  void keep() { kept_ = true; }

 private:
  bool kept_ = false;
};

// ---------------------------------------------------------------- loop bodies

// What a loop native does between two rounds of its body, when the body's
// program ran a round whole: next() makes the next round ready (the loop
// word stored, the count moved on) and answers true, or changes nothing and
// answers false to leave the loop to the native again (it is over, or the
// next round needs more than a plain store). The rounds it makes ready run
// in the same run of the program, with no return to the native in between.
// next() runs no Kiv code and allocates nothing.
class LoopRounds {
 public:
  virtual bool next() = 0;
  // A condition block run before each next round (while's), by its side
  // table [cond] from [cond_head]: when its program stores nothing, its
  // steps run in the same run of steps, a value that is not true ending the
  // rounds; else the round goes back to the native.
  fast::CodeCache* cond = nullptr;
  int32_t cond_head = 0;
  // The word a round's next() stores into (repeat's and foreach's), or null.
  const Cell* word = nullptr;

 protected:
  ~LoopRounds() = default;
};

// ---------------------------------------------------------------- the hooks

struct OptimiserHooks {
  // Drops every side table and registers the collector's sweep over them
  // (once). A runtime's start; allocates no series.
  void (*reset)();

  // The interpreter (interpreter.cpp).
  //
  // MAY RUN KIV CODE. Runs the expressions of the block [node] from [index]
  // to its tail, each with the stack top put back to [base] first (where it
  // leaves its value) and [current] moved to it: the loop of eval_block and
  // eval_block_here. On the way in the code epoch moves, unless it still is
  // [unchanged_since] (not 0): a caller that ran a block before, read
  // code_epoch() when that run ended and has run nothing since that may
  // change a code cell (no Kiv code, no change to a block) vouches that the
  // compiled forms found to hold then still hold.
  Status (*block_run)(Node node, int32_t index, Cell* base, const interp::CurrentCodeScope& current,
                      uint64_t unchanged_since);
  // MAY RUN KIV CODE. Evaluates the one expression at [*index] of [node]
  // (not at its tail) with its operators, pushes its value and moves
  // [*index] past it: eval_expr for an expression of its own.
  Status (*expr_run)(Node node, int32_t* index);
  // MAY ALLOCATE (the push of the result). Evaluates the path!, get-path!
  // or set-path! [path] as eval_path would, with [value] and [push] as
  // there, when it is a word whose value is an object! followed by one word
  // naming a field of it, and nothing would be reported or notified on the
  // way. False, having changed nothing, for everything else.
  bool (*path_try)(const Cell* path, const Cell* value, bool push);

  // The loop natives (natives_control.cpp): a body run round after round.
  //
  // The side table of the block [node], counted as in use until loop_close.
  // The code epoch moves: the native may have changed a block since
  // compiled code last ran.
  fast::CodeCache* (*loop_open)(Node node);
  void (*loop_close)(fast::CodeCache* side);
  // MAY RUN KIV CODE. One round of the block [block] (a stable cell, its
  // side table [side]) inside the loop's catch point, as eval_block_here
  // would run it; with [chain] its value goes into the call's result slot
  // too. With [rounds], the rounds they make ready after a round the
  // block's program ran whole run too: the value is the last round's.
  Status (*loop_run)(fast::CodeCache* side, const Cell* block, bool chain, LoopRounds* rounds);

  // The PARSE engine (parse.cpp), while nothing traces it or the code
  // around it. Each runs rules in place as the engine's states would run
  // them.
  //
  // MAY RUN KIV CODE (a paren). The block-level rules from the engine's
  // rule index, by the current block's plan, up to one the state machine
  // must run: the state to go on in. The engine holds its rule plans
  // (parse_plans_take).
  parse_internal::State (*parse_planned)(parse_internal::Engine& engine);
  // A repetition from [min] to [max] of the rule at the rule index, when it
  // is a charset, a character or a text (or a word naming one): run at once
  // without a frame, true. False, with nothing changed, for any other rule.
  bool (*parse_repeat)(parse_internal::Engine& engine, int32_t min, int32_t max);
  // MAY RUN KIV CODE (a store's handler). copy [word] over such a rule, alone
  // or after any, some or opt: run at once, true; else false, nothing changed.
  bool (*parse_copy)(parse_internal::Engine& engine, const Cell* word);
  // The block on top that ends matched (its length [tail]) starts its
  // repetition's next round in its own frame: true. False, nothing changed.
  bool (*parse_next_round)(parse_internal::Engine& engine, int32_t tail);
  // The rule plans earlier parse calls made (or none yet), for a new engine
  // to use while it runs; parse_planned makes and keeps them there.
  fast::PlanCache* (*parse_plans_take)();
  // Gives back the rule plans of an engine that ends: kept for a later
  // engine (parse_plans_take), a few at most, the rest freed.
  void (*parse_plans_free)(fast::PlanCache* plans);
};

// The hooks installed; all null until then.
extern OptimiserHooks g_optimiser;

// Start-up, before any Kiv code runs: the optimiser's hooks, every one set.
void optimiser_install(const OptimiserHooks& hooks);

}  // namespace kiv
