// function! and routine!: functions made from a spec and a body.
//
// Value cell (function! 24, routine! 29):
//   header  type id; function!: kFlagFunctionTrace, kFlagFunctionNoTrace from
//           the spec's attribute block; routine!: kFlagRoutineMarked, and in
//           bits 25-29 its number of word! arguments (routine_arg_count)
//   word 1  node of the function's context (kind 1, values on the data stack
//           while a call runs); its self cell holds a copy of the value
//   word 2  node of the spec block (held at index 0)
//   word 3  node of the five-cell "more" block:
//             0  the body block (a deep copy for function!), or none: the
//                one its calls run; while the body of a library function
//                waits in the boot image, a paren! over the stand-in its
//                loader gave it (function_set_waiting_body)
//             1  unset!, the evaluator's
//             2  the id of the function's native code as integer!, else unset!
//                (no code address is ever stored in a cell)
//             3  unset!; an op! made from the value keeps a copy of it here
//             4  the extra integer! the maker was given (function!: when not
//                0), else unset!
//             5  a library function's only (function_keep_body_private),
//                once body-of has handed its body out: the body it shows,
//                a deep copy of cell 0's
//
// Two function values are equal exactly when they share their more block:
// each making makes a new one, copies of the cell share it.
//
// Function specs: an optional attribute block of words, then argument words
// (word! evaluated, lit-word! and get-word! quoted) each with an optional
// type block and doc strings, refinements with their own arguments, an
// optional `return:` with its type block, and `/local` with the local words.
#pragma once

#include <cstdint>

#include "datatypes/action_slots.h"
#include "datatypes/logic.h"
#include "datatypes/native.h"
#include "runtime/cell.h"
#include "runtime/hooks.h"
#include "runtime/memory.h"

