// The optimiser's answers to the reference's hooks (evaluator/optimiser.h),
// which start-up installs (boot/init.cpp).
// Design: docs/evaluator.md.
#pragma once

#include "evaluator/optimiser.h"

namespace kiv {

// Every hook of the optimiser with the function of evaluator/fast/ that answers it.
OptimiserHooks fast_hooks();

}  // namespace kiv
