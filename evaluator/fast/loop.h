// Loop bodies run round after round. A loop native runs its body through a
// LoopBody, which looks the body's side table up once for the whole loop;
// when the body is one program of flat steps, the program may run the
// loop's next rounds itself, as the native's LoopRounds make them ready,
// without coming back to the native in between. With the optimiser off,
// each run is eval_block_here under the loop's catch point.
#pragma once

#include <algorithm>
#include <cstdint>

#include "evaluator/interp_internal.h"

namespace kiv::fast {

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

// ---------------------------------------------------------------- the loops' rounds

// The rounds of a counted loop (loop): [i] is the round that runs, from 1.
class CountRounds : public LoopRounds {
 public:
  explicit CountRounds(int32_t count) : count_(count) {}
  bool next() override;
  int32_t i = 1;

 protected:
  const int32_t count_;
};

// The rounds of repeat: the counter (the count argument's own cell) and the
// loop word set for each, by a plain store; a word whose store is not plain
// leaves the round to the native.
class RepeatRounds final : public CountRounds {
 public:
  RepeatRounds(int32_t count, Cell* counter, const Cell* loop_word) : CountRounds(count), counter_(counter) {
    word = loop_word;
  }
  bool next() override;

 private:
  Cell* counter_;
};

// The rounds of while: on while the condition's program, storing nothing,
// runs whole to a true value (in the body's run of steps, or here when that
// run cannot take it); anything else is for the native to see again.
class WhileRounds final : public LoopRounds {
 public:
  explicit WhileRounds(LoopBody& condition) { cond = &condition; }
  bool next() override;
};

// The rounds of foreach with one word over a series of cells (the block
// family), the series copy [series] walked: the word set to the cell at the
// index by a plain store and the index moved on; at the tail, or for a
// store that is not plain, the native sees the round.
class CellRounds final : public LoopRounds {
 public:
  CellRounds(Cell* series, const Cell* loop_word) : series_(series) { word = loop_word; }
  bool next() override;

 private:
  Cell* series_;
};

// Tells the compiled forms that code cells may have changed: for a loop
// native whose C++ changed a series or ran Kiv code between two runs of a
// LoopBody (and ran no Kiv code after that change before the next run).
void loop_changed();

}  // namespace kiv::fast
