// The interpreter's own working parts, shared by interpreter.cpp (the
// general path, which defines the reference semantics) and the optimiser in
// evaluator/fast/ (which hands back to the general path whenever a guard
// fails). Nothing outside the evaluator includes this.
//
// Everything here follows the rules of interpreter.cpp: a running block is
// held as (node, index), the tail re-read before every expression and
// argument; every expression's value is pushed; a non-zero status returns
// at once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "datatypes/actions.h"
#include "datatypes/arglist.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/native.h"
#include "datatypes/runtime_words.h"
#include "datatypes/series.h"
#include "datatypes/word.h"
#include "evaluator/interpreter.h"
#include "evaluator/natives.h"
#include "platform/thread.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/stack.h"

namespace kiv::interp {

// ---------------------------------------------------------------- the general path

// MAY RUN KIV CODE. Evaluates the expression at [*index] of [node] and
// pushes its value; [infix_operand]: an operator's right operand, no
// lookahead; [whole]: an expression of its own (the expr trace event).
Status eval_expr(Node node, int32_t* index, bool infix_operand, bool whole = false);
// MAY RUN KIV CODE. The operators after the value at [left], the general way.
Status eval_infix_general(Node node, int32_t* index, Cell* left);
// MAY RUN KIV CODE. Calls the function-like value at [fn_slot] (an op!
// retyped to its underlying type) with arguments from [source].
Status call_at(Cell* fn_slot, const CallSource& source, bool infix);
// MAY RUN KIV CODE. Runs the body of the function! at [fn_slot], its
// arguments and locals in place.
Status invoke_function(Cell* fn_slot);
// MAY RUN KIV CODE. Runs the entry of the routine! at [fn_slot], its
// arguments in place; its result goes to the arguments base.
Status invoke_routine(const Cell* fn_slot, const int32_t* refs);
// Script expect-arg and no-arg for the call of [fn] named by [source].
[[noreturn]] void refuse_arg(const Cell* fn, const CallSource& source, const Cell* value, int32_t item);
[[noreturn]] void raise_no_arg(const Cell* fn, const CallSource& source, int32_t item);

// The cell at index [i] of the block [node] into [*out]; false past the tail.
inline bool code_at(Node node, int32_t i, Cell* out) {
  SeriesBuffer* b = series_buffer(node);
  if (i < 0 || uint32_t(i) >= b->cell_count()) return false;
  *out = b->head_cell()[i];
  return true;
}

inline bool code_end_q(Node node, int32_t i) { return i < 0 || uint32_t(i) >= series_cell_count(node); }

// Script need-value with the set-word [word] when [value], the value it is to
// take, is unset!: a set-word stores any other value, set/any and unset
// store that one too.
[[gnu::always_inline]] inline void check_set_value(const Cell* word, const Cell* value) {
  if (value->is(kTypeUnset)) [[unlikely]]
    raise_error(kErrScriptNeedValue, word);
}

// Makes [node] the current code (unless it is library code:
// block_library_code_q) while a block's evaluation runs, and puts the
// current code back when it ends, however it ends.
class CurrentCodeScope {
 public:
  explicit CurrentCodeScope(Node node) : saved_(g_interp.current), library_(block_library_code_q(node)) {
    if (!library_) g_interp.current = {node, 0};
  }
  ~CurrentCodeScope() { g_interp.current = saved_; }
  // The expression at [index] of the block starts.
  void at(int32_t index) const {
    if (!library_) g_interp.current.index = index;
  }

