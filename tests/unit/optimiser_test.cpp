// The optimiser's switch seen through its interface (evaluator/optimiser.h):
// with KIV_FAST=off the reference calls none of the optimiser's hooks and no
// side table is made, whatever the code runs (blocks, functions, paths,
// every loop native, PARSE long enough to plan its rules); with it on, the
// same code reaches every hook, but none while it is traced. Each hook is
// wrapped here by one that counts its calls and passes them on.
#include "evaluator/optimiser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "eval_test.h"
#include "evaluator/base_env.h"
#include "evaluator/fast/code_internal.h"

namespace kiv {
namespace {

OptimiserHooks g_installed;

// A hook that counts its calls, then calls the installed one.
template <auto Hook>
struct Counted;
template <class R, class... A, R (*OptimiserHooks::*Hook)(A...)>
struct Counted<Hook> {
  static inline int calls = 0;
  static R call(A... a) {
    calls++;
    return (g_installed.*Hook)(a...);
  }
};

// The hooks but reset, the one every runtime's start calls.
#define KIV_TEST_HOOKS(X) \
  X(block_run)            \
  X(expr_run)             \
  X(path_try)             \
  X(loop_open)            \
  X(loop_close)           \
  X(loop_run)             \
  X(parse_planned)        \
  X(parse_repeat)         \
  X(parse_copy)           \
  X(parse_next_round)     \
  X(parse_plans_take)     \
  X(parse_plans_free)

// Every hook of the optimiser, counted.
OptimiserHooks counted_hooks() {
  OptimiserHooks hooks{};
  hooks.reset = Counted<&OptimiserHooks::reset>::call;
#define KIV_COUNTED(hook) hooks.hook = Counted<&OptimiserHooks::hook>::call;
  KIV_TEST_HOOKS(KIV_COUNTED)
#undef KIV_COUNTED
  return hooks;
}

// [f](name, calls) for the count of each hook but reset.
template <class F>
void each_count(F f) {
#define KIV_EACH(hook) f(#hook, Counted<&OptimiserHooks::hook>::calls);
  KIV_TEST_HOOKS(KIV_EACH)
#undef KIV_EACH
}

// The calls counted, "name=count " for each hook but reset.
std::string counts() {
  std::string out;
  each_count(
      [&](const char* name, int calls) { out += std::string(name) + "=" + std::to_string(calls) + " "; });
  return out;
}

// Code that takes every speed path when the optimiser is on: run four
// times, so that its blocks are compiled and made programs.
constexpr const char* kEveryPath = R"(
  f: func [n] [either n < 2 [n] [(f n - 1) + f n - 2]]
  o: make object! [x: 1]
  letters: make bitset! "ab"
  text: copy "" loop 40 [append text "ab "]
  r: 0
  loop 4 [
    r: r + f 6
    o/x: o/x + 1
    repeat i 3 [r: r + i]
    foreach v [1 2 3] [r: r + v]
    n: 0 while [n < 5] [n: n + 1]
    until [n: n - 1 n = 0]
    forever [n: n + 1 if n > 3 [break]]
    b: copy [1 2 3 4] remove-each v b [odd? v]
    t: [1 2 3] forall t [r: r + t/1]
    any [none r] all [r r]
    parse text [some [copy w some letters | skip]]
    parse text [some [some letters | skip]]
  ]
  reduce [r o/x b w]
)";

class OptimiserSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    g_installed = g_optimiser;
    optimiser_install(counted_hooks());
  }
  void TearDown() override {
    optimiser_install(g_installed);
    unsetenv("KIV_FAST");
    base_environment_init();
  }

  // A fresh runtime with KIV_FAST=[value], the counts zeroed once it is up.
  static void start(const char* value) {
    setenv("KIV_FAST", value, 1);
    base_environment_init();
    each_count([](const char*, int& calls) { calls = 0; });
    Counted<& OptimiserHooks::reset>::calls = 0;
  }
};

TEST_F(OptimiserSwitch, OffCallsNoHookAndMakesNoSideTable) {
  start("off");
  EXPECT_FALSE(fast_enabled_q());
  EXPECT_EQ(test::eval_mold(kEveryPath), "[104 5 [2 4] \"ab\"]");
  EXPECT_EQ(counts(),
            "block_run=0 expr_run=0 path_try=0 loop_open=0 loop_close=0 loop_run=0 parse_planned=0 "
            "parse_repeat=0 parse_copy=0 parse_next_round=0 parse_plans_take=0 parse_plans_free=0 ");
  EXPECT_EQ(Counted<&OptimiserHooks::reset>::calls, 0);
  EXPECT_TRUE(fast::g_caches.empty());
}

TEST_F(OptimiserSwitch, OnReachesEveryHook) {
  start("on");
  EXPECT_TRUE(fast_enabled_q());
  EXPECT_EQ(test::eval_mold(kEveryPath), "[104 5 [2 4] \"ab\"]");
  const std::string seen = counts();
  EXPECT_EQ(seen.find("=0 "), std::string::npos) << seen;
  EXPECT_FALSE(fast::g_caches.empty());
}

TEST_F(OptimiserSwitch, TracedCodeCallsNoHook) {
  // The same code hot (compiled, made programs, its rule plans kept), then
  // traced: the tracer asks for no event, so that only the traced code runs.
  start("on");
  ASSERT_EQ(test::eval_mold(std::string("code: [") + kEveryPath + "] do code"), "[104 5 [2 4] \"ab\"]");
  ASSERT_EQ(test::eval_mold("quiet: func [event code offset value ref frame] [[] none] 0"), "0");
  each_count([](const char*, int& calls) { calls = 0; });
  EXPECT_EQ(test::eval_mold("do/trace code :quiet"), "[104 5 [2 4] \"ab\"]");
  // The optimiser sees only the untraced block that calls do/trace, and its path.
  EXPECT_EQ(counts(),
            "block_run=1 expr_run=0 path_try=1 loop_open=0 loop_close=0 loop_run=0 parse_planned=0 "
            "parse_repeat=0 parse_copy=0 parse_next_round=0 parse_plans_take=0 parse_plans_free=0 ");
}

}  // namespace
}  // namespace kiv
