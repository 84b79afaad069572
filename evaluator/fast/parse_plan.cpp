// PARSE's rule plans and the rules run in place (see parse_plan.h): the
// engine's shortcuts beside its states, which it asks for through its hooks
// (evaluator/optimiser.h) only while nothing traces it and the optimiser
// is on (Engine::general_).
// Design: docs/evaluator.md.
#include "evaluator/fast/parse_plan.h"

#include <memory>

#include "evaluator/parse_engine.h"

namespace kiv::fast {

using namespace parse_internal;

// The rule plans' access to an engine's registers and frames: each
// shortcut does what the engine's states would do, through the engine's
// own matchers and doors.
class PlanRun {
 public:
  static bool repeat_in_place(Engine& e, int32_t min, int32_t max);
  static bool copy_in_place(Engine& e, const Cell* word);
  static bool seek_in_place(Engine& e, const Cell* word, const Cell* rule, int32_t at, bool thru);
  [[gnu::always_inline]] static inline bool next_round_in_place(Engine& e, int32_t tail);
  static State run_planned(Engine& e);

 private:
  static bool simple_value_at(Engine& e, int32_t i, int32_t frame, Cell* out);
  static void build_plan(Engine& e, RulePlan* plan, int32_t n);
  static RulePlan* plan_of_rules(Engine& e, PlanCache& plans);
  // The plan of the current rule block (plan_of_rules), at once when it is
  // one of the last two found to hold at this epoch.
  static RulePlan* current_plan(Engine& e, PlanCache& plans) {
    Node node = e.rules_->node();
    const uint64_t epoch = code_epoch();
    if (plans.last && plans.last->copy.node == node) {
      if (plans.last->copy.seen == epoch) return checked_plan(plans);
    } else if (plans.prev && plans.prev->copy.node == node) {
      // The block left last, often the one entered again (the enclosing block).
      std::swap(plans.last, plans.prev);
      if (plans.last->copy.seen == epoch) return checked_plan(plans);
    } else {
      plans.prev = plans.last;
    }
    return plans.last = plan_of_rules(e, plans);
  }
  // The last plan, found to hold at this epoch. Builds that check the epoch
  // compare its cells anyway.
  static RulePlan* checked_plan(PlanCache& plans) {
#ifdef KIV_CODE_EPOCH_CHECK
    fatal_assert(!plans.last->planned || block_copy_holds(plans.last->copy));
#endif
    return plans.last;
  }
};

// A repetition of a charset, a character or a text, named by the rule at
// the index or by a word there, runs at once without a frame of its own when
// nothing traces the engine: what the frame would do, from the same lookup.
// False, with nothing changed, for any other rule.
bool PlanRun::repeat_in_place(Engine& e, int32_t min, int32_t max) {
  if (e.ri_ >= e.rules_tail() || !simple_value_at(e, e.ri_, 3, e.cur_)) return false;
  e.ri_++;
  e.repeat_count(e.cur_, min, max);
  return true;
}

// The rule at [i] (below the tail) when it is a charset, a character or a
// text, or a word not a keyword that holds one: that value in [*out]; false
// for any other. A [frame] of cells that would run it is checked against the
// stack limit as its push would be.
bool PlanRun::simple_value_at(Engine& e, int32_t i, int32_t frame, Cell* out) {
  Cell arg = e.rule_at(i);
  if (arg.is(kTypeWord)) {
    if (e.keyword_of_word(&arg) >= 0 || !word_context(&arg)) return false;
    if (frame) e.check_stack(frame);
    arg = *get_word_value(&arg);
    frame = 0;  // checked
  }
  TypeId t = arg.type();
  if (t != kTypeBitset && t != kTypeChar && !is_any_string(t)) return false;
  if (frame) e.check_stack(frame);
  *out = arg;
  return true;
}

// copy [word] followed by a charset, a character or a text, alone or after
// any, some or opt, runs at once when nothing traces the engine, as its
// frames would. False, with nothing changed, for any other rule.
bool PlanRun::copy_in_place(Engine& e, const Cell* word) {
  int32_t tail = e.rules_tail();
  if (e.ri_ >= tail) return false;
  int32_t i = e.ri_, min = 1, max = 1, frame = 0;
  Cell r = e.rule_at(i);
  if (r.is(kTypeWord)) {
    int32_t k = e.keyword_of_word(&r);
    if (k == kSymTo || k == kSymThru) {
      if (i + 1 >= tail) return false;
      Cell sought = e.rule_at(i + 1);
      if (sought.is(kTypeWord) && !e.word_q(&sought, kSymEnd) &&
          (e.keyword_of_word(&sought) >= 0 || !word_context(&sought)))
        return false;
      return seek_in_place(e, word, &sought, i + 1, k == kSymThru);
    }
    if (k == kSymSome || k == kSymAny || k == kSymOpt) {
      min = k == kSymSome ? 1 : 0;
      max = k == kSymOpt ? 1 : -1;
      frame = 3;
      if (++i >= tail) return false;
    } else if (k >= 0) {
      return false;
    }
  }
  // The copy's own frame counts while its rule is read.
  e.check_stack(3);
  parse_internal::g_parse_cells += 3;
  e.cells_held_ += 3;
  bool simple = simple_value_at(e, i, frame, e.cur_);
  parse_internal::g_parse_cells -= 3;
  e.cells_held_ -= 3;
  if (!simple) return false;
  e.ri_ = i + 1;
  int32_t origin = e.pos_;
  e.repeat_count(e.cur_, min, max);
  if (e.match_) e.copy_to_word(word, origin);
  return true;
}

// to or thru at once, [rule] (at index [at]) being end, or a charset, a
// char, a text, a binary! or a word that is no keyword naming one, and
// [word] (or null) the word a copy around them sets: as keyword(), the
// commands' frames and to_thru_value would run them, the frames counted
// against the stack limit while the rule is read. False, with nothing
// changed, for block input or a value that is not one the input is searched
// for (Engine::seek).
bool PlanRun::seek_in_place(Engine& e, const Cell* word, const Cell* rule, int32_t at, bool thru) {
  const bool to_end = e.word_q(rule, kSymEnd);
  if (!to_end && e.kind_ == kInputBlock) return false;
  const int32_t frames = (word ? 3 : 0) + (to_end ? 0 : 3);
  if (frames) e.check_stack(frames);
  const int32_t origin = e.pos_;
  if (to_end) {
    e.pos_ = std::max(e.pos_, e.input_end());
    e.match_ = true;
  } else {
    *e.cur_ = rule->is(kTypeWord) ? *get_word_value(rule) : *rule;
    if (!e.seek(e.cur_, thru)) return false;
  }
  e.ri_ = at + 1;
  if (word && e.match_) e.copy_to_word(word, origin);
  return true;
}

// A block that ends matched as the argument of a repetition that goes on
// with it again: the next round starts in the same block frame, set as its
// pop and a new push would leave it, when nothing traces the engine and the
// repetition's argument is still that block, or a word naming it ([tail]:
// the block's length). A block written in the rules is read again only
// when the epoch moved since it was last found; a word, every round, as a
// paren may have set it without changing any block.
inline bool PlanRun::next_round_in_place(Engine& e, int32_t tail) {
  size_t n = e.frames_.size();
  if (n < 2 || !e.match_ || e.break_flag_ || e.pending_ != kStatusOk) return false;
  Frame& r = e.frames_[n - 2];
  if (r.code != kCmdRepeat && r.code != kCmdWhile) return false;
  if (r.max >= 0 && r.count >= r.max) return false;
  int32_t length = e.input_length();
  if (r.code == kCmdRepeat && e.pos_ == r.start && length <= r.start_len) return false;
  Frame& f = e.frames_[n - 1];
  if (f.epoch != code_epoch()) {
    // The repetition's argument, read live in the enclosing block.
    SeriesBuffer* b = series_buffer_of(e.frame_cell(n - 1, 0));
    if (r.ri < 0 || uint32_t(r.ri) >= b->cell_count()) return false;
    const Cell* arg = b->head_cell() + r.ri;
    const bool word = arg->is(kTypeWord);
    if (word) {
      // A word naming a block, as dispatch would find it.
      if (e.keyword_of_word(arg) >= 0 || !word_context(arg)) return false;
      arg = get_word_value(arg);
    }
    if (!arg->is(kTypeBlock) || std::memcmp(arg, e.rules_, sizeof(Cell)) != 0) return false;
    if (!word) f.epoch = code_epoch();
  }
  r.count++;
  r.start = e.pos_;
  r.start_len = length;
  f.ri = r.ri + 1;
  f.origin = f.start = e.pos_;
  f.start_len = length;
  e.ri_ = series_clamp_head(e.rules_, tail);
  e.match_ = true;
  e.as_arg_ = false;
  return true;
}

// A rule that repeat_in_place and copy_in_place may run at once as it
// reads: a word that is no keyword, bound, or a charset, a char or a text.
static bool simple_rule_q(const Cell* c) {
  if (c->is(kTypeWord)) return word_context(c) != 0;
  TypeId t = c->type();
  return t == kTypeBitset || t == kTypeChar || is_any_string(t);
}

// A rule seek_in_place may run at once as it reads: a simple rule or a binary!.
static bool sought_rule_q(const Cell* c) { return simple_rule_q(c) || c->is(kTypeBinary); }

void PlanRun::build_plan(Engine& e, RulePlan* plan, int32_t n) {
  plan->ops.assign(size_t(n), PlanOp{});
  const Cell* c = plan->copy.cells.data();
  auto keyword_at = [&](int32_t i) { return c[i].is(kTypeWord) ? e.keyword_of_word(&c[i]) : -1; };
  auto simple_at = [&](int32_t i) { return i < n && keyword_at(i) < 0 && simple_rule_q(&c[i]); };
  // What to or thru seeks at [i]: end, or a rule seek_in_place runs.
  auto sought_at = [&](int32_t i) {
    return i < n && (keyword_at(i) == kSymEnd || (keyword_at(i) < 0 && sought_rule_q(&c[i])));
  };
  auto seek = [&](PlanOp& op, PlanKind kind, int32_t k, int32_t i) {
    op.kind = kind;
    op.thru = k == kSymThru;
    op.value = i;
  };
  int32_t bar = -1;
  for (int32_t i = n; i-- > 0;) {
    PlanOp& op = plan->ops[size_t(i)];
    int32_t k = keyword_at(i);
    if (k == kSymBar) {
      op.kind = kPlanBar;
      bar = i;
    } else if (k == kSymSome || k == kSymAny || k == kSymOpt) {
      if (simple_at(i + 1)) {
        op.kind = kPlanRepeat;
        op.min = k == kSymSome ? 1 : 0;
        op.max = k == kSymOpt ? 1 : -1;
        op.value = i + 1;
      }
    } else if (k == kSymTo || k == kSymThru) {
      if (sought_at(i + 1)) seek(op, kPlanSeek, k, i + 1);
    } else if (k == kSymCopy) {
      if (i + 1 < n && c[i + 1].is(kTypeWord)) {
        int32_t j = i + 2, kj = j < n ? keyword_at(j) : -1;
        op.min = op.max = 1;
        if ((kj == kSymTo || kj == kSymThru) && sought_at(j + 1)) {
          seek(op, kPlanCopySeek, kj, j + 1);
        } else {
          if (kj == kSymSome || kj == kSymAny || kj == kSymOpt) {
            op.min = kj == kSymSome ? 1 : 0;
            op.max = kj == kSymOpt ? 1 : -1;
            op.counted = true;
            j++;
          }
          if (simple_at(j)) {
            op.kind = kPlanCopy;
            op.value = j;
          }
        }
      }
    } else if (k == kSymSkip) {
      op.kind = kPlanSkip;
    } else if (k == kSymEnd) {
      op.kind = kPlanEnd;
    } else if (c[i].is(kTypeParen)) {
      op.kind = kPlanParen;
    } else if (k < 0 && simple_rule_q(&c[i])) {
      op.kind = c[i].is(kTypeWord) ? kPlanWord : kPlanMatch;
    }
    op.next_bar = bar;
  }
}

// The plan of the current rule block, compared with the block again when
// the code epoch moved since; unplanned when the block is too long or was
// changed again and again.
RulePlan* PlanRun::plan_of_rules(Engine& e, PlanCache& plans) {
  Node node = e.rules_->node();
  RulePlan* plan = nullptr;
  for (RulePlan& p : plans.plans)
    if (p.copy.node == node) {
      plan = &p;
      break;
    }
  const uint64_t epoch = code_epoch();
  const bool long_parse = e.general_fetches_ >= Engine::kPlanAfter;
  if (plan && plan->met_once) {
    // Met again: in a later parse call or since the epoch moved, or in a
    // parse that has run long.
    if (plan->copy.seen == epoch && !long_parse) return plan;
  } else if (plan && plan->copy.seen == epoch) {
    return plan;
  } else if (plan) {
    if (!plan->planned) {
      plan->copy.seen = epoch;
      return plan;
    }
    if (block_copy_trusted(plan->copy)) return plan;
    plan->rebuilt++;
  } else {
    plan = &plans.plans[plans.next];
    plans.next = (plans.next + 1) % PlanCache::kSlots;
    plan->rebuilt = 0;
    if (!long_parse) {
      // Met once: the state machine runs it, unless it is met again.
      plan->copy = BlockCopy{};
      plan->copy.node = node;
      plan->copy.seen = epoch;
      plan->planned = false;
      plan->met_once = true;
      return plan;
    }
  }
  plan->met_once = false;
  plan->copy = block_copy(node, 0);
  const int32_t n = int32_t(plan->copy.cells.size());
  plan->planned = n <= PlanCache::kMaxCells && plan->rebuilt <= PlanCache::kMaxRebuilds;
  if (plan->planned) build_plan(e, plan, n);
  return plan;
}

// The block-level rules while nothing traces the engine: those planned run
// here one after another, each as dispatch and the states after it would
// run it; any other goes to the state machine (kFetchGeneral), at its index.
State PlanRun::run_planned(Engine& e) {
  PlanCache& plans = *e.plans_;
  RulePlan* plan = nullptr;
  for (;;) {
    if (!plan || plan->copy.seen != code_epoch()) {
      plan = current_plan(e, plans);
      if (!plan->planned) return kFetchGeneral;
    }
    int32_t tail = int32_t(plan->copy.cells.size());
    if (e.ri_ >= tail) {
      // The block ends matched (kLeave): its next round, if any, goes on here.
      if (next_round_in_place(e, tail)) {
        interrupt_check();
        continue;
      }
      return kLeave;
    }
    if (e.ri_ < 0) return kFetchGeneral;
    const PlanOp& op = plan->ops[size_t(e.ri_)];
    e.as_arg_ = false;
    switch (op.kind) {
      case kPlanOther: return kFetchGeneral;
      case kPlanBar:
        e.ri_++;
        e.match_ = true;
        if (next_round_in_place(e, tail)) {
          interrupt_check();
          continue;
        }
        return kLeave;
      case kPlanRepeat: {
        // As keyword() and repeat_in_place: the repetition's frame counts
        // while its rule is read.
        const Cell* rule = &plan->copy.cells[size_t(op.value)];
        e.check_stack(3);
        *e.cur_ = rule->is(kTypeWord) ? *get_word_value(rule) : *rule;
        TypeId t = e.cur_->type();
        if (t != kTypeBitset && t != kTypeChar && !is_any_string(t)) return kFetchGeneral;
        e.ri_ = op.value + 1;
        e.repeat_count(e.cur_, op.min, op.max);
        break;
      }
      case kPlanSeek:
        if (!seek_in_place(e, nullptr, &plan->copy.cells[size_t(op.value)], op.value, op.thru))
          return kFetchGeneral;
        break;
      case kPlanCopySeek: {
        Cell word = plan->copy.cells[size_t(e.ri_ + 1)];
        if (!seek_in_place(e, &word, &plan->copy.cells[size_t(op.value)], op.value, op.thru))
          return kFetchGeneral;
        break;
      }
      case kPlanCopy: {
        // As copy_in_place: the copy's frame counts while its rule is read,
        // and the repetition's too when there is one.
        const Cell* rule = &plan->copy.cells[size_t(op.value)];
        Cell word = plan->copy.cells[size_t(e.ri_ + 1)];
        e.check_stack(3);
        if (op.counted && rule->is(kTypeWord)) e.check_stack(6);
        *e.cur_ = rule->is(kTypeWord) ? *get_word_value(rule) : *rule;
        TypeId t = e.cur_->type();
        if (t != kTypeBitset && t != kTypeChar && !is_any_string(t)) return kFetchGeneral;
        if (op.counted && !rule->is(kTypeWord)) e.check_stack(6);
        e.ri_ = op.value + 1;
        int32_t origin = e.pos_;
        e.repeat_count(e.cur_, op.min, op.max);
        if (e.match_) e.copy_to_word(&word, origin);
        break;
      }
      case kPlanParen: {
        *e.cur_ = plan->copy.cells[size_t(e.ri_)];
        e.ri_++;
        State s = e.after_paren(e.eval_paren(e.cur_, e.arg_));
        if (s != kRoute || e.pending_ != kStatusOk) return s;
        break;
      }
      case kPlanWord: {
        // As dispatch: the word's value, dispatched in its place, for the
        // values that match or enter here; any other goes the general way.
        Cell v = *get_word_value(&plan->copy.cells[size_t(e.ri_)]);
        TypeId t = v.type();
        if (t == kTypeBlock) {
          *e.cur_ = v;
          e.ri_++;
          return kEnter;
        }
        if (t == kTypeDatatype || t == kTypeTypeset) {
          *e.cur_ = v;
          e.ri_++;
          int32_t n = e.match_type_at(e.pos_, e.cur_);
          e.match_ = n >= 0;
          if (e.match_) e.pos_ += n;
          break;
        }
        if (t != kTypeBitset && t != kTypeChar && !is_any_string(t)) return kFetchGeneral;
        *e.cur_ = v;
        e.ri_++;
        int32_t n = e.match_literal_at(e.pos_, e.cur_);
        e.match_ = n >= 0;
        if (e.match_) e.pos_ += n;
        break;
      }
      case kPlanMatch: {
        *e.cur_ = plan->copy.cells[size_t(e.ri_)];
        e.ri_++;
        int32_t n = e.match_literal_at(e.pos_, e.cur_);
        e.match_ = n >= 0;
        if (e.match_) e.pos_ += n;
        break;
      }
      case kPlanSkip:
        e.ri_++;
        e.match_ = !e.at_end();
        if (e.match_) e.pos_++;
        break;
      case kPlanEnd:
        e.ri_++;
        e.match_ = e.at_end();
        break;
    }
    if (e.match_) continue;
    // As kFail: back to the block's start, on at the next alternative.
    e.pos_ = e.top().start;
    if (plan->copy.seen != code_epoch()) {
      plan = current_plan(e, plans);
      if (!plan->planned) return kFail;
    }
    if (e.ri_ >= int32_t(plan->copy.cells.size())) return kLeave;
    int32_t bar = plan->ops[size_t(e.ri_)].next_bar;
    if (bar < 0) return kLeave;
    e.ri_ = bar + 1;
    e.match_ = true;
  }
}

// ---------------------------------------------------------------- the hooks

State parse_planned(Engine& engine) { return PlanRun::run_planned(engine); }

bool parse_repeat(Engine& engine, int32_t min, int32_t max) {
  return PlanRun::repeat_in_place(engine, min, max);
}

bool parse_copy(Engine& engine, const Cell* word) { return PlanRun::copy_in_place(engine, word); }

bool parse_next_round(Engine& engine, int32_t tail) { return PlanRun::next_round_in_place(engine, tail); }

namespace {

// The plans of the parse calls that ended, for the next ones to take: a
// few, so that a call running inside another (a paren's) has its own.
std::vector<std::unique_ptr<PlanCache>> g_kept_plans;
constexpr size_t kKeptPlans = 4;

}  // namespace

PlanCache* parse_plans_take() {
  if (g_kept_plans.empty()) return new PlanCache;
  PlanCache* plans = g_kept_plans.back().release();
  g_kept_plans.pop_back();
  // Trusted again only once compared: the blocks may have changed, or died
  // and had their nodes reused, since.
  for (RulePlan& p : plans->plans) p.copy.seen = 0;
  return plans;
}

void parse_plans_free(PlanCache* plans) {
  if (g_kept_plans.size() < kKeptPlans)
    g_kept_plans.emplace_back(plans);
  else
    delete plans;
}

void parse_plans_reset() { g_kept_plans.clear(); }

}  // namespace kiv::fast
