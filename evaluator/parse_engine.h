// The PARSE engine's state, shared by parse.cpp (the engine: its states,
// frames and matchers, which define what every rule does) and the
// optimiser's rule plans (evaluator/fast/parse_plan.cpp), which the engine
// reaches through the optimiser's hooks (evaluator/optimiser.h) to run
// common rules in place while nothing traces it. Nothing else includes it.
//
// Registers: the input (a stable cell whose series is the one parsed; its own
// index is unused) with the parse index [pos] and the optional /part limit;
// the current rule block with the index [ri] of the next rule element; the
// match flag. Positions are absolute indexes into the buffers; lengths and
// elements are re-read after anything that may run Kiv code.
//
// Frames. A block frame records where to resume in the enclosing block and
// the input index at entry (restored when an alternative fails). A command
// frame records the command code, the index of its argument in the current
// block, the input index where it started and where its current iteration
// started, and the command's own values (repetition bounds, saved case mode,
// saved input for into). Cells a frame keeps (the enclosing rule block, a
// target word, a collected block, the input into replaced) live in the
// rule-stack block, three per frame.
//
// The trace callback sees the rule stack as a block of its own, made anew
// for each event (fill_trace_stack), three cells a frame, innermost last.
// A block frame: none, a triple! (index of its rule block in the enclosing
// block, input index and input length at entry) and the enclosing rule
// block. A command frame: a triple! (minimum, maximum, count of the current
// round), or for copy and set the target word; a triple! (index of the
// command in its block, input index and input length when its current
// round started); a pair! (command code, flag: 1 for keep pick). Indexes
// are 0-based; the outermost block frame's is -1. The cell on top tells the
// kinds apart. What the callback does to that block never reaches the
// engine's own.
// Design: docs/evaluator.md.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "datatypes/actions.h"
#include "datatypes/binary.h"
#include "datatypes/bitset.h"
#include "datatypes/block.h"
#include "datatypes/char.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/pair.h"
#include "datatypes/runtime_words.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/triple.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "evaluator/lexer.h"
#include "evaluator/natives.h"
#include "evaluator/optimiser.h"
#include "evaluator/parse.h"
#include "runtime/errors.h"
#include "runtime/fatal.h"
#include "runtime/typesets.h"

namespace kiv::fast {
class PlanRun;  // the rule plans' access to the engine (fast/parse_plan.cpp)
}

namespace kiv::parse_internal {

// Command codes of command frames (block frames carry kBlockFrame).
enum ParseCommand : int32_t {
  kBlockFrame = 0,
  kCmdRepeat = -1,
  kCmdTo = -2,
  kCmdThru = -3,
  kCmdCopy = -4,
  kCmdSet = -5,
  kCmdNot = -6,
  kCmdInto = -7,
  kCmdRemove = -9,
  kCmdWhile = -11,
  kCmdCollect = -12,
  kCmdKeep = -13,
  kCmdAhead = -16,
  kCmdChange = -17,
  kCmdChangeOnly = -18,
  kCmdCase = -19,
};

// Collect targets.
enum CollectTarget : int32_t { kCollectNew = 0, kCollectSet = 1, kCollectInto = 2, kCollectAfter = 3 };

struct Frame {
  int32_t code = kBlockFrame;
  int32_t ri = 0;         // block: where to resume in the enclosing block; command: its argument
  int32_t origin = 0;     // input index when the frame was pushed
  int32_t start = 0;      // input index at the start of the current iteration / attempt
  int32_t start_len = 0;  // input length then
  int32_t min = 0, max = 0, count = 0;
  // What a command's frame keeps for its end.
  int32_t outer_pos = 0;                       // into: the enclosing input's index
  int32_t outer_limit = 0;                     // into: the enclosing input's limit
  CollectTarget collect_target = kCollectNew;  // collect: where the kept values go
  bool keep_pick = false;                      // keep: pick, each matched value kept alone
  bool saved_case = false;                     // case: the mode to restore
  int32_t keyword = 0;                         // index of the keyword in its block (error argument)
  uint64_t epoch = 0;  // block: the code epoch when it was last found to be its repetition's argument
};

enum InputKind { kInputBlock, kInputString, kInputBinary };

inline InputKind input_kind_of(TypeId t) {
  if (is_any_block(t)) return kInputBlock;
  if (t == kTypeBinary) return kInputBinary;
  return kInputString;
}

// The keyword a word names (its RuntimeSymbol, from kSymAny to kSymChange),
// or -1.
int32_t keyword_of(const Cell* word);

// Cells of all running parse calls' stacks.
extern int32_t g_parse_cells;

// A false answer of the trace callback: the engine stops with its match flag.
struct TraceStop {};

enum State : uint8_t { kEnter, kLeave, kFinish, kRoute, kFetch, kFetchGeneral, kArg, kFail, kEnd };

class Engine {
 public:
  // MAY ALLOCATE.
  Engine(const ParseRequest& r, Cell* out);
  ~Engine();

