// PARSE's rule plans: the elements of a rule block read once, and what
// each does, so that the engine runs the common block-level rules (bars,
// some/any/opt and copy over a charset, a char or a text, words naming such
// a value, a datatype or a block, parens, skip, end) one after another in
// place, without the states between them, while nothing traces it. A plan
// keeps a copy of its block's cells (epoch.h), compared again only when the
// code epoch moved, and is made anew when they differ. Values are never
// planned: words are read at each use. A repetition over a block that goes
// on starts its next round in the block's own frame.
#pragma once

#include <cstdint>
#include <vector>

#include "evaluator/fast/epoch.h"

namespace kiv::parse_internal {

// What a rule block's element at some index does, read once from the block
// (see Engine::plan_of_rules): the common block-level rules that run in place.
enum PlanKind : uint8_t {
  kPlanOther,   // anything else: the state machine runs it
  kPlanBar,     // |
  kPlanRepeat,  // some, any or opt, then a word that is no keyword or a charset, char or text
  kPlanCopy,    // copy word, then optionally some, any or opt, then such a rule
  kPlanParen,   // a paren
  kPlanMatch,   // a charset, a char or a text, matched once
  kPlanWord,    // a word that is no keyword, bound: its value read as dispatch reads it
  kPlanSkip,    // skip
  kPlanEnd,     // end
};

struct PlanOp {
  PlanKind kind = kPlanOther;
  bool counted = false;  // kPlanCopy: through some, any or opt (their frame counts)
  int32_t min = 0, max = 0;
  int32_t value = 0;      // kPlanRepeat, kPlanCopy: the index of the rule repeated
  int32_t next_bar = -1;  // the index of the first | at or after this one, or -1
};

// The elements of one rule block as they were read, and what each does.
struct RulePlan {
  fast::BlockCopy copy;  // the block's cells from 0 as read; copy.seen: the epoch they last held at
  int32_t rebuilt = 0;
  bool planned = false;  // false: too long, or changed again and again; the state machine runs it
  std::vector<PlanOp> ops;
};

}  // namespace kiv::parse_internal
