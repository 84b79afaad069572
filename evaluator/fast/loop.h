// Loop bodies run round after round (the loop hooks of
// evaluator/optimiser.h). A loop native looks its body's side table up once
// for the whole loop; when the body is one program of flat steps, the
// program may run the loop's next rounds itself, as the native's
// LoopRounds make them ready, without coming back to the native in between.
// Design: docs/evaluator.md.
#pragma once

#include "evaluator/optimiser.h"

namespace kiv::fast {

// The side table of the block [node], counted as in use until loop_close;
// the code epoch moves (a way into compiled code from a native).
CodeCache* loop_open(Node node);
void loop_close(CodeCache* c);

// MAY RUN KIV CODE. OptimiserHooks::loop_run: one round, by the block's
// program as far as it goes.
Status loop_run(CodeCache* c, const Cell* block, bool chain, LoopRounds* rounds);

}  // namespace kiv::fast
