// The programs the optimiser makes of blocks, read by their steps' debug
// names (evaluator/fast/steps.def). Every table of Kiv code gives the same
// values whether a shortcut is taken or not, so a shortcut lost shows only
// here and in the benchmarks: each case is the shape of a benchmark's hot
// block, run twice the ordinary way (its callees' argument lists built)
// before its program is made. A change to what the compiler makes of these
// changes this table on purpose.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "eval_test.h"
#include "evaluator/base_env.h"
#include "evaluator/fast/code_internal.h"
#include "evaluator/library_calls.h"

namespace kiv {
namespace {

// The program of the block [source] evaluates to, or null; the block is
// left on the data stack.
std::unique_ptr<fast::Program> program_of(const std::string& source) {
  Cell* block;
  EXPECT_EQ(test::evaluate(source, &block), kStatusOk);
  Cell* value = stack_push();
  for (int run = 0; run < 2; run++) EXPECT_EQ(do_block(block, value), kStatusOk);
  return fast::program_build(block->node(), std::max(block->head(), 0));
}

// The steps of the program of the block [source] evaluates to, by name;
// "none" when the block makes none.
std::string program_steps(const std::string& source) {
  StackSave save;
  const std::unique_ptr<fast::Program> p = program_of(source);
  if (!p) return "none";
  std::string names;
  for (const fast::Flat& f : p->steps)
    names += std::string(names.empty() ? "" : " ") + fast::kFlatStepNames[f.step];
  return names;
}

TEST(FastProgram, BenchmarkShapesRunAsTheseSteps) {
  base_environment_init();
  struct Case {
    const char* source;
    const char* steps;
  } cases[] = {
      // a counting loop's body: global integers, an `if` whose branch is flat
      {"s: 0 c: 0 i: 1 [s: remainder s + i 1000003 if 0 = remainder i 3 [c: c + 1] i: i + 1]",
       "callees callee callee callee callee word operator-word builtin-const set-word const word "
       "builtin-const "
       "operator branch word operator-const set-word jump none word operator-const set-word"},
      // object fields read and stored by path; a branch that calls a native is taken the ordinary way
      {"p: make object! [x: 1 vx: 2] [p/x: p/x + p/vx if any [p/x < 0 p/x >= 1000] [p/vx: negate p/vx]]",
       "field apply-field follow set-field callee callee field-const any field-const any jump branch take "
       "jump none"},
      // a recursive function's call: its body runs as steps, without a frame
      {"f: func [n] [either n < 2 [n] [(f n - 1) + f n - 2]] [f 5]", "const call"},
      // a function of locals
      {"g: func [a b /local x] [x: a + b x - b] [g 1 2]", "const const call"},
      // a function with a refinement, called with it through a path and
      // without it: each call without a frame, the path's cells copied
      {"h: func [a b /x c] [either x [a - c] [a + b]] [h/x 1 2 3 h 1 2]",
       "callees callee const const const call-refined const const call-refined"},
      // a check over the columns of queens placed: a one-argument built-in
      // inside a paren inside `any`
      {"c: 2 col: 5 row: 3 r: 1 [if any [c = col (absolute c - col) = (row - r)] [return false] r: r + 1]",
       "callees callee callee callee callee callee callee word operator-word any word operator-word unary "
       "word "
       "operator-word operator any jump branch take jump none word operator-const set-word"},
      // a choice on a plain word (a refinement in a function's body)
      {"t: true c: 0 [if t [c: c + 1]]", "callee word branch word operator-const set-word jump none"},
  };
  for (const Case& c : cases) EXPECT_EQ(program_steps(c.source), c.steps) << c.source;
}

// The library's mod and modulo, and the // operator made from modulo, are
// computed by a step of their own, so that a block of them runs whole as
// steps; another function of the same name is called.
TEST(FastProgram, TheLibrarysModuloRunsAsSteps) {
  base_environment_init();
  {
    StackSave save;
    Cell* fn;
    ASSERT_EQ(test::evaluate("modulo: func [a b] [a] set to word! {//} make op! :modulo :modulo", &fn),
              kStatusOk);
    library_calls_set(LibraryCall::kModulo, fn);
  }
  const char* block = "i: 7.5 j: 0 [i: i // 2 j: modulo i -2.0 j: j + modulo 7 2]";
  EXPECT_EQ(program_steps(block),
            "callees callee callee callee word const modulo set-word word const modulo set-word word const "
            "const modulo "
            "operator set-word");
  StackSave save;
  const std::unique_ptr<fast::Program> p = program_of(block);
  ASSERT_TRUE(p);
  Cell out;
  EXPECT_TRUE(fast::flat_run(p->steps, &out));
  EXPECT_EQ(test::mold(out, false), "2.5");
  EXPECT_EQ(program_steps("modulo: func [a b] [a] i: 7 [i: modulo i 2]"), "word const call set-word");
  const Cell none = make_cell(kTypeUnset);
  library_calls_set(LibraryCall::kModulo, &none);
}

}  // namespace
}  // namespace kiv
