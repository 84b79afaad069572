// The base environment (base_env.h): typesets first (the specs' type blocks
// name them), then constants, natives, actions and operators.
#include "evaluator/base_env.h"

#include "datatypes/actions.h"
#include "datatypes/block.h"
#include "datatypes/builtin_spec.h"
#include "datatypes/char.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/float.h"
#include "datatypes/handle.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/native.h"
#include "datatypes/registry.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "evaluator/interpreter.h"
#include "evaluator/lexer.h"
#include "evaluator/natives.h"
#include "runtime/gc_root.h"
#include "runtime/stack.h"
#include "runtime/typesets.h"

namespace kiv {

namespace {

// Guards natives_init so it runs once across repeated base_environment_init calls, while the
// binding steps run again on every call.
bool g_base_ready = false;

// MAY ALLOCATE. Binds [name] in the global context to [value].
void bind_global(const char* name, const Cell& value) {
  // The StackSave drops the pushed copy of the value, and anything load_word leaves on the stack,
  // when bind_global returns.
  StackSave save;
  Cell* held = stack_push_cell(&value);  // [value] may be a C++ local
  // Root holds the loaded word for the store into its global slot.
  Root word(load_word(name));
  set_word_value(word.get(), held);
}

// MAY ALLOCATE. Pushes the native! or action! [id] of [type], made from its
// spec text (builtin_spec.h).
Cell* push_builtin(TypeId type, int32_t id, const char* spec) {
  Cell made;
  {
    // The scratch cells go before the value is pushed: a StackSave alive at
    // the return would pop it again.
    StackSave save;
    Cell* spec_block = lexer_push_utf8(spec);
    made = *base_environment_push_builtin(type, id, spec_block);
  }
  // The result is pushed above the caller's own StackSave (as in bind_natives), which pops it once
  // the word is bound.
  return stack_push_value(made);
}

void bind_datatypes() {
  // Type ids run from 1 through kMaxTypeId inclusive, and an id whose type_name is null gets no
  // word.
  for (int t = 1; t <= kMaxTypeId; t++)
    if (type_name(TypeId(t))) bind_global(type_name(TypeId(t)), datatype_cell(TypeId(t)));
}

void bind_typesets() {
  struct Named {
    const char* name;
    Typeset types;
  };
  const Named kTypesets[] = {
      {"internal!", kTypesetInternal},    {"external!", kTypesetExternal},
      {"number!", kTypesetNumber},        {"planar!", kTypesetPlanar},
      {"any-point!", kTypesetAnyPoint},   {"scalar!", kTypesetScalar},
      {"any-word!", kTypesetAnyWord},     {"all-word!", kTypesetAllWord},
      {"any-list!", kTypesetAnyList},     {"any-path!", kTypesetAnyPath},
      {"any-block!", kTypesetAnyBlock},   {"any-function!", kTypesetAnyFunction},
      {"any-object!", kTypesetAnyObject}, {"any-string!", kTypesetAnyString},
      {"series!", kTypesetSeries},        {"immediate!", kTypesetImmediate},
      {"default!", kTypesetDefault},      {"any-type!", kTypesetDefault | kTypesetInternal},
  };
  // any-type! is the union of the default and internal masks, so it accepts every type either one
  // holds.
  for (const Named& t : kTypesets) bind_global(t.name, typeset_cell(t.types));
}

void bind_constants() {
  bind_global("none", kNoneCell);
  // The three words share one truth value: on and yes bind exactly what true binds, and likewise
  // off and no for false.
  for (const char* w : {"true", "on", "yes"}) bind_global(w, kTrueCell);
  for (const char* w : {"false", "off", "no"}) bind_global(w, kFalseCell);
  struct NamedChar {
    const char* name;
    uint32_t code;
  };
  // Some names are aliases: newline and lf are both 10, cr and enter both 13, space and sp both
  // 32.
  const NamedChar kChars[] = {{"tab", 9},        {"cr", 13},     {"lf", 10},     {"newline", 10},
                              {"escape", 27},    {"slash", '/'}, {"space", ' '}, {"sp", ' '},
                              {"null", 0},       {"enter", 13},  {"dot", '.'},   {"comma", ','},
                              {"dbl-quote", '"'}};
  for (const NamedChar& c : kChars) bind_global(c.name, char_cell(c.code));
  bind_global("pi", float_cell(3.141592653589793));
  bind_global("null-handle", handle_cell(0, 0));
}

void bind_natives() {
  // Native ids run from 1 through kNativeCount inclusive, so entry 0 of g_natives_info is never
  // read here.
  for (int32_t id = 1; id <= kNativeCount; id++) {
    // One StackSave per id pops the pushed native after it is bound, so the stack does not grow by
    // one cell per native.
    StackSave save;
    const NativeInfo& info = g_natives_info[id];
    Cell* native = push_builtin(kTypeNative, id, info.spec);
    bind_global(info.word, *native);
  }
}

void bind_actions() {
  for (int32_t id = 1; id <= kActionCount; id++) {
    const ActionInfo& info = g_actions_table[id];
    // An action for which action_callable_q is false gets no global word at all.
    if (!action_callable_q(id)) continue;
    StackSave save;
    Cell* action = push_builtin(kTypeAction, id, info.spec);
    bind_global(info.word, *action);
  }
}

}  // namespace

Cell* base_environment_push_builtin(TypeId type, int32_t id, const Cell* spec, bool checked) {
  const bool native = type == kTypeNative;
  const Builtin kind = native ? Builtin::kNative : Builtin::kAction;
  // Once an id has a kept spec, the value is made as make native! or make action! would make it,
  // so a spec that does not fit raises there.
  if (builtin_has_own_spec(kind, id)) {
    Cell made;
    {
      StackSave save;
      // The make spec is a block of two items, the spec block and then the id, so id 5 gives [spec
      // 5].
      Cell* make_spec = block_push_only(2);
      block_append_value(make_spec, spec);
      const Cell number = integer_cell(id);
      block_append_value(make_spec, &number);
      MakeArgs args;
      args.spec = make_spec;
      // The value is copied out before the StackSave pops the scratch block, then pushed again
      // below it.
      made = native ? *native_make(nullptr, args) : *action_value_make(nullptr, args);
    }
    return stack_push_value(made);
  }
  if (checked) {
    builtin_keep_checked_spec(kind, id, native ? g_natives_info[id].word : g_actions_table[id].word, spec);
  } else if (native) {
    const NativeInfo& info = g_natives_info[id];
    // Natives pass no first-argument info; actions pass their table's first_arg.
    builtin_keep_own_spec(kind, id, info.word, spec, nullptr, info.params);
  } else {
    const ActionInfo& info = g_actions_table[id];
    builtin_keep_own_spec(kind, id, info.word, spec, info.first_arg, info.params);
  }
  return native_make_own(type, spec, id);
}

// The operators whose functions exist now (modulo and the shift routines
// come with the library).
void base_environment_bind_operators() {
  struct Op {
    const char* name;
    const char* from;
  };
  const Op kOps[] = {{"+", "add"},
                     {"-", "subtract"},
                     {"*", "multiply"},
                     {"/", "divide"},
                     {"%", "remainder"},
                     {"=", "equal?"},
                     {"<>", "not-equal?"},
                     {"==", "strict-equal?"},
                     {"=?", "same?"},
                     {"<", "lesser?"},
                     {">", "greater?"},
                     {"<=", "lesser-or-equal?"},
                     {">=", "greater-or-equal?"},
                     {"**", "power"},
                     {"and", "and~"},
                     {"or", "or~"},
                     {"xor", "xor~"}};
  for (const Op& op : kOps) {
    StackSave save;
    Root from(load_word(op.from));
    // The word's current value is copied into a stack cell, so action_make reads a stable cell.
    Cell* value = stack_push_cell(get_word_value(from.get()));
    // With the op! datatype as prototype, action_make wraps the named function as an operator.
    Cell* proto = stack_push_value(datatype_cell(kTypeOp));
    // The StackSave pops the value and the prototype after the bind, so each operator leaves
    // nothing on the stack.
    Cell made = *action_make(proto, value);
    bind_global(op.name, made);
  }
}

void base_environment_init(bool builtins) {
  if (!g_base_ready) {
    g_base_ready = true;
    natives_init();
  }
  interp_init();
  bind_datatypes();
  bind_typesets();
  bind_constants();
  // Without builtins, the global context holds only datatypes, typesets and constants.
  if (!builtins) return;
  bind_actions();
  bind_natives();
  // Operators come last: each reads its function from a global word that bind_actions or
  // bind_natives has just bound.
  base_environment_bind_operators();
}

}  // namespace kiv
