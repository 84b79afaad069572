// PARSE's rule plans and the rules run in place (see parse_plan.h): the
// engine's shortcuts beside its states, each taken only while nothing
// traces the engine and the optimiser is on (Engine::general_).
#include "evaluator/parse_engine.h"

namespace kiv::parse_internal {

// A repetition of a charset, a character or a text, named by the rule at
// the index or by a word there, runs at once without a frame of its own when
// nothing traces the engine: what the frame would do, from the same lookup.
// False, with nothing changed, for any other rule.
bool Engine::repeat_in_place(int32_t min, int32_t max) {
  if (general_ || ri_ >= rules_tail() || !simple_value_at(ri_, 3, cur_)) return false;
  ri_++;
  repeat_count(cur_, min, max);
  return true;
}

// The rule at [i] (below the tail) when it is a charset, a character or a
// text, or a word not a keyword that holds one: that value in [*out]; false
// for any other. A [frame] of cells that would run it is checked against the
// stack limit as its push would be.
bool Engine::simple_value_at(int32_t i, int32_t frame, Cell* out) {
  Cell arg = rule_at(i);
  if (arg.is(kTypeWord)) {
    if (keyword_of_word(&arg) >= 0 || !word_context(&arg)) return false;
    if (frame) check_stack(frame);
    arg = *get_word_value(&arg);
    frame = 0;  // checked
  }
  TypeId t = arg.type();
  if (t != kTypeBitset && t != kTypeChar && !is_any_string(t)) return false;
  if (frame) check_stack(frame);
  *out = arg;
  return true;
}

// copy [word] followed by a charset, a character or a text, alone or after
// any, some or opt, runs at once when nothing traces the engine, as its
// frames would. False, with nothing changed, for any other rule.
bool Engine::copy_in_place(const Cell* word) {
  int32_t tail = rules_tail();
  if (general_ || ri_ >= tail) return false;
  int32_t i = ri_, min = 1, max = 1, frame = 0;
  Cell r = rule_at(i);
  if (r.is(kTypeWord)) {
    int32_t k = keyword_of_word(&r);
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
  check_stack(3);
  g_parse_cells += 3;
  cells_held_ += 3;
  bool simple = simple_value_at(i, frame, cur_);
  g_parse_cells -= 3;
  cells_held_ -= 3;
  if (!simple) return false;
  ri_ = i + 1;
  int32_t origin = pos_;
  repeat_count(cur_, min, max);
  if (match_) copy_to_word(word, origin);
  return true;
}

// A block that ends matched as the argument of a repetition that goes on
// with it again: the next round starts in the same block frame, set as its
// pop and a new push would leave it, when nothing traces the engine and the
// repetition's argument is still that block, or a word naming it ([tail]:
// the block's length). A block written in the rules is read again only
// when the epoch moved since it was last found; a word, every round, as a
// paren may have set it without changing any block.
bool Engine::next_round_in_place_at(int32_t tail) {
  size_t n = frames_.size();
  if (general_ || !match_ || break_flag_ || pending_ != kStatusOk) return false;
  Frame& r = frames_[n - 2];
  if (r.max >= 0 && r.count >= r.max) return false;
  int32_t length = input_length();
  if (r.code == kCmdRepeat && pos_ == r.start && length <= r.start_len) return false;
  Frame& f = frames_[n - 1];
  if (f.epoch != fast::code_epoch()) {
    // The repetition's argument, read live in the enclosing block.
    SeriesBuffer* b = series_buffer_of(frame_cell(n - 1, 0));
    if (r.ri < 0 || uint32_t(r.ri) >= b->cell_count()) return false;
    const Cell* arg = b->head_cell() + r.ri;
    const bool word = arg->is(kTypeWord);
    if (word) {
      // A word naming a block, as dispatch would find it.
      if (keyword_of_word(arg) >= 0 || !word_context(arg)) return false;
      arg = get_word_value(arg);
    }
    if (!arg->is(kTypeBlock) || std::memcmp(arg, rules_, sizeof(Cell)) != 0) return false;
    if (!word) f.epoch = fast::code_epoch();
  }
  r.count++;
  r.start = pos_;
  r.start_len = length;
  f.ri = r.ri + 1;
  f.origin = f.start = pos_;
  f.start_len = length;
  ri_ = series_clamp_head(rules_, tail);
  match_ = true;
  as_arg_ = false;
  return true;
}

// A rule that repeat_in_place and copy_in_place may run at once as it
// reads: a word that is no keyword, bound, or a charset, a char or a text.
bool Engine::simple_rule_q(const Cell* c) const {
  if (c->is(kTypeWord)) return word_context(c) != 0;
  TypeId t = c->type();
  return t == kTypeBitset || t == kTypeChar || is_any_string(t);
}

void Engine::build_plan(RulePlan* plan, int32_t n) {
  plan->ops.assign(size_t(n), PlanOp{});
  const Cell* c = plan->copy.cells.data();
  auto keyword_at = [&](int32_t i) { return c[i].is(kTypeWord) ? keyword_of_word(&c[i]) : -1; };
  auto simple_at = [&](int32_t i) { return i < n && keyword_at(i) < 0 && simple_rule_q(&c[i]); };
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
    } else if (k == kSymCopy) {
      if (i + 1 < n && c[i + 1].is(kTypeWord)) {
        int32_t j = i + 2, kj = j < n ? keyword_at(j) : -1;
        op.min = op.max = 1;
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
RulePlan* Engine::plan_of_rules() {
  Node node = rules_->node();
  RulePlan* plan = nullptr;
  if (plans_.empty()) plans_.resize(kPlanSlots);
  for (RulePlan& p : plans_)
    if (p.copy.node == node) {
      plan = &p;
      break;
    }
  const uint64_t epoch = fast::code_epoch();
  if (plan && plan->copy.seen == epoch) return plan;
  if (plan) {
    if (!plan->planned) {
      plan->copy.seen = epoch;
      return plan;
    }
    if (fast::block_copy_trusted(plan->copy)) return plan;
    plan->rebuilt++;
  } else {
    plan = &plans_[plan_next_];
    plan_next_ = (plan_next_ + 1) % kPlanSlots;
    plan->rebuilt = 0;
  }
  plan->copy = fast::block_copy(node, 0);
  const int32_t n = int32_t(plan->copy.cells.size());
  plan->planned = n <= kPlanMaxCells && plan->rebuilt <= kPlanMaxRebuilds;
  if (plan->planned) build_plan(plan, n);
  return plan;
}

// The block-level rules while nothing traces the engine: those planned run
// here one after another, each as dispatch and the states after it would
// run it; any other goes to the state machine (kFetchGeneral), at its index.
State Engine::run_planned() {
  RulePlan* plan = nullptr;
  for (;;) {
    if (!plan || plan->copy.seen != fast::code_epoch()) {
      plan = this->plan();
      if (!plan->planned) return kFetchGeneral;
    }
    int32_t tail = int32_t(plan->copy.cells.size());
    if (ri_ >= tail) {
      // The block ends matched (kLeave): its next round, if any, goes on here.
      if (next_round_in_place(tail)) {
        interrupt_check();
        continue;
      }
      return kLeave;
    }
    if (ri_ < 0) return kFetchGeneral;
    const PlanOp& op = plan->ops[size_t(ri_)];
    as_arg_ = false;
    switch (op.kind) {
      case kPlanOther: return kFetchGeneral;
      case kPlanBar:
        ri_++;
        match_ = true;
        if (next_round_in_place(tail)) {
          interrupt_check();
          continue;
        }
        return kLeave;
      case kPlanRepeat: {
        // As keyword() and repeat_in_place: the repetition's frame counts
        // while its rule is read.
        const Cell* rule = &plan->copy.cells[size_t(op.value)];
        check_stack(3);
        *cur_ = rule->is(kTypeWord) ? *get_word_value(rule) : *rule;
        TypeId t = cur_->type();
        if (t != kTypeBitset && t != kTypeChar && !is_any_string(t)) return kFetchGeneral;
        ri_ = op.value + 1;
        repeat_count(cur_, op.min, op.max);
        break;
      }
      case kPlanCopy: {
        // As copy_in_place: the copy's frame counts while its rule is read,
        // and the repetition's too when there is one.
        const Cell* rule = &plan->copy.cells[size_t(op.value)];
        Cell word = plan->copy.cells[size_t(ri_ + 1)];
        check_stack(3);
        if (op.counted && rule->is(kTypeWord)) check_stack(6);
        *cur_ = rule->is(kTypeWord) ? *get_word_value(rule) : *rule;
        TypeId t = cur_->type();
        if (t != kTypeBitset && t != kTypeChar && !is_any_string(t)) return kFetchGeneral;
        if (op.counted && !rule->is(kTypeWord)) check_stack(6);
        ri_ = op.value + 1;
        int32_t origin = pos_;
        repeat_count(cur_, op.min, op.max);
        if (match_) copy_to_word(&word, origin);
        break;
      }
      case kPlanParen: {
        *cur_ = plan->copy.cells[size_t(ri_)];
        ri_++;
        State s = after_paren(eval_paren(cur_, arg_));
        if (s != kRoute || pending_ != kStatusOk) return s;
        break;
      }
      case kPlanWord: {
        // As dispatch: the word's value, dispatched in its place, for the
        // values that match or enter here; any other goes the general way.
        Cell v = *get_word_value(&plan->copy.cells[size_t(ri_)]);
        TypeId t = v.type();
        if (t == kTypeBlock) {
          *cur_ = v;
          ri_++;
          return kEnter;
        }
        if (t == kTypeDatatype || t == kTypeTypeset) {
          *cur_ = v;
          ri_++;
          int32_t n = match_type_at(pos_, cur_);
          match_ = n >= 0;
          if (match_) pos_ += n;
          break;
        }
        if (t != kTypeBitset && t != kTypeChar && !is_any_string(t)) return kFetchGeneral;
        *cur_ = v;
        ri_++;
        int32_t n = match_literal_at(pos_, cur_);
        match_ = n >= 0;
        if (match_) pos_ += n;
        break;
      }
      case kPlanMatch: {
        *cur_ = plan->copy.cells[size_t(ri_)];
        ri_++;
        int32_t n = match_literal_at(pos_, cur_);
        match_ = n >= 0;
        if (match_) pos_ += n;
        break;
      }
      case kPlanSkip:
        ri_++;
        match_ = !at_end();
        if (match_) pos_++;
        break;
      case kPlanEnd:
        ri_++;
        match_ = at_end();
        break;
    }
    if (match_) continue;
    // As kFail: back to the block's start, on at the next alternative.
    pos_ = top().start;
    if (plan->copy.seen != fast::code_epoch()) {
      plan = this->plan();
      if (!plan->planned) return kFail;
    }
    if (ri_ >= int32_t(plan->copy.cells.size())) return kLeave;
    int32_t bar = plan->ops[size_t(ri_)].next_bar;
    if (bar < 0) return kLeave;
    ri_ = bar + 1;
    match_ = true;
  }
}

}  // namespace kiv::parse_internal