  Status run();

 private:
  friend class fast::PlanRun;

  // ------------------------------------------------ input
  int32_t input_length() const { return series_total_length(input_); }
  int32_t input_end() const {
    int32_t total = input_length();
    return limit_ >= 0 && limit_ < total ? limit_ : total;
  }
  bool at_end() const { return pos_ >= input_end(); }
  // The input at [index] in [*out].
  void input_at(Cell* out, int32_t index) const {
    *out = *input_;
    out->set_head(index);
    out->clear_new_line();
  }
  // The element at [index] (a char!, an integer! byte, or a cell).
  Cell element_at(int32_t index) const {
    if (kind_ == kInputBlock) return *block_cell_at(input_, index);
    if (kind_ == kInputBinary) return integer_cell(*series_unit_at(series_buffer_of(input_), index));
    return char_cell(string_char_at(input_, uint32_t(index)));
  }

  // ------------------------------------------------ rules
  int32_t rules_tail() const { return int32_t(series_buffer_of(rules_)->cell_count()); }
  // The rule element at [i]; none past the tail (a paren may have cut the block).
  Cell rule_at(int32_t i) const {
    SeriesBuffer* b = series_buffer_of(rules_);
    return i >= 0 && uint32_t(i) < b->cell_count() ? b->head_cell()[i] : kNoneCell;
  }
  // The keyword [word] names (keyword_of), remembered for this call: the
  // symbols of the rules stay what they are while the engine runs.
  int32_t keyword_of_word(const Cell* word) {
    int32_t sym = word_symbol(word);
    KeywordEntry& e = keywords_[uint32_t(sym) % kKeywordSlots];
    if (e.symbol != sym || sym <= 0) {
      e.symbol = sym;
      e.keyword = keyword_of(word);
    }
    return e.keyword;
  }
  // Reads the rule element at [ri_] into [*out] and steps past it; at the
  // tail raises parse-end naming the keyword at [keyword].
  void next_arg(Cell* out, int32_t keyword) {
    if (ri_ >= rules_tail()) {
      Cell k = rule_at(keyword);
      raise_error(kErrScriptParseEnd, &k);
    }
    *out = rule_at(ri_++);
  }
  bool word_q(const Cell* c, RuntimeSymbol s) const {
    return c->is(kTypeWord) && runtime_symbol_q(word_symbol(c), s);
  }

  // ------------------------------------------------ frames
  void check_stack(int32_t extra) {
    if (g_parse_cells + extra > kParseStackLimit) raise_error(kErrScriptParseStack);
  }
  Frame& top() { return frames_.back(); }
  bool command_on_top() const { return !frames_.empty() && frames_.back().code != kBlockFrame; }
  Cell* frame_cell(size_t frame, int i) { return series_cells(stack_->node()) + (frame * 3 + size_t(i)); }
  void push_frame(const Frame& f) {
    check_stack(3);
    // Cells past the frames in use are reused.
    int32_t at = int32_t(frames_.size() * 3);
    if (series_total_length(stack_) < at + 3) reserve_tail(stack_->node(), 3 * sizeof(Cell));
    Cell* cells = series_cells(stack_->node()) + at;
    for (int i = 0; i < 3; i++) cells[i] = kNoneCell;
    frames_.push_back(f);
    g_parse_cells += 3;
    cells_held_ += 3;
  }
  void pop_frame() {
    frames_.pop_back();
    g_parse_cells -= 3;
    cells_held_ -= 3;
  }

