// PARSE's rule plans: the elements of a rule block read once, and what
// each does, so that the engine runs the common block-level rules (bars,
// some/any/opt and copy over a charset, a char or a text, to and thru, copy
// over them, words naming such a value, a datatype or a block, parens,
// skip, end) one after another in place, without the states between them,
// while nothing traces it. A plan keeps a copy of its block's cells
// (epoch.h), compared again only when the code epoch moved, and is made
// anew when they differ. Values are never planned: words are read at each
// use. A repetition over a block that goes on starts its next round in the
// block's own frame. The engine asks for all of this through the PARSE
// hooks of evaluator/optimiser.h, which this file's functions answer.
//
// The plans outlive the parse call that made them: an engine that ends
// gives its PlanCache back, and the next one takes it, so that rules parsed
// line by line are planned once. A plan is only ever looked up by the
// node of the rule block the engine holds, and a cache handed on trusts
// none of its plans until their cells were compared again, so a node that
// died and was reused meanwhile is never read through an old plan.
// Design: docs/evaluator.md.
#pragma once

#include <cstdint>
#include <vector>

#include "evaluator/fast/epoch.h"
#include "evaluator/optimiser.h"

namespace kiv::fast {

// What a rule block's element at some index does, read once from the block
// (see plan_of_rules): the common block-level rules that run in place.
enum PlanKind : uint8_t {
  kPlanOther,     // anything else: the state machine runs it
  kPlanBar,       // |
  kPlanRepeat,    // some, any or opt, then a word that is no keyword or a charset, char or text
  kPlanCopy,      // copy word, then optionally some, any or opt, then such a rule
  kPlanSeek,      // to or thru, then end, or a word that is no keyword or a charset, char, text or binary
  kPlanCopySeek,  // copy word, then kPlanSeek's rule
  kPlanParen,     // a paren
  kPlanMatch,     // a charset, a char or a text, matched once
  kPlanWord,      // a word that is no keyword, bound: its value read as dispatch reads it
  kPlanSkip,      // skip
  kPlanEnd,       // end
};

struct PlanOp {
  PlanKind kind = kPlanOther;
  bool counted = false;  // kPlanCopy: through some, any or opt (their frame counts)
  bool thru = false;     // kPlanSeek, kPlanCopySeek: thru, not to
  int32_t min = 0, max = 0;
  int32_t value = 0;      // the index of the rule repeated or sought
  int32_t next_bar = -1;  // the index of the first | at or after this one, or -1
};

// The elements of one rule block as they were read, and what each does.
struct RulePlan {
  BlockCopy copy;  // the block's cells from 0 as read; copy.seen: the epoch they last held at
  int32_t rebuilt = 0;
  bool planned = false;   // false: too long, changed again and again, or met once; the state machine runs it
  bool met_once = false;  // planned when met again (copy.cells is empty)
  std::vector<PlanOp> ops;
};

// The rule plans of the parse call running, made at its first planned fetch
// or handed on from the calls before it: the plans of the last blocks met,
// in slots reused in turn, and the last two found, which a block entered
// again is most often.
struct PlanCache {
  static constexpr int32_t kSlots = 16;
  static constexpr int32_t kMaxCells = 64;    // a longer block is not planned
  static constexpr int32_t kMaxRebuilds = 8;  // nor one changed more often
  RulePlan plans[kSlots];
  int32_t next = 0;
  RulePlan* last = nullptr;
  RulePlan* prev = nullptr;
};

// The PARSE hooks (OptimiserHooks::parse_planned and the rest).
parse_internal::State parse_planned(parse_internal::Engine& engine);
bool parse_repeat(parse_internal::Engine& engine, int32_t min, int32_t max);
bool parse_copy(parse_internal::Engine& engine, const Cell* word);
bool parse_next_round(parse_internal::Engine& engine, int32_t tail);
PlanCache* parse_plans_take();
void parse_plans_free(PlanCache* plans);
// Drops the plans kept for later parse calls (a runtime's start).
void parse_plans_reset();

}  // namespace kiv::fast
