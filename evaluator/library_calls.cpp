// The table of library functions C++ code calls (library_calls.h).
#include "evaluator/library_calls.h"

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/native.h"
#include "datatypes/word.h"
#include "evaluator/interpreter.h"
#include "runtime/gc_root.h"
#include "runtime/root_block.h"
#include "runtime/stack.h"

namespace kiv {

namespace {

// Built from the same KIV_LIBRARY_CALLS list as the enum, so indexing by a LibraryCall's value
// gives its word; the static_assert keeps the two counts in step.
constexpr const char* kNames[] = {
#define KIV_LIBRARY_CALL_NAME(id, name) name,
    KIV_LIBRARY_CALLS(KIV_LIBRARY_CALL_NAME)
#undef KIV_LIBRARY_CALL_NAME
};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == kLibraryCallCount);

// The cell holding the function for [call], or null while no table exists. Short-lived.
Cell* stored(LibraryCall call) {
  Cell* table = root_slot(kRootLibraryCalls);
  // The root slot holds a block only after the first library_calls_set; until then every call
  // reads as not stored.
  if (!table->is(kTypeBlock)) return nullptr;
  Cell* c = series_cells(table->node()) + uint32_t(call);
  return c->is(kTypeUnset) ? nullptr : c;
}

}  // namespace

const char* library_call_name(LibraryCall call) { return kNames[uint32_t(call)]; }

void library_calls_set(LibraryCall call, const Cell* value) {
  // Keeps [value] rooted across block_new, which may allocate, and the store below copies it back
  // out of the root.
  Root keep(*value);
  if (!root_slot(kRootLibraryCalls)->is(kTypeBlock)) {
    Cell* table = block_new(nullptr, int32_t(kLibraryCallCount), kRootLibraryCalls);
    Cell* cells = series_cells(table->node());
    for (uint32_t i = 0; i < kLibraryCallCount; i++) cells[i] = make_cell(kTypeUnset);
    // Sets the tail so the new block holds kLibraryCallCount cells, each unset! until set.
    series_buffer(table->node())->tail = kLibraryCallCount * sizeof(Cell);
  }
  series_cells(root_slot(kRootLibraryCalls)->node())[uint32_t(call)] = *keep;
}

bool library_call_q(LibraryCall call, const Cell* value) {
  const Cell* fn = stored(call);
  if (!fn || !fn->is(kTypeFunction)) return false;
  // An op! counts when its underlying value is a function.
  const bool function =
      value->is(kTypeFunction) || (value->is(kTypeOp) && op_underlying_type(value) == kTypeFunction);
  return function && function_like_more(value) == function_more(fn);
}

Cell* push_library_call(LibraryCall call) {
  if (const Cell* c = stored(call)) return stack_push_cell(c);
  // Fallback before start-up stored anything: the global word's current value, looked up on every
  // call.
  Root word(load_word(library_call_name(call)));
  return stack_push_cell(get_word_value(word.get()));
}

void call_library(LibraryCall call, const Cell* args, int argc, Cell* result) {
  Cell* fn = push_library_call(call);
  // Pushed so the call's frame can be named for the function.
  Cell* name = stack_push_value(load_word(library_call_name(call)));
  call_value(fn, args, argc, result, name);
}

}  // namespace kiv
