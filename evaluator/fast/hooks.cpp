// The optimiser's hooks, filled in one place (see hooks.h).
// Design: docs/evaluator.md.
#include "evaluator/fast/hooks.h"

#include "evaluator/fast/code.h"
#include "evaluator/fast/loop.h"
#include "evaluator/fast/parse_plan.h"
#include "evaluator/fast/path.h"

namespace kiv {

namespace {

// A runtime's start: every side table dropped.
void reset() {
  fast::code_cache_init();
  fast::parse_plans_reset();
}

}  // namespace

OptimiserHooks fast_hooks() {
  return OptimiserHooks{
      .reset = reset,
      .block_run = fast::code_run,
      .expr_run = fast::code_eval_one,
      .path_try = fast::path_fast_try,
      .loop_open = fast::loop_open,
      .loop_close = fast::loop_close,
      .loop_run = fast::loop_run,
      .parse_planned = fast::parse_planned,
      .parse_repeat = fast::parse_repeat,
      .parse_copy = fast::parse_copy,
      .parse_next_round = fast::parse_next_round,
      .parse_plans_take = fast::parse_plans_take,
      .parse_plans_free = fast::parse_plans_free,
  };
}

}  // namespace kiv