  // ------------------------------------------------ the two doors
  // Whatever the engine does that may change a block goes through one of
  // its two doors, and each moves the code epoch (evaluator/optimiser.h)
  // once it is through, however it ends: the rule plans, and the compiled
  // forms of the code the engine runs, compare what they read again then.
  // Nothing else the engine does runs Kiv code or changes a block, but the
  // rule stack it keeps for the trace callback, which only the callback
  // sees, through the first door.
  //
  // MAY RUN KIV CODE. The first door: [code] runs Kiv code, or C++ that may
  // run it (the trace callback, a store or a comparison that may run a
  // handler). A paren goes through it by eval_paren.
  template <class Code>
  decltype(auto) run_code(Code&& code) {
    EpochAfter after;
    return code();
  }
  // MAY RUN KIV CODE (an owner's handler). The second door: [change]
  // changes a series the engine holds: the input, a block it collects into.
  template <class Change>
  decltype(auto) change_series(Change&& change) {
    EpochAfter after;
    return change();
  }
  // MAY RUN KIV CODE. Sets [word] to [value] (stable cells): in place when
  // the store is plain, else through the first door (a handler may run).
  void store_word(Cell* word, const Cell* value) {
    if (Cell* slot = context_plain_store_slot(word_context(word), word_index(word)))
      *slot = *value;
    else
      run_code([&] { set_word_value_slow(word, value); });
  }

  // ------------------------------------------------ events
  // MAY ALLOCATE. The frames as the trace callback sees them (see above).
  void fill_trace_stack();
  void send(RuntimeValue event) {
    if (!callback_) return;
    run_code([&] {
      fill_trace_stack();
      Cell* args = stack_push();
      *args = runtime_value(event);
      *stack_push() = logic_cell(match_);
      Cell* r = stack_push_cell(rules_);
      r->set_head(std::min(ri_, rules_tail()));
      input_at(stack_push(), pos_);
      stack_push_cell(trace_stack_);
      Cell* result = stack_push();
      call_value(callback_, args, 5, result);
      bool go = truthy(result);
      g_stack.top = args;
      if (!go) throw TraceStop{};
    });
  }

  // ------------------------------------------------ matching
  CompareOp compare_op() const { return case_ ? kCmpStrictEqual : kCmpEqual; }
  // Length of [value]'s match at [at] in string or binary input, or -1.
  int32_t match_text_at(int32_t at, const Cell* value);
  // Length matched by the literal [value] at [at] (block input: 1), or -1.
  int32_t match_literal_at(int32_t at, const Cell* value);
  // Length matched by the datatype or typeset [rule] at [at], or -1.
  int32_t match_type_at(int32_t at, const Cell* rule);
  bool type_in_rule(TypeId t, const Cell* rule) const {
    return rule->is(kTypeDatatype) ? datatype_type(rule) == t : typeset_has_q(rule, t);
  }

