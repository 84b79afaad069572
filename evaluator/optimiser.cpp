// The switch, the code epoch and the optimiser's hooks (see optimiser.h).
// Design: docs/evaluator.md.
#include "evaluator/optimiser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/fatal.h"

namespace kiv {

bool g_fast_enabled = false;
uint64_t g_code_epoch = 1;
OptimiserHooks g_optimiser{};

namespace {

// The optimiser was on in some runtime of this process: its side tables
// may hold what that runtime left.
bool g_fast_was_on = false;

}  // namespace

void optimiser_install(const OptimiserHooks& hooks) {
  fatal_assert(hooks.reset && hooks.block_run && hooks.expr_run && hooks.path_try && hooks.loop_open &&
               hooks.loop_close && hooks.loop_run && hooks.parse_planned && hooks.parse_repeat &&
               hooks.parse_copy && hooks.parse_next_round && hooks.parse_plans_take &&
               hooks.parse_plans_free);
  g_optimiser = hooks;
}

void optimiser_init() {
  bool on = true;
  const char* text = std::getenv("KIV_FAST");
  if (text && std::strcmp(text, "off") == 0)
    on = false;
  else if (text && std::strcmp(text, "on") != 0)
    std::fprintf(stderr, "KIV_FAST: expected on or off, not %s\n", text);
  g_fast_enabled = on && g_optimiser.reset;
  if (g_fast_enabled || g_fast_was_on) g_optimiser.reset();
  g_fast_was_on = g_fast_was_on || g_fast_enabled;
}

}  // namespace kiv