namespace kiv {

// ---------------------------------------------------------------- the cell

inline constexpr uint32_t kFlagFunctionNoTrace = 0x200u;  // attribute `no-trace`
inline constexpr uint32_t kFlagFunctionTrace = 0x400u;    // attribute `trace`
inline constexpr uint32_t kFlagRoutineMarked = 0x8000u;   // set when make_routine_value is asked to
inline constexpr uint32_t kRoutineArgCountShift = 25;
inline constexpr uint32_t kRoutineArgCountMax = 31;  // bits 25-29

inline Node function_context(const Cell* value) { return value->data1; }
inline Node function_spec(const Cell* value) { return value->data2; }
inline Node function_more(const Cell* value) { return value->data3; }
// The more node of any function-like value (native!, action!, op!,
// function!, routine!): word 3 in every one of them.
inline Node function_like_more(const Cell* value) { return value->data3; }
// The number of word! arguments of a routine!'s spec.
inline int32_t routine_arg_count(const Cell* routine) {
  return int32_t((routine->header >> kRoutineArgCountShift) & kRoutineArgCountMax);
}

// Cells of the more block.
inline constexpr int32_t kFunctionMoreBody = 0;
inline constexpr int32_t kFunctionMoreCode = 2;
inline constexpr int32_t kFunctionMoreOp = 3;
inline constexpr int32_t kFunctionMoreExtra = 4;
inline constexpr int32_t kFunctionMoreCells = 5;
inline constexpr int32_t kFunctionMoreShown = 5;  // appended: see above

// A copy of cell [i] of the more block of a function!, routine! or op! over one.
Cell function_more_cell(const Cell* value, int32_t i);

// ---------------------------------------------------------------- the body
//
// A function! has two views of its body. The shown body is the block that
// body-of, mold, source and the codec give: the stored one, never a fresh
// copy. The run body is the block its calls run: the shown one, but for a
// library function once body-of has handed its body out. The first time it
// does, the function keeps the block it runs, which no script is handed,
// and a deep copy of it becomes the shown body, the block body-of gives
// from then on: a script's edits of it change what is shown, never what the
// function does, even while a call of it runs. Until then nothing is
// copied. Both views are this unit's state, and a body that still waits in
// the boot image is decoded at the first read that needs it.

// Which view of a body to read.
enum class FunctionBody { kShown, kRun };

// MAY ALLOCATE. The body of the function! (or op! over one) [fn], as
// [which] asks: a block!, or none! (also for any other value). A body still
// waiting in the boot image is decoded first (every copy of the value sees it).
Cell function_body_decoding(const Cell* fn, FunctionBody which = FunctionBody::kShown);
// The same without allocating, for the places that must not: unset! while
// the body waits. Inline: each untraced call reads its run body here.
inline Cell function_body_if_ready(const Cell* fn, FunctionBody which = FunctionBody::kShown);
// MAY ALLOCATE. The shown body of [fn] as body-of hands it out to a script
// (function_body_decoding's), a library function's first parted from the
// body its calls run.
Cell function_body_handed_out(const Cell* fn);
// True when the body of the function! (or op! over one) [fn] still waits in
// the boot image. Allocates nothing.
bool function_body_waiting_q(const Cell* fn);
// Makes [fn] a library function, whose run body body-of never hands out
// (start-up's seal of the library, for every function it reaches).
// Allocates nothing.
void function_keep_body_private(const Cell* fn);

// Keeps a copy of the function! or routine! [value] in its more block, where
// an op! made from it finds it.
void function_keep_op_copy(const Cell* value);

// ---------------------------------------------------------------- calling

// Code of this layer calls a function-like value through the evaluator's
// call_value hook (runtime/hooks.h); without it the call raises internal
// not-done.

// ---------------------------------------------------------------- making

// MAY ALLOCATE. Pushes a new function! made from the block [spec] and [body]
// (a block!, or null or none for none) and returns its context node. A spec
// not at its head is copied from its position; both positions are first read
// into 0..tail. Without [ctx] (0) the context is made from the spec's words
// and the deep copy of the body is bound to it; a given [ctx] is used as it
// is. [code_id] (0: none) and [extra] (0: none) go into the more block;
// [flags] into the header. The spec is not checked: see function_check_spec.
Node make_function_value(const Cell* spec, const Cell* body, Node ctx, int32_t code_id, int32_t extra,
                         uint32_t flags);
// MAY ALLOCATE. Pushes a new routine! and returns it: spec and context as for
// functions, [body] kept as given (none for null), [code_id] and [extra]
// always written, kFlagRoutineMarked with [marked]. Script bad-func-def with
// the spec when it has more word! arguments than the header can count.
Cell* make_routine_value(const Cell* spec, const Cell* body, int32_t code_id, int32_t extra, bool marked);

// MAY ALLOCATE. Pushes a function! over the context [ctx] (kind 1, values on
// the data stack), the spec block [spec] and the body block [body] (0: none,
// until function_set_body), all taken as they are, for a decoder to fill;
// its self cell holds it. It has no argument list until
// function_decoded_finish.
Cell* function_push_decoded(Node ctx, Node spec, Node body);
// Makes the block [body] the body of [fn] (every copy of fn sees it).
void function_set_body(const Cell* fn, const Cell* body);
// Makes [fn]'s body wait in the boot image: the block [stand_in] is what
// its loader keeps of where the body lies, handed back to the loader's
// decode_waiting_body hook (runtime/hooks.h) at the first read that needs
// the body. Allocates nothing.
void function_set_waiting_body(const Cell* fn, Node stand_in);
// The stand-in block of [fn]'s waiting body (function_set_waiting_body), else
// 0: for the boot image's loader alone. Allocates nothing.
Node function_waiting_stand_in(const Cell* fn);
// MAY ALLOCATE. Finishes the stable [fn] made by function_push_decoded once its
// spec block is filled: checks the spec (function_check_spec's errors),
// takes the header flags it asks for (in [fn] and the self cell) and builds
// the argument list. False, with the list not built, when the context does
// not hold exactly the spec's words, in their order. [checked]: the spec and
// the context come from data checked whole already (a boot image whose
// writer made the function from them): only the flags are read.
bool function_decoded_finish(Cell* fn, bool checked);

// ---------------------------------------------------------------- specs

// MAY ALLOCATE. Checks the function spec block [spec] from its position and
// returns the header flags its attribute block asks for. Raises script
// bad-func-def with [spec] for a broken rule, invalid-type-spec or no-value
// for a bad type block entry, dup-vars with the later of two equal words.
uint32_t function_check_spec(const Cell* spec);
// The header flags the attribute block of the spec block [spec] asks for,
// read from its position; *[words_only] false when that block holds
// anything but words (which function_check_spec refuses). Allocates nothing.
uint32_t function_spec_flags(const Cell* spec, bool* words_only);
// The typeset! a spec's type block [types] stands for: each entry a
// datatype! or typeset!, or a word! whose value is one (or a word!, which
// adds nothing). Raises script no-value with a word that has no value and
// invalid-type-spec with any other entry. The one place type blocks are read.
Cell function_type_block_typeset(const Cell* types);

// Counts the locals of the spec [spec] from cell [start]: 1 for the first
// /local and 1 for each word! after it (refinements after it do not count).
// Without /local: 0, or -1 with [strict].
int32_t function_count_locals(Node spec, int32_t start, bool strict);
// Pushes a call's locals for a count from function_count_locals: false for
// /local, then none for each local word. Nothing for 0 or less.
void init_locals(int32_t count);
// MAY ALLOCATE. For the `function` maker: adds to the block [spec] (stable)
// the words [body] assigns (set-words, the words after foreach, remove-each
// and repeat, searched deeply) that the spec does not name, after a /local
// added when missing. Words after /extern are left out and /extern with them
// is cut from the spec. Pushes and returns the block of words added. Raises
// script bad-func-extern with a value a spec with /extern may not hold.
Cell* function_collect_locals(Cell* spec, const Cell* body);

// Word [n] (from 0) of the spec the function-like value [value] was made
// from, counting word!, lit-word!, get-word! and refinement! cells (read from
// its context's words, so a later change of the spec block changes nothing),
// as a word!; the word <anon> when [value] is not function-like or has fewer
// words. Error messages name arguments with it.
Cell function_arg_word(const Cell* value, int32_t n);
// function_arg_word of the value named by the innermost named call frame
// (the running function): the word <anon> when there is none.
Cell running_function_arg_word(int32_t n);

// ---------------------------------------------------------------- handlers

// MAY ALLOCATE. make function! [[spec] [body]]: checks the spec and pushes the
// function. Script bad-func-def with the make spec unless it is a block whose
// first two values are blocks.
Cell* function_make(Cell* proto, const MakeArgs& args);
// MAY ALLOCATE. reflect: spec (the spec block), body (the shown body, not a
// copy: function_body_handed_out; a routine's as given),
// words (a copy of the context's words); anything else raises internal
// not-done. Writes the first slot.
Cell* function_reflect(Cell* value, const ReflectArgs& args);
// MAY ALLOCATE. "?function?" and "?routine?".
int32_t function_form(Cell* value, const FormArgs& args);
int32_t routine_form(Cell* value, const FormArgs& args);
// MAY ALLOCATE. "func " spec body (or " none"); "routine " spec body.
int32_t function_mold(Cell* value, const MoldArgs& args);
int32_t routine_mold(Cell* value, const MoldArgs& args);
// -1, 0 or 1 by more block for the equalities, sort orders and same;
// kNotComparable for another type or another operator.
int function_compare(Cell* value, const CompareArgs& args);

// ---------------------------------------------------------------- inline

// True for a function!, or an op! over one: the values with a body to run.
inline bool function_body_owner_q(const Cell* fn) {
  return fn->type() == kTypeFunction || (fn->type() == kTypeOp && op_underlying_type(fn) == kTypeFunction);
}

inline Cell function_body_if_ready(const Cell* fn, FunctionBody which) {
  if (!function_body_owner_q(fn)) return kNoneCell;
  SeriesBuffer* more = series_buffer(function_more(fn));
  const uint32_t cells = more->cell_count();
  if (which == FunctionBody::kShown && cells > uint32_t(kFunctionMoreShown)) [[unlikely]]
    return more->head_cell()[kFunctionMoreShown];
  if (cells <= uint32_t(kFunctionMoreBody)) return kNoneCell;
  const Cell body = more->head_cell()[kFunctionMoreBody];
  return body.is(kTypeParen) ? kUnsetCell : body;  // the stand-in of a body that waits
}

}  // namespace kiv