  // ------------------------------------------------ the states
  State dispatch();
  State keyword(int32_t sym_index);
  State finish();
  // A command's frame pushed (open_command), then its push event: on to its argument.
  State start_command(int32_t code, int32_t keyword, int32_t min = 0, int32_t max = 0);
  void open_command(int32_t code, int32_t keyword, int32_t min = 0, int32_t max = 0);
  State to_thru_value(const Cell* value);
  // A speed path of to and thru with [value] in text or bytes, while
  // nothing traces the engine: the input searched as find searches it,
  // which stops where trying the value at each index in turn would, with
  // nothing run in between. Sets the match flag, and the index to the match
  // (past it when [thru]); false, with nothing changed, for a value of
  // another type.
  bool seek(const Cell* value, bool thru);
  State repeat_value(const Cell* value);
  [[gnu::always_inline]] inline void repeat_count(const Cell* value, int32_t min, int32_t max);
  void copy_to_word(const Cell* word, int32_t origin);
  State after_paren(Status s);
  State do_break(bool reject);
  Status eval_paren(const Cell* paren, Cell* result);
  // Same series as the input (type and buffer) for position words.
  bool input_position_q(const Cell* v) const {
    return v->type() == input_->type() && v->node() == input_->node();
  }
  // The block of the innermost collect among the frames below [below].
  Cell* current_collect_block(size_t below);
  void keep_value(const Cell* v, size_t below = SIZE_MAX);
  void keep_range(int32_t from, int32_t to, bool pick);
  void modify_remove(int32_t from, int32_t n);
  int32_t modify_insert(int32_t at, const Cell* value, bool only);
  int32_t modify_change(int32_t at, int32_t n, const Cell* value, bool only);
  // The value [*v] names as the argument of insert or change: a paren run,
  // a word looked up, a literal as it is.
  Status resolve_value(Cell* v);

  Cell* out_;
  const Cell* callback_;
  // Every rule the general way: the engine is traced (/trace), the code
  // around it is traced, or the optimiser is off.
  bool general_;
  Cell* input_;
  Cell* rules_;
  Cell* cur_;
  // Scratch cells on the data stack, so what they hold is rooted:
  Cell* arg_;     // a command's argument as next_arg reads it, or the input at an index
  Cell* result_;  // what a paren, a copy or a normalised literal rule gives
  Cell* item_;    // the input's item (or position) a literal is matched against; a kept value
  Cell* collected_;
  Cell* stack_;
  Cell* trace_stack_;  // the rule stack the trace callback sees; none untraced
  int32_t pos_ = 0;
  int32_t limit_ = -1;
  int32_t ri_ = 0;
  InputKind kind_;
  bool case_ = false;
  bool match_ = true;
  bool break_flag_ = false;
  bool reject_ = false;
  bool as_arg_ = false;
  bool result_collected_ = false;
  int32_t collect_depth_ = 0;
  int32_t cells_held_ = 0;
  Status pending_ = kStatusOk;
  std::vector<Frame> frames_;
  // The rule plans of the blocks met (fast/parse_plan.h), which the
  // optimiser hands on from one parse call to the next; null while
  // something traces the engine or the optimiser is off. A block is
  // planned when met again (in a later call, or after the code epoch
  // moved), or once the engine has fetched [kPlanAfter] rules the general
  // way: a short parse of rules met once makes no plan.
  static constexpr int32_t kPlanAfter = 64;
  fast::PlanCache* plans_ = nullptr;
  int32_t general_fetches_ = 0;
  // The code epoch when the last paren ended (see eval_paren).
  uint64_t paren_epoch_ = 0;
  struct KeywordEntry {
    int32_t symbol = 0;
    int32_t keyword = 0;  // read once [symbol] is set
  };
  static constexpr uint32_t kKeywordSlots = 32;
  KeywordEntry keywords_[kKeywordSlots];
};

// Matches [value] between [min] and [max] times (max negative: no bound)
// from the index: sets the match flag, and the index past the matches.
inline void Engine::repeat_count(const Cell* value, int32_t min, int32_t max) {
  int32_t count = 0;
  int32_t p = pos_;
  if (kind_ == kInputString && value->is(kTypeBitset)) {
    // Characters of a bitset: read in place, nothing runs in between. The
    // run ends at a code point outside the bitset, the end or the bound,
    // where one more match would fail too.
    count = bitset_span(value->node(), input_->node(), p, input_end(), max);
    p += count;
  } else {
    while (max < 0 || count < max) {
      int32_t n = match_literal_at(p, value);
      if (n < 0) break;
      count++;
      if (n == 0) break;
      p += n;
    }
  }
  match_ = count >= min;
  if (match_) pos_ = p;
}

}  // namespace kiv::parse_internal
