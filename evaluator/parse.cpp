// The PARSE engine's loop, its frames and its matchers, and the parse native.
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
// Whatever the engine does that may change a block goes through one of its
// two doors (run_code, change_series in parse_engine.h), which move the code
// epoch. The optimiser's rule plans run common rules in place beside these
// states, while nothing traces the engine or the code around it: the
// engine asks them through the optimiser's hooks (evaluator/optimiser.h),
// never with the optimiser off.
// Design: docs/evaluator.md.
#include "evaluator/parse.h"

#include <algorithm>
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
#include "datatypes/runtime_words.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "evaluator/interpreter.h"
#include "evaluator/lexer.h"
#include "evaluator/natives.h"
#include "evaluator/parse_engine.h"
#include "runtime/errors.h"
#include "runtime/fatal.h"
#include "runtime/root_block.h"
#include "runtime/typesets.h"

namespace kiv {

namespace parse_internal {

// The keyword a word names (its RuntimeSymbol, from kSymAny to kSymChange),
// or -1. The resolved symbols of the keywords are read once.
int32_t keyword_of(const Cell* word) {
  // By symbol id, with the symbol it resolved to when looked up, so that a
  // runtime started anew (its symbols renumbered) is never answered from an
  // old entry; the cache is dropped when the symbol table shrinks.
  struct Entry {
    int32_t resolved = 0;
    int8_t keyword = -1;
  };
  static std::vector<Entry> cache;
  static uint32_t symbols_seen = 0;
  if (symbol_count() < symbols_seen) cache.clear();
  symbols_seen = symbol_count();
  int32_t sym = word_symbol(word);
  if (sym <= 0) return -1;
  if (size_t(sym) >= cache.size()) cache.resize(size_t(sym) * 2 + 64);
  int32_t resolved = symbol_resolve(sym);
  Entry& e = cache[size_t(sym)];
  if (e.resolved != resolved) {
    e.resolved = resolved;
    e.keyword = -1;
    for (int s = kSymAny; s <= kSymChange; s++)
      if (s != kSymMinus && symbol_resolve(runtime_symbol(RuntimeSymbol(s))) == resolved)
        e.keyword = int8_t(s);
  }
  return e.keyword;
}

// Cells of all running parse calls' stacks.
int32_t g_parse_cells = 0;

namespace {

// The frame records of the last parse call that ended, kept for the next
// one (a nested call makes its own), as its rule-stack block is in the root
// slot kRootParseStack.
std::vector<Frame> g_spare_frames;
// Frames a parse call of a common depth uses.
constexpr size_t kKeptFrames = 64;

}  // namespace

Engine::Engine(const ParseRequest& r, Cell* out)
    : out_(out), callback_(r.callback), general_(r.callback || g_interp.tracing || !fast_enabled_q()) {
  case_ = r.case_sensitive;
  input_ = stack_push_cell(r.input);
  pos_ = series_clamp_head(input_, series_total_length(input_));
  limit_ = r.limit;
  kind_ = input_kind_of(input_->type());
  rules_ = stack_push_cell(r.rules);
  cur_ = stack_push();
  arg_ = stack_push();
  result_ = stack_push();
  item_ = stack_push();
  collected_ = stack_push();
  stack_ = stack_push();
  Cell* kept = root_slot(kRootParseStack);
  if (kept->is(kTypeBlock)) {
    *stack_ = *kept;
    *kept = kNoneCell;
  } else {
    init_block(stack_, 8);
  }
  trace_stack_ = stack_push();
  if (callback_) init_block(trace_stack_, 8);
  frames_.swap(g_spare_frames);
  frames_.clear();
  if (!general_) plans_ = g_optimiser.parse_plans_take();
}

Engine::~Engine() {
  g_parse_cells -= cells_held_;
  // Kept for the next call while of a common depth. Emptied, so that it
  // keeps nothing alive: its buffer serves the next call.
  if (frames_.capacity() <= kKeptFrames) {
    block_truncate(stack_, 0);
    if (!root_slot(kRootParseStack)->is(kTypeBlock)) *root_slot(kRootParseStack) = *stack_;
    if (frames_.capacity() > g_spare_frames.capacity()) frames_.swap(g_spare_frames);
  }
  if (plans_) g_optimiser.parse_plans_free(plans_);
}

int32_t Engine::match_text_at(int32_t at, const Cell* value) {
  int32_t end = input_end();
  TypeId t = value->type();
  if (at >= end) {
    // Only an empty text matches at the end.
    if (is_any_string(t) && kind_ == kInputString && string_length_clamped(const_cast<Cell*>(value)) == 0)
      return 0;
    return -1;
  }
  if (kind_ == kInputString && t != kTypeTag && is_any_string(t))
    return string_units_match_at(input_, at, end, value, case_);
  input_at(item_, at);
  if (kind_ == kInputString) {
    if (t == kTypeChar) {
      if (!string_match_head_q(item_, value, compare_op())) return -1;
      return 1;
    }
    if (t == kTypeBitset) return string_head_in_bitset_q(item_, value) ? 1 : -1;
    if (t != kTypeTag) return -1;
    int32_t n = string_length(value);
    if (at + n + 2 > end || !string_tag_brackets_q(item_, value, case_)) return -1;
    return n + 2;
  }
  // binary! input
  if (t == kTypeBitset) return binary_match_bitset_q(item_, value) ? 1 : -1;
  if (t == kTypeChar) return binary_match_value_q(item_, value) ? 1 : -1;
  if (t == kTypeInteger) {
    int32_t b = integer_get(value);
    return *series_unit_at(series_buffer_of(input_), at) == b ? 1 : -1;
  }
  if (!is_any_string(t) && t != kTypeBinary) return -1;
  // Stored bytes: a wide string's units count as their bytes.
  int32_t n =
      series_length_clamped(const_cast<Cell*>(value), false) * int32_t(series_buffer_of(value)->unit());
  if (at + n > end) return -1;
  return binary_match_value_q(item_, value) ? n : -1;
}

int32_t Engine::match_literal_at(int32_t at, const Cell* value) {
  if (kind_ != kInputBlock) return match_text_at(at, value);
  if (at >= input_end()) return -1;
  *item_ = *block_cell_at(input_, at);
  *result_ = *value;
  if (result_->is(kTypeLitWord)) result_->set_type(kTypeWord);
  if (result_->is(kTypeLitPath)) result_->set_type(kTypePath);
  // A comparison may run a handler.
  return run_code([&] { return action_compare(item_, result_, compare_op()); }) ? 1 : -1;
}

int32_t Engine::match_type_at(int32_t at, const Cell* rule) {
  if (kind_ == kInputString) raise_error(kErrScriptParseUnsupported);
  if (at >= input_end()) return -1;
  if (kind_ == kInputBlock) return type_in_rule(block_cell_at(input_, at)->type(), rule) ? 1 : -1;
  // binary!: the lexer classifies the token at the index.
  int32_t n = input_end() - at;
  std::vector<uint8_t> bytes(series_unit_at(series_buffer_of(input_), at),
                             series_unit_at(series_buffer_of(input_), at) + n);
  TranscodeRequest req;
  req.input = bytes.data();
  req.length = uint32_t(n);
  req.one_value = true;
  req.full_scan = true;
  req.output = false;
  uint32_t consumed = 0;
  int32_t t = transcode_input(item_, req, &consumed);
  if (t <= 0 || t > kMaxTypeId || consumed == 0) return -1;
  return type_in_rule(TypeId(t), rule) ? int32_t(consumed) : -1;
}

// The first door, for a paren. One that ends in an error or an exit moves
// the code epoch. One that ends as it should leaves the epoch where its
// code left it, and [paren_epoch_] says where that is: when the next paren
// finds it there still, nothing went through a door since, no code cell
// changed, and the compiled forms found to hold then still hold
// (do_block_again).
Status Engine::eval_paren(const Cell* paren, Cell* result) {
  Cell* p = stack_push_cell(paren);
  EpochAfter after;
  Status s = do_block_again(p, result, &paren_epoch_);
  if (s == kStatusOk) after.keep();
  g_stack.top = p;
  return s;
}

void Engine::fill_trace_stack() {
  block_truncate(trace_stack_, 0);
  for (size_t i = 0; i < frames_.size(); i++) {
    const Frame& f = frames_[i];
    Cell cells[3];
    if (f.code == kBlockFrame) {
      cells[0] = kNoneCell;
      // Its ri is where the enclosing block resumes: just past the rule block.
      cells[1] = triple_cell(f.ri - 1, f.origin, f.start_len);
      cells[2] = *frame_cell(i, 0);
    } else {
      const bool target = f.code == kCmdCopy || f.code == kCmdSet;
      cells[0] = target ? *frame_cell(i, 0) : triple_cell(f.min, f.max, f.count);
      cells[1] = triple_cell(f.keyword, f.start, f.start_len);
      cells[2] = pair_cell(f.code, f.code == kCmdKeep && f.keep_pick ? 1 : 0);
    }
    // The cells are copies: the frames and what they refer to stay where
    // they are while the block grows.
    for (const Cell& c : cells) block_append_value(trace_stack_, &c);
  }
}

State Engine::after_paren(Status s) {
  if (s != kStatusOk) {
    pending_ = s;
    return kEnd;
  }
  ri_ = std::min(ri_, rules_tail());
  pos_ = std::min(pos_, input_length());
  return kRoute;
}

Cell* Engine::current_collect_block(size_t below) {
  for (size_t i = std::min(below, frames_.size()); i-- > 0;)
    if (frames_[i].code == kCmdCollect) return frame_cell(i, 1);
  return nullptr;
}

void Engine::keep_value(const Cell* v, size_t below) {
  *item_ = *v;
  Cell* into = current_collect_block(below);
  *result_ = *into;
  change_series([&] { block_append_value(result_, item_); });
}

void Engine::keep_range(int32_t from, int32_t to, bool pick) {
  if (to <= from) return;
  if (to - from == 1 || pick) {
    for (int32_t i = from; i < to && i < input_length(); i++) {
      Cell e = element_at(i);
      keep_value(&e);
    }
    return;
  }
  input_at(arg_, from);
  Cell* result = ActionCall(kActionCopy).arg(*arg_).ref("part", integer_cell(to - from)).run();
  keep_value(result);
  g_stack.top = result;
}

void Engine::modify_remove(int32_t from, int32_t n) {
  if (n <= 0) return;
  Cell* s = stack_push();
  input_at(s, from);
  change_series([&] { ActionCall(kActionRemove).arg(*s).ref("part", integer_cell(n)).run(); });
  g_stack.top = s;
}

int32_t Engine::modify_insert(int32_t at, const Cell* value, bool only) {
  int32_t before = input_length();
  Cell* s = stack_push();
  input_at(s, std::clamp(at, 0, before));
  ActionCall insert(kActionInsert);
  insert.arg(*s).arg(*value);
  if (only) insert.ref("only");
  change_series([&] { insert.run(); });
  g_stack.top = s;
  return input_length() - before;
}

int32_t Engine::modify_change(int32_t at, int32_t n, const Cell* value, bool only) {
  int32_t before = input_length();
  Cell* s = stack_push();
  input_at(s, std::clamp(at, 0, before));
  ActionCall change(kActionChange);
  change.arg(*s).arg(*value);
  if (only) change.ref("only");
  change.ref("part", integer_cell(n));
  change_series([&] { change.run(); });
  g_stack.top = s;
  return input_length() - before + n;
}

Status Engine::resolve_value(Cell* v) {
  if (v->is(kTypeParen)) return eval_paren(v, v);
  if (v->is(kTypeWord)) {
    Cell w = *v;
    *v = *get_word_value(&w);
    if (v->is(kTypeUnset)) raise_error(kErrScriptNoValue, &w);
    return kStatusOk;
  }
  if (v->is(kTypePath)) raise_error(kErrScriptParseRule, v);
  return kStatusOk;
}

State Engine::start_command(int32_t code, int32_t keyword, int32_t min, int32_t max) {
  open_command(code, keyword, min, max);
  send(kWordPush);
  return kArg;
}

void Engine::open_command(int32_t code, int32_t keyword, int32_t min, int32_t max) {
  if (ri_ >= rules_tail()) {
    Cell k = rule_at(keyword);
    raise_error(kErrScriptParseEnd, &k);
  }
  Frame f;
  f.code = code;
  f.ri = ri_;
  f.origin = f.start = pos_;
  f.start_len = input_length();
  f.min = min;
  f.max = max;
  f.count = 1;
  f.keyword = keyword;
  push_frame(f);
}

State Engine::do_break(bool reject) {
  bool in_repeat = false;
  for (const Frame& f : frames_)
    if (f.code == kCmdRepeat || f.code == kCmdWhile) in_repeat = true;
  if (!in_repeat) {
    match_ = !reject;
    return kLeave;
  }
  break_flag_ = true;
  reject_ = reject;
  match_ = !reject;
  return kLeave;
}

// Repetition of a literal value: counted in place, no frame per iteration.
State Engine::repeat_value(const Cell* value) {
  repeat_count(value, top().min, top().max);
  send(kWordMatch);
  send(kWordPop);
  pop_frame();
  return kRoute;
}

// Sets [word] to a copy of the input from [origin] to the index.
void Engine::copy_to_word(const Cell* word, int32_t origin) {
  input_at(arg_, origin);
  int32_t n = std::max(0, pos_ - origin);
  Cell w = *word;
  if (kind_ != kInputBlock) {
    // Text and bytes copy by units: the range is in the buffer, as copy/part
    // would clamp it.
    int32_t from = std::min(origin, input_length());
    series_copy_units(arg_, from, std::min(n, input_length() - from), result_);
    store_word(&w, result_);
  } else {
    Cell* result = ActionCall(kActionCopy).arg(*arg_).ref("part", integer_cell(n)).run();
    store_word(&w, result);
    g_stack.top = result;
  }
}

// to/thru with a value: searched from the index.
State Engine::to_thru_value(const Cell* value) {
  bool thru = top().code == kCmdThru;
  int32_t end = input_end();
  match_ = false;
  bool by_type = kind_ == kInputBlock && (value->is(kTypeDatatype) || value->is(kTypeTypeset));
  if (!general_ && kind_ != kInputBlock && seek(value, thru)) {
    // decided at once
  } else if (kind_ == kInputString && value->is(kTypeChar) && case_) {
    // The common case: one character, exact.
    uint32_t cp = char_get(value);
    for (int32_t p = pos_; p < end; p++) {
      if (string_char_at(input_, uint32_t(p)) == cp) {
        pos_ = thru ? p + 1 : p;
        match_ = true;
        break;
      }
    }
  } else {
    for (int32_t p = pos_; p <= end; p++) {
      int32_t n = by_type ? match_type_at(p, value) : match_literal_at(p, value);
      if (n >= 0) {
        pos_ = thru ? p + n : p;
        match_ = true;
        break;
      }
      end = input_end();
    }
  }
  send(kWordPop);
  pop_frame();
  return kRoute;
}

bool Engine::seek(const Cell* value, bool thru) {
  int32_t length = 0;
  const int32_t found = string_parse_search(input_, pos_, input_end(), value, case_, &length);
  if (found == kParseSearchDeclined) return false;
  match_ = found >= 0;
  if (match_) pos_ = thru ? found + length : found;
  return true;
}

State Engine::dispatch() {
  switch (cur_->type()) {
    case kTypeWord: {
      int32_t k = keyword_of_word(cur_);
      if (k >= 0) return keyword(k);
      Cell w = *cur_;
      Cell v = *get_word_value(&w);
      if (v.is(kTypeUnset)) raise_error(kErrScriptParseRule, &w);
      if (v.is(kTypeWord) || v.is(kTypeSetWord) || v.is(kTypeGetWord)) {
        if (!as_arg_) raise_error(kErrScriptParseRule, &w);
        // As a command's argument, a word value is matched literally.
        *cur_ = v;
        int32_t n = match_literal_at(pos_, cur_);
        if (top().code == kCmdRepeat || top().code == kCmdWhile) return repeat_value(cur_);
        if (top().code == kCmdTo || top().code == kCmdThru) return to_thru_value(cur_);
        match_ = n >= 0;
        if (match_) pos_ += n;
        send(kWordMatch);
        return kRoute;
      }
      *cur_ = v;
      return dispatch();
    }
    case kTypeBlock: return kEnter;
    case kTypeDatatype:
    case kTypeTypeset: {
      if (as_arg_ && (top().code == kCmdTo || top().code == kCmdThru)) return to_thru_value(cur_);
      as_arg_ = false;
      int32_t n = match_type_at(pos_, cur_);
      match_ = n >= 0;
      if (match_) pos_ += n;
      return kRoute;
    }
    case kTypeSetWord: {
      as_arg_ = false;
      input_at(arg_, pos_);
      store_word(cur_, arg_);
      return kFetch;
    }
    case kTypeGetWord: {
      as_arg_ = false;
      Cell w = *cur_;
      Cell v = *get_word_value(&w);
      if (!input_position_q(&v)) raise_error(kErrScriptParseInvalidRef, &w);
      pos_ = series_clamp_head(&v, input_length());
      match_ = true;
      return kRoute;
    }
    case kTypeInteger: {
      as_arg_ = false;
      int32_t keyword_at = ri_ - 1;
      int32_t n = integer_get(cur_);
      int32_t m = n;
      if (n < 0) raise_error(kErrScriptOutOfRange, cur_);
      if (ri_ >= rules_tail()) raise_error(kErrScriptParseRule, cur_);
      Cell next = rule_at(ri_);
      if (next.is(kTypeWord)) {
        Cell w = next;
        if (keyword_of_word(&w) < 0 && word_context(&w)) {
          Cell v = *get_word_value(&w);
          if (v.is(kTypeInteger)) next = v;
        }
      }
      if (next.is(kTypeInteger)) {
        m = integer_get(&next);
        ri_++;
        if (m < 0) raise_error(kErrScriptOutOfRange, &next);
        if (m < n) raise_error(kErrScriptParseRule, &next);
        if (ri_ >= rules_tail()) raise_error(kErrScriptParseRule, &next);
      }
      if (m == 0) {
        ri_++;  // the rule that follows is skipped
        match_ = true;
        return kRoute;
      }
      if (!general_ && g_optimiser.parse_repeat(*this, n, m)) return kRoute;
      return start_command(kCmdRepeat, keyword_at, n, m);
    }
    case kTypeParen: {
      as_arg_ = false;
      Status s = eval_paren(cur_, arg_);
      if (s == kStatusOk) send(kWordParen);
      return after_paren(s);
    }
    case kTypePath:
    case kTypeSetPath:
    case kTypeGetPath: raise_error(kErrScriptParseRule, cur_);
    default: {
      if (as_arg_) {
        int32_t code = top().code;
        if (code == kCmdRepeat || code == kCmdWhile) return repeat_value(cur_);
        if (code == kCmdTo || code == kCmdThru) return to_thru_value(cur_);
      }
      as_arg_ = false;
      int32_t n = match_literal_at(pos_, cur_);
      match_ = n >= 0;
      if (match_) pos_ += n;
      send(kWordMatch);
      return kRoute;
    }
  }
}

State Engine::keyword(int32_t sym) {
  bool as_arg = as_arg_;
  as_arg_ = false;
  int32_t at = ri_ - 1;  // the keyword's index
  switch (sym) {
    case kSymBar:
      if (as_arg) raise_error(kErrScriptParseRule, cur_);
      match_ = true;
      return kLeave;
    case kSymSkip:
      match_ = !at_end();
      if (match_) pos_++;
      return kRoute;
    case kSymAny:
    case kSymSome:
    case kSymOpt: {
      int32_t min = sym == kSymSome ? 1 : 0, max = sym == kSymOpt ? 1 : -1;
      if (!general_ && g_optimiser.parse_repeat(*this, min, max)) return kRoute;
      return start_command(kCmdRepeat, at, min, max);
    }
    case kSymWhile: return start_command(kCmdWhile, at, 0, -1);
    case kSymTo:
    case kSymThru: {
      if (ri_ < rules_tail()) {
        Cell next = rule_at(ri_);
        if (word_q(&next, kSymEnd)) {
          ri_++;
          pos_ = std::max(pos_, input_end());
          match_ = true;
          return kRoute;
        }
      }
      return start_command(sym == kSymTo ? kCmdTo : kCmdThru, at);
    }
    case kSymEnd: match_ = at_end(); return kRoute;
    case kSymNone: match_ = true; return kRoute;
    case kSymFail: match_ = false; return kRoute;
    case kSymBreak: return do_break(false);
    case kSymReject: return do_break(true);
    case kSymNot: return start_command(kCmdNot, at);
    case kSymAhead: return start_command(kCmdAhead, at);
    case kSymIf: {
      next_arg(arg_, at);
      if (!arg_->is(kTypeParen)) raise_error(kErrScriptParseRule, arg_);
      Status s = eval_paren(arg_, result_);
      if (s == kStatusOk) {
        match_ = truthy(result_);
        send(kWordParen);
      }
      return after_paren(s);
    }
    case kSymQuote: {
      next_arg(arg_, at);
      int32_t n = match_literal_at(pos_, arg_);
      match_ = n >= 0;
      if (match_) pos_ += n;
      send(kWordMatch);
      return kRoute;
    }
    case kSymCase: {
      next_arg(arg_, at);
      if (!arg_->is(kTypeWord)) raise_error(kErrScriptParseRule, arg_);
      Cell w = *arg_;
      bool strict = !cell_false(get_word_value(&w));
      State s = start_command(kCmdCase, at);
      top().saved_case = case_;
      case_ = strict;
      return s;
    }
    case kSymCopy:
    case kSymSet: {
      next_arg(arg_, at);
      if (!arg_->is(kTypeWord)) raise_error(kErrScriptParseRule, arg_);
      Cell w = *arg_;
      if (sym == kSymCopy && !general_ && g_optimiser.parse_copy(*this, &w)) return kRoute;
      // The target is in the frame before the trace hears of it.
      open_command(sym == kSymCopy ? kCmdCopy : kCmdSet, at);
      *frame_cell(frames_.size() - 1, 0) = w;
      send(kWordPush);
      return kArg;
    }
    case kSymInto: {
      if (ri_ >= rules_tail()) raise_error(kErrScriptParseEnd, cur_);
      Cell arg = rule_at(ri_);
      if (arg.is(kTypeWord)) arg = *get_word_value(&arg);
      if (!arg.is(kTypeBlock)) raise_error(kErrScriptParseRule, &arg);
      if (kind_ != kInputBlock) raise_error(kErrScriptParseBlock, input_);
      if (at_end()) {
        ri_++;
        match_ = false;
        return kRoute;
      }
      Cell e = *block_cell_at(input_, pos_);
      TypeId t = e.type();
      if (!(is_any_block(t) || is_any_string(t) || t == kTypeBinary)) {
        ri_++;
        match_ = false;
        return kRoute;
      }
      check_stack(3);
      State s = start_command(kCmdInto, at);
      Frame& f = top();
      f.outer_pos = pos_;
      f.outer_limit = limit_;
      *frame_cell(frames_.size() - 1, 1) = *input_;
      g_parse_cells += 1;
      cells_held_ += 1;
      *input_ = e;
      kind_ = input_kind_of(t);
      pos_ = series_clamp_head(&e, input_length());
      limit_ = -1;
      return s;
    }
    case kSymRemove: {
      if (ri_ < rules_tail()) {
        Cell next = rule_at(ri_);
        if (next.is(kTypeWord) && word_context(&next)) {
          bool kw = keyword_of_word(&next) >= 0;
          Cell v = kw ? kNoneCell : *get_word_value(&next);
          if (!kw && input_position_q(&v)) {
            ri_++;
            int32_t p = std::clamp(v.head(), 0, input_length());
            int32_t from = std::min(p, pos_), to = std::max(p, pos_);
            modify_remove(from, to - from);
            pos_ = from;
            match_ = true;
            return kRoute;
          }
        }
      }
      return start_command(kCmdRemove, at);
    }
    case kSymInsert:
    case kSymChange: {
      bool only = false;
      next_arg(arg_, at);
      if (word_q(arg_, kSymOnly)) {
        only = true;
        next_arg(arg_, at);
      }
      int32_t where = -1;
      if (arg_->is(kTypeWord) && word_context(arg_)) {
        Cell w = *arg_;
        Cell v = *get_word_value(&w);
        if (input_position_q(&v) && (sym == kSymInsert || ri_ < rules_tail())) {
          where = std::clamp(v.head(), 0, input_length());
          next_arg(arg_, at);
        }
      }
      if (sym == kSymChange && where < 0) {
        // change rule value: the value is read once the rule has run.
        ri_--;
        return start_command(only ? kCmdChangeOnly : kCmdChange, at);
      }
      Status s = resolve_value(arg_);
      if (s != kStatusOk) return after_paren(s);
      if (sym == kSymInsert) {
        if (where < 0) where = pos_;
        int32_t n = modify_insert(where, arg_, only);
        if (where <= pos_) pos_ += n;
      } else {
        int32_t from = std::min(where, pos_), to = std::max(where, pos_);
        int32_t n = modify_change(from, to - from, arg_, only);
        pos_ = from + n;
      }
      match_ = true;
      return after_paren(kStatusOk);
    }
    case kSymCollect: {
      CollectTarget target = kCollectNew;
      Cell word = kNoneCell;
      if (ri_ < rules_tail()) {
        Cell next = rule_at(ri_);
        if (word_q(&next, kSymSet)) target = kCollectSet;
        if (word_q(&next, kSymInto)) target = kCollectInto;
        if (word_q(&next, kSymAfter)) target = kCollectAfter;
        if (target != kCollectNew) {
          ri_++;
          next_arg(arg_, at);
          if (!arg_->is(kTypeWord)) raise_error(kErrScriptParseRule, arg_);
          word = *arg_;
        }
      }
      if (target == kCollectInto || target == kCollectAfter) {
        Cell v = *get_word_value(&word);
        if (!is_series_type(v.type()) ||
            (!is_any_block(v.type()) && kind_ != kInputBlock && v.type() != input_->type()))
          raise_error(kErrScriptParseIntoType);
        if (v.node() == input_->node()) raise_error(kErrScriptParseIntoBad);
      }
      State s = start_command(kCmdCollect, at);
      top().collect_target = target;
      *frame_cell(frames_.size() - 1, 0) = word;
      if (target == kCollectInto || target == kCollectAfter)
        *frame_cell(frames_.size() - 1, 2) = *get_word_value(&word);
      init_block(arg_, 4);
      *frame_cell(frames_.size() - 1, 1) = *arg_;
      collect_depth_++;
      return s;
    }
    case kSymKeep: {
      if (collect_depth_ == 0) raise_error(kErrScriptParseKeep);
      if (ri_ >= rules_tail()) raise_error(kErrScriptParseEnd, cur_);
      Cell next = rule_at(ri_);
      if (next.is(kTypeParen)) {
        ri_++;
        Status s = eval_paren(&next, result_);
        if (s == kStatusOk) {
          keep_value(result_);
          match_ = true;
          send(kWordParen);
        }
        return after_paren(s);
      }
      bool pick = word_q(&next, kSymPick);
      if (pick) ri_++;
      open_command(kCmdKeep, at);
      top().keep_pick = pick;
      send(kWordPush);
      return kArg;
    }
    default: raise_error(kErrScriptParseRule, cur_);
  }
}

State Engine::finish() {
  Frame& f = top();
  size_t fi = frames_.size() - 1;
  switch (f.code) {
    case kCmdRepeat:
    case kCmdWhile: {
      if (break_flag_) {
        break_flag_ = false;
        match_ = !reject_ && f.count >= f.min;
        if (!match_) pos_ = f.origin;
        break;
      }
      int32_t succeeded = f.count - 1;
      if (match_) {
        succeeded = f.count;
        // Progress: the index moved, or the input grew (an insertion before
        // the index). A removal that leaves the index in place is none: the
        // loop ends, and `while` is the loop for removals.
        bool progress = pos_ != f.start || input_length() > f.start_len;
        if ((f.max < 0 || f.count < f.max) && (f.code == kCmdWhile || progress)) {
          f.count++;
          f.start = pos_;
          f.start_len = input_length();
          ri_ = f.ri;
          send(kWordIterate);
          return kArg;
        }
      } else {
        pos_ = f.start;
      }
      match_ = succeeded >= f.min;
      if (!match_) pos_ = f.origin;
      break;
    }
    case kCmdTo:
    case kCmdThru:
      if (match_) {
        if (f.code == kCmdTo) pos_ = f.start;
        break;
      }
      if (f.start < input_end()) {
        f.start++;
        pos_ = f.start;
        ri_ = f.ri;
        match_ = true;
        send(kWordIterate);
        return kArg;
      }
      pos_ = f.origin;
      break;
    case kCmdCopy:
      if (match_) {
        Cell w = *frame_cell(fi, 0);
        copy_to_word(&w, f.origin);
      }
      break;
    case kCmdSet:
      if (match_) {
        Cell v = pos_ > f.origin && f.origin < input_length() ? element_at(f.origin) : kNoneCell;
        *arg_ = v;
        Cell w = *frame_cell(fi, 0);
        store_word(&w, arg_);
      }
      break;
    case kCmdNot:
      match_ = !match_;
      pos_ = f.origin;
      break;
    case kCmdAhead: pos_ = f.origin; break;
    case kCmdInto: {
      bool sub_ok = match_ && at_end();
      *input_ = *frame_cell(fi, 1);
      kind_ = input_kind_of(input_->type());
      limit_ = f.outer_limit;
      pos_ = f.outer_pos;
      g_parse_cells -= 1;
      cells_held_ -= 1;
      match_ = sub_ok;
      if (match_) pos_++;
      break;
    }
    case kCmdRemove:
      if (match_) {
        modify_remove(f.origin, pos_ - f.origin);
        pos_ = f.origin;
      }
      break;
    case kCmdChange:
    case kCmdChangeOnly: {
      next_arg(arg_, f.keyword);
      if (match_) {
        Status s = resolve_value(arg_);
        if (s != kStatusOk) return after_paren(s);
        int32_t n = modify_change(f.origin, pos_ - f.origin, arg_, f.code == kCmdChangeOnly);
        pos_ = f.origin + n;
      }
      break;
    }
    case kCmdCollect: {
      collect_depth_--;
      *arg_ = *frame_cell(fi, 1);
      CollectTarget target = f.collect_target;
      Cell w = *frame_cell(fi, 0);
      if (target == kCollectSet) {
        store_word(&w, arg_);
      } else if (target == kCollectInto || target == kCollectAfter) {
        // The target as it was when the collect started; its word is set
        // back to that position afterwards.
        Cell* series = stack_push_cell(frame_cell(fi, 2));
        store_word(&w, series);
        if (target == kCollectAfter) series->set_head(series_total_length(series));
        change_series([&] { ActionCall(kActionInsert).arg(*series).arg(*arg_).run(); });
        g_stack.top = series;
      } else {
        bool nested = false;
        for (size_t i = 0; i < fi; i++)
          if (frames_[i].code == kCmdCollect) nested = true;
        if (nested) {
          // Into the enclosing collect's block, below this frame.
          keep_value(arg_, fi);
        } else {
          *collected_ = *arg_;
          result_collected_ = true;
        }
      }
      break;
    }
    case kCmdKeep:
      if (match_) keep_range(f.origin, pos_, f.keep_pick);
      break;
    case kCmdCase: case_ = f.saved_case; break;
    default: break;
  }
  send(kWordPop);
  pop_frame();
  return kRoute;
}

Status Engine::run() {
  // The outermost block frame.
  *cur_ = *rules_;
  State state = kEnter;
  try {
    for (;;) {
      interrupt_check();  // a rule that matches without moving on loops for ever
      switch (state) {
        case kEnter: {
          Frame f;
          f.code = kBlockFrame;
          f.ri = ri_;
          f.origin = f.start = pos_;
          f.start_len = input_length();
          push_frame(f);
          *frame_cell(frames_.size() - 1, 0) = *rules_;
          *rules_ = *cur_;
          ri_ = series_clamp_head(rules_, rules_tail());
          match_ = true;
          as_arg_ = false;
          send(kWordPush);
          state = kFetch;
          break;
        }
        case kFetch:
          if (plans_) {
            state = g_optimiser.parse_planned(*this);
            break;
          }
          [[fallthrough]];
        case kFetchGeneral:
          general_fetches_++;
          if (ri_ >= rules_tail()) {
            state = kLeave;
            break;
          }
          as_arg_ = false;
          *cur_ = rule_at(ri_++);
          send(kWordFetch);
          state = dispatch();
          break;
        case kArg:
          if (ri_ >= rules_tail()) {
            Cell k = rule_at(top().keyword);
            raise_error(kErrScriptParseEnd, &k);
          }
          as_arg_ = true;
          *cur_ = rule_at(ri_++);
          state = cur_->is(kTypeBlock) ? kEnter : dispatch();  // a block: as dispatch would
          break;
        case kRoute:
          if (pending_ != kStatusOk) return pending_;
          if (command_on_top())
            state = kFinish;
          else if (break_flag_)
            state = kLeave;
          else
            state = match_ ? kFetch : kFail;
          break;
        case kFinish: state = finish(); break;
        case kFail: {
          pos_ = top().start;
          int32_t tail = rules_tail();
          int32_t bar = -1;
          for (int32_t i = ri_; i < tail; i++) {
            Cell c = rule_at(i);
            if (c.is(kTypeWord) && keyword_of_word(&c) == kSymBar) {
              bar = i;
              break;
            }
          }
          if (bar >= 0) {
            ri_ = bar + 1;
            match_ = true;
            state = kFetch;
          } else {
            state = kLeave;
          }
          break;
        }
        case kLeave: {
          send(kWordPop);
          if (!match_) pos_ = top().start;
          if (frames_.size() == 1) {
            state = kEnd;
            break;
          }
          if (!general_ && g_optimiser.parse_next_round(*this, rules_tail())) {
            state = kFetch;
            break;
          }
          Frame f = top();
          *rules_ = *frame_cell(frames_.size() - 1, 0);
          ri_ = std::min(f.ri, rules_tail());
          pop_frame();
          state = kRoute;
          break;
        }
        case kEnd: {
          if (pending_ != kStatusOk) return pending_;
          bool result = match_ && pos_ >= input_end();
          match_ = result;
          send(kWordEnd);
          if (result_collected_)
            *out_ = *collected_;
          else
            *out_ = logic_cell(result);
          return kStatusOk;
        }
      }
    }
  } catch (TraceStop&) {
    *out_ = result_collected_ ? *collected_ : logic_cell(match_);
    return kStatusOk;
  }
}

}  // namespace parse_internal

Status parse_engine(const ParseRequest& request, Cell* out) {
  Cell* base = g_stack.top;
  Status s;
  {
    parse_internal::Engine engine(request, out);
    s = engine.run();
  }
  if (s == kStatusOk) g_stack.top = base;
  return s;
}

// ---------------------------------------------------------------- the native

KIV_NATIVE(Parse) {
  ParseRequest r;
  r.input = a.input;
  r.rules = a.rules;
  r.case_sensitive = a.case_;
  r.callback = a.trace;
  if (a.part) {
    const Cell* len = a.part;
    int32_t total = series_total_length(a.input);
    int32_t head = series_clamp_head(a.input, total);
    if (len->is(kTypeInteger)) {
      int64_t limit = int64_t(head) + integer_get(len);
      r.limit = int32_t(std::clamp<int64_t>(limit, head, total));
    } else if (len->type() == a.input->type() && len->node() == a.input->node()) {
      r.limit = std::clamp(len->head(), head, total);
    } else {
      raise_refine_arg("part", len);
    }
  }
  Cell* out = stack_push();
  Status s = parse_engine(r, out);
  if (s != kStatusOk) return s;
  return native_result(*out);
}

}  // namespace kiv
