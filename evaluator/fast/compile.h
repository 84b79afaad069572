// Expressions compiled into ops, and ops into flat steps: what compile.cpp
// offers the other parts of the code cache (see code_internal.h).
// Design: docs/evaluator.md.
#pragma once

#include <memory>
#include <vector>

#include "evaluator/fast/code_internal.h"

namespace kiv::fast {

// The expression starting at [at] of the block [node], compiled from its
// live cells and values. Allocates no series and runs no Kiv code.
std::unique_ptr<Expr> compile(Node node, int32_t at);

// The expression starting at [index] of the cache's block, compiled now
// when it is not yet or went stale.
[[gnu::noinline]] Expr* expr_compile_at(CodeCache* c, Node node, int32_t index);

[[gnu::always_inline]] inline Expr* expr_at(CodeCache* c, Node node, int32_t index) {
  if (size_t(index) < c->entries.size()) {
    Expr* e = c->entries[size_t(index)].get();
    if (e && (!e->stale || e->recompiles >= kMaxRecompiles)) return e;
  }
  return expr_compile_at(c, node, index);
}

// The word [word]'s context and slot, as a flat step reads or stores it.
FlatWord flat_word(const Cell& word);
// The flat step [step] reading the op [op].
Flat flat_step(FlatStep step, const Op* op);
// The step that looks for an operator word after [op]'s operand in [node].
Flat follow_step(const Op* op, Node node);
// True for a step that names a callee (its word checked against it).
bool callee_step_q(FlatStep step);
// True for a step that goes on elsewhere ([imm] a step index).
bool jump_step_q(FlatStep step);
// For each step of [steps], whether a jump lands there.
std::vector<bool> jump_landings(const std::vector<Flat>& steps);
// [out] in place of [steps], jumps moved to where their steps went ([moved]).
void take_moved_steps(std::vector<Flat>& steps, std::vector<Flat>& out, std::vector<int32_t>& moved);
// Each step of [steps] joined with the one after it where [join] (given
// the step and a copy of the next, which it makes the joined step) answers
// true; not where a jump lands on the second step. The jumps follow.
template <class Join>
void join_step_pairs(std::vector<Flat>& steps, Join join) {
  const size_t n = steps.size();
  const std::vector<bool> landing = jump_landings(steps);
  std::vector<Flat> out;
  std::vector<int32_t> moved(n + 1);
  for (size_t i = 0; i < n; i++) {
    moved[i] = int32_t(out.size());
    if (i + 1 < n && !landing[i + 1]) {
      Flat joined = steps[i + 1];
      if (join(steps[i], &joined)) {
        out.push_back(joined);
        moved[++i] = int32_t(out.size() - 1);
        continue;
      }
    }
    out.push_back(steps[i]);
  }
  take_moved_steps(steps, out, moved);
}
// [steps] made cheaper to run, with the same effects.
void finish_steps(std::vector<Flat>& steps);

}  // namespace kiv::fast