 private:
  CurrentCode saved_;
  bool library_;
};

// MAY RUN KIV CODE. The expressions of the block [node] from [index] to its
// tail the general way, one eval_expr each, with the stack top put back to
// [base] first (where it leaves its value) and [current] moved to it. The
// one such loop: eval_block's and eval_block_here's while the optimiser is
// off or tracing is on, and the optimiser's for a block's first runs.
Status eval_exprs(Node node, int32_t index, Cell* base, const CurrentCodeScope& current);

// Counts one level of nested evaluation; stack-overflow before the native
// stack runs out. A safe point for interrupts.
class DepthGuard {
 public:
  DepthGuard() {
    if (native_stack_low(kNativeStackMargin)) raise_error(kErrInternalStackOverflow);
    interrupt_check();
    g_interp.depth++;
  }
  ~DepthGuard() { g_interp.depth--; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

inline FrameName body_frame_name(Node block) { return FrameName{g_stack.body_symbol, block}; }

// The word naming a call: [name] when it is a word, else <anon>.
inline Cell call_word(const Cell* name) {
  if (name && is_any_word(name->type())) {
    Cell w = *name;
    w.set_header(kTypeWord);
    return w;
  }
  return runtime_value(kWordAnon);
}

// The frame name of a call named by [name] (call_word's word), without making the word.
inline FrameName call_frame_name(const Cell* name) {
  if (name && is_any_word(name->type())) return frame_name_of(name);
  Cell anon = runtime_value(kWordAnon);
  return frame_name_of(&anon);
}

inline bool function_value_q(TypeId t) {
  return t == kTypeNative || t == kTypeAction || t == kTypeFunction || t == kTypeRoutine;
}

// The value of [word] when its context holds values now, else null. Raises nothing.
[[gnu::always_inline]] inline Cell* peek_word_value(const Cell* word) {
  return context_peek_slot(word_context(word), word_index(word));
}

// The refinement slots of a call: as many as the native or action with the
// most refinements takes (routines take none; functions keep theirs on the stack).
constexpr int32_t kMaxRefinementSlots = std::max(kNativeMaxRefinements, kActionMaxRefinements);

// A refinement of a call's list found by a path element: its list item and
// the stack slot (from the arguments base) that item takes.
struct FoundRefinement {
  int32_t item;
  int32_t slot;
};

// The refinement of the argument list [list] ([items] items) that a path
// element spelled [symbol] names, with the slot it takes counted on the way:
// parameters one each, refinements one each for functions ([is_function]).
// The refinement of that very symbol is looked for first, in one walk that
// resolves no symbol; then the first whose symbol resolves to it (a list
// never holds two names that resolve alike: making it refuses them). Item
// -1 when the list has none. Reads only.
FoundRefinement refinement_of(Node list, int32_t items, int32_t symbol, bool is_function);

// The refinements a call named so far, by ordinal (from 0), so that one
// named twice is found whatever its place. The first 128 take a bit each in
// the two words held here: every call that names a refinement starts with
// them zeroed, and nothing more. Ordinals past them (only a function has
// that many refinements) take bits in a buffer on the heap, as long as the
// largest ordinal named needs.
class NamedRefinements {
 public:
  // Marks the refinement [ordinal]: false when it was marked already.
  [[gnu::always_inline]] bool mark(int32_t ordinal) {
    if (uint32_t(ordinal) >= kHeldBits) [[unlikely]]
      return mark_beyond(ordinal);
    return mark_in(held_[ordinal / 64], uint32_t(ordinal));
  }

 private:
  static constexpr uint32_t kHeldBits = 128;

  static bool mark_in(uint64_t& word, uint32_t n) {
    const uint64_t bit = uint64_t(1) << (n % 64);
    if (word & bit) return false;
    word |= bit;
    return true;
  }
  // MAY RAISE no-memory. mark() for an ordinal of kHeldBits or more.
  [[gnu::noinline, gnu::cold]] bool mark_beyond(int32_t ordinal);

  uint64_t held_[kHeldBits / 64] = {};
  std::vector<uint64_t> beyond_;  // bit n: ordinal kHeldBits + n
};

// MAY RUN KIV CODE. The refinements the path of [source] names from its
// element [source.path_index] on, in the path's order, after every other
// argument of the call of [fn_slot] (frame open, arguments base = fn_slot +
// 1) is in place: each one's state (true, or a get-word's truth) into its
// slot for a function, its slot into [refs] for a native or action, and the
// arguments of each one that is on fetched into their slots (for apply,
// whose block holds them, those of one that is off are passed over as
// fetch_arguments passes them over with /all). [named] holds
// those named before: one named again is script dup-refine.
Status fetch_path_refinements(Cell* fn_slot, Node list, int32_t items, const CallSource& source, bool infix,
                              bool is_function, int32_t* refs, NamedRefinements& named);

// Fetches one argument of [mode] from [source] and pushes it; false at the
// end of the code (nothing pushed).
[[gnu::always_inline]] inline bool fetch_argument(ArgMode mode, const CallSource& source, bool infix,
                                                  Status* status) {
  if (!source.block) return false;
  Node node = source.block->node();
  Cell v;
  if (!code_at(node, *source.index, &v)) return false;
  if (source.mode & kCallLiteral) mode = kArgLiteral;
  switch (mode) {
    case kArgEvaluated: *status = eval_expr(node, source.index, infix); return true;
    case kArgLiteral:
      (*source.index)++;
      stack_push_value(v);
      return true;
    case kArgSoftQuoted:
      (*source.index)++;
      if (v.is(kTypeParen)) {
        *status = eval_block(&v, false);
      } else if (v.is(kTypeGetWord)) {
        stack_push_cell(get_word_value(&v));
      } else if (v.is(kTypeGetPath)) {
        *status = eval_path(&v, source.block, source.index, nullptr, true);
      } else {
        stack_push_value(v);
      }
      return true;
  }
  return false;
}

// Runs the C++ entry of the native! or action! at [fn_slot], its arguments in
// place above it and its refinement slots [refs] filled. A heap that refuses
// its C++ containers is internal no-memory (memory_checked).
[[gnu::always_inline]] inline Status run_builtin_entry(const Cell* fn_slot, const int32_t* refs) {
  if (fn_slot->is(kTypeNative)) {
    NativeEntry entry = native_entry(int32_t(native_id(fn_slot)));
    if (!entry) raise_error(kErrInternalNotDone);
    return memory_checked([&] { return entry(false, refs); });
  }
  memory_checked([&] { g_actions_table[native_id(fn_slot)].entry(refs); });
  return kStatusOk;
}

// Opens the frame of a call of the function! or routine! at [fn_slot] (the
// stack top just above it) named [name]; a function's frame keeps its
// context's values reference to put back.
[[gnu::always_inline]] inline void open_function_call(const Cell* fn_slot, FrameName name) {
  CallFrame* frame = push_frame(name, (kFrameFunction << 24) | kFrameInterpFlag);
  if (fn_slot->is(kTypeFunction)) {
    frame->fn_context = function_context(fn_slot);
    frame->saved_values = context_values(frame->fn_context);
  }
}

// Closes the frame of a function call (stack_unwind_function, the context's
// values put back directly): the result, at the call's arguments base, is
// left as the last pushed value; returns it.
[[gnu::always_inline]] inline Cell* close_function_call() {
  Cell* callee = g_stack.arguments;
  CallFrame* f = pop_frame(false);
  if (f->fn_context) context_set_values(f->fn_context, f->saved_values);
  g_stack.arguments = stack_at(f->prev_args);
  g_stack.top = callee + 1;
  return callee;
}

// Drops the frame of the native or action call at [fn_slot] whose result is
// already in place there, as stack_unwind would.
[[gnu::always_inline]] inline void drop_builtin_call(Cell* fn_slot) {
  CallFrame* f = pop_frame(false);
  g_stack.arguments = stack_at(f->prev_args);
  g_stack.top = fn_slot + 1;
}

// Ends the call of the native or action at [fn_slot] whose arguments are
// fetched and refinement slots [refs] filled by its entry. Its frame is
// closed and its result replaces the function value, the last pushed value.
[[gnu::always_inline]] inline Status run_builtin_call(Cell* fn_slot, const int32_t* refs) {
  Cell* args = g_stack.arguments;
  if (g_stack.top == args) stack_push();  // the result slot of a native without arguments
  Status s = run_builtin_entry(fn_slot, refs);
  if (s != kStatusOk) return s;
  stack_unwind();
  *fn_slot = fn_slot[1];
  g_stack.top = fn_slot + 1;
  return kStatusOk;
}

// The values of a call's parameters after its leading ones (a list of
// [shape]), pushed when its path names no refinement: none for each
// refinement's argument and, for a function! or routine! ([is_function]),
// false for each refinement in its own slot. A native's or action's
// refinements take no slot, so its nones are counted without reading [list].
[[gnu::always_inline]] inline void push_absent_arguments(Node list, const CallShape& shape,
                                                         bool is_function) {
  if (shape.items == shape.params) return;
  if (!is_function) {
    for (int32_t k = shape.items - shape.params - shape.count; k > 0; k--) stack_push_value(kNoneCell);
    return;
  }
  for (int32_t k = shape.params; k < shape.items; k++)
    stack_push_value(series_cells(list)[k].is(kTypeRefinement) ? kFalseCell : kNoneCell);
}

// The operators after the value at [left]: none when the next value is no
// operator word (most expressions, found in a few loads), else
// eval_infix_general.
[[gnu::always_inline]] inline Status eval_infix(Node node, int32_t* index, Cell* left) {
  SeriesBuffer* b = series_buffer(node);
  const uint32_t i = uint32_t(*index);
  if (i >= b->cell_count()) return kStatusOk;
  const Cell* next = b->head_cell() + i;
  if (!next->is(kTypeWord)) return kStatusOk;
  const Cell* op = peek_word_value(next);
  if (!op || !op->is(kTypeOp)) return kStatusOk;
  return eval_infix_general(node, index, left);
}

}  // namespace kiv::interp
