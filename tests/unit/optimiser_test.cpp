// The optimiser's switch seen through its interface (evaluator/optimiser.h):
// with KIV_FAST=off the reference calls none of the optimiser's hooks and no
// side table is made, whatever the code runs (blocks, functions, paths,
// every loop native, PARSE long enough to plan its rules); with it on, the
// same code reaches every hook. Each hook is wrapped here by one that counts
// its calls and passes them on.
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

// Every hook of the optimiser, [F] applied to each.
template <template <auto> class F>
OptimiserHooks each_hook() {
  return OptimiserHooks{
      .reset = F<&OptimiserHooks::reset>::call,
      .block_run = F<&OptimiserHooks::block_run>::call,
      .expr_run = F<&OptimiserHooks::expr_run>::call,
      .path_try = F<&OptimiserHooks::path_try>::call,
      .loop_open = F<&OptimiserHooks::loop_open>::call,
      .loop_close = F<&OptimiserHooks::loop_close>::call,
      .loop_run = F<&OptimiserHooks::loop_run>::call,
      .parse_planned = F<&OptimiserHooks::parse_planned>::call,
      .parse_repeat = F<&OptimiserHooks::parse_repeat>::call,
      .parse_copy = F<&OptimiserHooks::parse_copy>::call,
      .parse_next_round = F<&OptimiserHooks::parse_next_round>::call,
      .parse_plans_free = F<&OptimiserHooks::parse_plans_free>::call,
  };
}

// [f](name, calls) for the count of each hook but reset.
template <class F>
void each_count(F f) {
  f("block_run", Counted<&OptimiserHooks::block_run>::calls);
  f("expr_run", Counted<&OptimiserHooks::expr_run>::calls);
  f("path_try", Counted<&OptimiserHooks::path_try>::calls);
  f("loop_open", Counted<&OptimiserHooks::loop_open>::calls);
  f("loop_close", Counted<&OptimiserHooks::loop_close>::calls);
  f("loop_run", Counted<&OptimiserHooks::loop_run>::calls);
  f("parse_planned", Counted<&OptimiserHooks::parse_planned>::calls);
  f("parse_repeat", Counted<&OptimiserHooks::parse_repeat>::calls);
  f("parse_copy", Counted<&OptimiserHooks::parse_copy>::calls);
  f("parse_next_round", Counted<&OptimiserHooks::parse_next_round>::calls);
  f("parse_plans_free", Counted<&OptimiserHooks::parse_plans_free>::calls);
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
    optimiser_install(each_hook<Counted>());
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
            "parse_repeat=0 parse_copy=0 parse_next_round=0 parse_plans_free=0 ");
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

}  // namespace
}  // namespace kiv
