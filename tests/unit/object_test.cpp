// object!: make (from a block and from an object, derived from a prototype),
// copy, construct and set, path steps, select and put, reflect, modify, form
// and mold, compare, make/to block! of an object; the change handlers; and
// the ownership of series with the notifications they send.
//
// The cases run no evaluator: the fixture installs two stand-ins through the
// object hooks. The spec evaluator sets each run of set-words to the value
// after it (a word is looked up first), enough to show binding; the handler
// runner records each call (frame name, flags, locals count and the molded
// arguments) instead of running the function.
#include "datatypes/object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/owner.h"
#include "datatypes/word.h"
#include "kiv_test.h"
#include "runtime/cycle.h"
#include "runtime/stack.h"

namespace kiv {
namespace {

using test::Act;
using test::block_of;
using test::call_action;
using test::catch_error;
using test::compare;
using test::form_of;
using test::mold;
using test::mold_of;
using test::push_text;
using test::text_cell;
using test::word;

// ---------------------------------------------------------------- the stand-ins

// The spec evaluator: [a: b: 1 c: a] sets a and b to 1, then c to a's value.
void set_words_eval(Cell* block) {
  StackSave save;
  Cell* target = stack_push();
  Cell* value = stack_push();
  Node node = block->node();
  // A negative head is clamped to 0, so the walk always starts inside the block. The length is
  // read again on each pass instead of being cached.
  int32_t i = std::max(block->head(), 0);
  while (i < int32_t(series_length(node))) {
    // first marks where a run of set-words starts. The inner loop moves i past the run, so i ==
    // first means the cell at i is no set-word.
    int32_t first = i;
    while (i < int32_t(series_length(node)) && series_cells(node)[i].is(kTypeSetWord)) i++;
    // A cell that follows no set-word is skipped one at a time. This covers a leading value or a
    // second value after a run, as in [a: 1 2 b: 3].
    if (i == first) {
      i++;
      continue;
    }
    *value = i < int32_t(series_length(node)) ? series_cells(node)[i] : kUnsetCell;
    // Only a plain word is looked up; any other value is stored as it stands. A run at the end of
    // the block takes kUnsetCell. Tracing [a: b: 1 c: a]: the run a: b: ends at index 2 and both
    // get 1. The run c: ends at 4, and word a resolves to 1.
    if (value->is(kTypeWord)) *value = *get_word_value(value);
    // Every set-word of the run gets the same value cell. Each one is copied into the stack cell
    // target first, and set_word_value is called on that copy.
    for (int32_t k = first; k < i; k++) {
      *target = series_cells(node)[k];
      set_word_value(target, value);
    }
    // This steps over the value that ended the run, so the next pass starts at the following
    // set-word.
    i++;
  }
}

// One handler call as the runner saw it.
struct HandlerCall {
  std::string frame;  // the frame's name
  // Holds kHandlerOnChange or kHandlerOnDeepChange, exactly as passed to the invoke hook.
  uint32_t flags;
  // Counts the stack cells past the arguments. It is 0 for a handler without /local.
  int32_t locals;
  Node object;       // the context the handler runs for
  std::string args;  // the arguments molded, space-separated (an object as "<object>")
};
// Appended to by record_handler. Cleared in SetUp and again inside tests that count calls from a
// fresh start.
std::vector<HandlerCall> g_calls;

// Forms an unbound word cell of the symbol to get its spelling, for example on-change*. That
// spelling is what HandlerCall::frame holds.
std::string symbol_text(int32_t symbol) {
  Cell w = word_cell(kTypeWord, 0, symbol, -1);
  return form_of(w);
}

// Replaces running the handler: the fixture installs it as g_hooks.object_invoke_handler. It
// checks that a function frame named after the handler's word is on top. It then checks the shape
// of the locals and records the arguments.
void record_handler(Cell* handler, Node object, const Cell* name, uint32_t flags) {
  EXPECT_TRUE(handler->is(kTypeFunction));
  EXPECT_EQ(stack_top_frame()->kind(), kFrameFunction);
  // The frame's symbol is compared with only the low 16 bits of the word's symbol.
  EXPECT_EQ(stack_top_frame()->symbol(), uint32_t(word_symbol(name)) & 0xFFFF);
  // The arguments, then the locals: false for /local, none for each word.
  int32_t argc = flags == kHandlerOnChange ? 3 : 7;
  // on-change* takes 3 arguments (word old new) and on-deep-change* takes 7 (owner word target
  // action new index part), as built by on_change and on_deep_change. Everything from the
  // arguments up to the stack top past those counts as locals. For a spec [w o n /local x y] that
  // gives 6 - 3 = 3.
  int32_t locals = int32_t(g_stack.top - g_stack.arguments) - argc;
  if (locals > 0) {
    // The first local is the /local refinement slot and must be a logic value. Each later local
    // must be none.
    EXPECT_TRUE(g_stack.arguments[argc].is(kTypeLogic));
    for (int32_t i = 1; i < locals; i++) EXPECT_TRUE(g_stack.arguments[argc + i].is(kTypeNone));
  }
  std::string args;
  for (Cell* a = g_stack.arguments; a < g_stack.arguments + argc; a++) {
    if (!args.empty()) args += ' ';
    // An object argument is recorded as "<object>", so the text does not depend on its body.
    // OwnedSeriesNotifyBeforeAndAfterEachChange strips that prefix with substr(9).
    args += is_any_object(a->type()) ? "<object>" : mold_of(*a);
  }
  g_calls.push_back({symbol_text(word_symbol(name)), flags, locals, object, args});
}

class ObjectTest : public ::testing::Test {
 protected:
  // Both hooks are saved so TearDown restores them, even when a test has set one of them to
  // nullptr.
  void SetUp() override {
    saved_eval_ = g_hooks.object_eval_block;
    saved_invoke_ = g_hooks.object_invoke_handler;
    g_hooks.object_eval_block = set_words_eval;
    g_hooks.object_invoke_handler = record_handler;
    g_calls.clear();
  }
  void TearDown() override {
    g_hooks.object_eval_block = saved_eval_;
    g_hooks.object_invoke_handler = saved_invoke_;
  }

  static Cell sw(const char* name) { return word(name, kTypeSetWord); }

  // make object! from a block of [cells].
  static Cell* object(std::initializer_list<Cell> cells) { return test::make(kTypeObject, *block_of(cells)); }

  // A function! whose spec holds the words of [spec] (a name starting with
  // "/" is a refinement), with an empty body.
  static Cell* function(std::initializer_list<const char*> spec) {
    // The spec block is built one word at a time. A "/" prefix makes a refinement cell of the rest
    // of the name, as "/local" does in OnChangeHearsFieldsSetByPathAndByWord.
    Cell* block = block_of({});
    for (const char* name : spec) {
      Cell w = name[0] == '/' ? word(name + 1, kTypeRefinement) : word(name);
      block_append_value(block, &w);
    }
    Cell* body = block_of({});
    // The function value is read back with stack_last_value, so callers receive a pointer to that
    // stack cell.
    make_function_value(block, body, 0, 0, 0, 0);
    return stack_last_value();
  }
  // Three parameters, matching argc = 3 in record_handler for kHandlerOnChange.
  static Cell* on_change() { return function({"word", "old", "new"}); }
  static Cell* on_deep_change() {
    // Seven parameters, matching argc = 7 in record_handler for deep-change calls.
    return function({"owner", "word", "target", "action", "new", "index", "part"});
  }

  // A copy of [object]'s field [name], pushed.
  static Cell* field(Cell* object, const char* name) {
    Cell w = word(name);
    // The field is pushed as a copy cell. Comparing its node() with another field's node tells
    // whether two objects share a series.
    return stack_push_cell(object_field_by_word(object, &w));
  }

  // One path step on [object] through the eval-path dispatch: get, or set [value].
  static Cell path(Cell* object, const char* name, Cell* value = nullptr, bool absent_ok = false,
                   bool by_key = false) {
    // The element is pushed as a plain word. absent_ok and by_key go through unchanged, and
    // PathSteps covers each combination. The result is copied out of the pointer action_eval_path
    // returns.
    EvalPathArgs a;
    a.element = stack_push_value(word(name));
    a.value = value;
    a.absent_ok = absent_ok;
    a.by_key = by_key;
    return *action_eval_path(object, a);
  }

  // An object with on-deep-change* owning blk: [1 2 3] and str: "abc".
  static Cell* owner_object() {
    // Each ownership case builds a fresh one, so every change starts from [1 2 3] and "abc" with
    // no earlier notifications.
    return object({sw("blk"), *block_of({integer_cell(1), integer_cell(2), integer_cell(3)}), sw("str"),
                   text_cell("abc"), sw("on-deep-change*"), *on_deep_change()});
  }

  static std::string reflect(Cell* object, const char* field) {
    // Returns the molded result, so a logic reflects as "true" or "false" and a block as its
    // source text.
    return mold_of(call_action(kActionReflect, {*object, word(field)}));
  }

 private:
  ObjectEvalBlockFn saved_eval_;
  ObjectInvokeHandlerFn saved_invoke_;
};

// ---------------------------------------------------------------- make

TEST_F(ObjectTest, MakeBindsTheSetWordsBeforeEvaluating) {
  // c: d: "x" shows a run of set-words sharing one value. b: a reads the object's own a, already
  // 1, because the set-words are bound before evaluation.
  Cell* o = object({sw("a"), integer_cell(1), sw("b"), word("a"), sw("c"), sw("d"), text_cell("x")});
  EXPECT_EQ(mold_of(*o), "make object! [\n    a: 1\n    b: 1\n    c: \"x\"\n    d: \"x\"\n]");
  EXPECT_NE(object_class(o), 0u);
  EXPECT_EQ(reflect(o, "changed"), "[]");  // the marks of the evaluation are cleared
  EXPECT_EQ(reflect(o, "events?"), "false");
  // The context's self cell leads back to the same context.
  EXPECT_EQ(object_context(context_self_cell(object_context(o))), object_context(o));
  // Each make from a block without a prototype takes a new class.
  Cell* p = object({sw("a"), integer_cell(1)});
  EXPECT_NE(object_class(p), object_class(o));
}

TEST_F(ObjectTest, MakeErrors) {
  EXPECT_EQ(catch_error([] { test::make(kTypeObject, integer_cell(1)); }), kErrSyntaxMalconstruct);
  EXPECT_EQ(catch_error([] { object({sw("on-change*"), integer_cell(1)}); }), kErrScriptBadFieldSet);
  EXPECT_EQ(catch_error([] { object({sw("on-deep-change*"), text_cell("x")}); }), kErrScriptBadFieldSet);
  // With no evaluator hook, making from a block fails with not-done. TearDown puts the hook back.
  g_hooks.object_eval_block = nullptr;
  EXPECT_EQ(catch_error([] { object({sw("a"), integer_cell(1)}); }), kErrInternalNotDone);
}

TEST_F(ObjectTest, DerivedObjectsAndTheirClasses) {
  Cell* proto = object({sw("a"), integer_cell(1), sw("b"), integer_cell(2)});
  struct Case {
    const char* name;
    Cell spec;
    bool new_class;
    const char* mold;
  } cases[] = {
      {"a block setting a field", *block_of({sw("a"), integer_cell(5)}), false,
       "make object! [\n    a: 5\n    b: 2\n]"},
      {"a block adding a field", *block_of({sw("c"), integer_cell(3)}), true,
       "make object! [\n    a: 1\n    b: 2\n    c: 3\n]"},
      {"an object setting a field", *object({sw("b"), integer_cell(7)}), false,
       "make object! [\n    a: 1\n    b: 7\n]"},
      {"an object adding a field", *object({sw("d"), integer_cell(4)}), true,
       "make object! [\n    a: 1\n    b: 2\n    d: 4\n]"},
  };
  // A spec that only sets existing fields keeps the prototype's class, whether it is a block or an
  // object. A spec adding a field takes a new class. Every derived object gets its own context.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cell* derived = test::call(kActionMake, {*proto, c.spec});
    EXPECT_EQ(mold_of(*derived), c.mold);
    EXPECT_EQ(object_class(derived) != object_class(proto), c.new_class);
    EXPECT_NE(object_context(derived), object_context(proto));
  }
  // Deriving four times leaves the prototype's fields untouched.
  EXPECT_EQ(mold_of(*proto), "make object! [\n    a: 1\n    b: 2\n]");
}

TEST_F(ObjectTest, DerivedObjectsCopyTheSeriesAndRebindThem) {
  // The word a is pushed on the stack before it goes into the block, so the block holds a copy of
  // that cell.
  Cell* a = stack_push_value(word("a"));
  Cell* proto = object({sw("a"), integer_cell(1), sw("blk"), *block_of({*a}), sw("s"), text_cell("x")});
  Cell* derived = test::call(kActionMake, {*proto, *block_of({sw("a"), integer_cell(2)})});
  Cell* blk = field(derived, "blk");
  EXPECT_NE(blk->node(), field(proto, "blk")->node());
  EXPECT_NE(field(derived, "s")->node(), field(proto, "s")->node());
  // Appending to the derived copy must not reach the prototype's block, which is checked right
  // after.
  call_action(kActionAppend, {*blk, integer_cell(9)});
  EXPECT_EQ(mold_of(*field(proto, "blk")), "[a]");
  EXPECT_EQ(mold_of(*blk), "[a 9]");
  // The word in the copied block names the derived object's field.
  EXPECT_EQ(word_context(series_cells(blk->node())), object_context(derived));
  // The prototype's own block stays bound to the prototype.
  EXPECT_EQ(word_context(series_cells(field(proto, "blk")->node())), object_context(proto));
  // Made from an object spec, the series are copied too.
  Cell* extended = test::call(kActionMake, {*proto, *proto});
  EXPECT_NE(field(extended, "blk")->node(), field(proto, "blk")->node());
}

TEST_F(ObjectTest, MethodsOfADerivedObjectUseItsFields) {
  Cell* body = block_of({word("a")});
  Cell* spec = block_of({word("x")});
  make_function_value(spec, body, 0, 0, 0, 0);
  Cell* method = stack_last_value();
  Cell* proto = object({sw("a"), integer_cell(1), sw("f"), *method});
  Cell* derived = test::call(kActionMake, {*proto, *block_of({sw("a"), integer_cell(2)})});
  // Reads the first cell of the function's more series, which here is the body block [a], and
  // returns that block's first cell, the word a.
  auto body_word = [](Cell* fn) { return series_cells(series_cells(function_more(fn))->node())[0]; };
  Cell* f_proto = field(proto, "f");
  Cell* f_derived = field(derived, "f");
  // The derived object holds its own copy of the function's series. Only that copy is rebound to
  // the derived context.
  EXPECT_NE(function_more(f_proto), function_more(f_derived));
  Cell w_proto = body_word(f_proto), w_derived = body_word(f_derived);
  EXPECT_EQ(word_context(&w_derived), object_context(derived));
  // The stand-in evaluator stores the function as it is: its body, and that
  // of the original, still name the global a.
  Cell w_method = body_word(method);
  EXPECT_EQ(word_context(&w_proto), g_global_context);
  EXPECT_EQ(word_context(&w_method), g_global_context);
}

// ---------------------------------------------------------------- copy, construct, set

TEST_F(ObjectTest, Copy) {
  Cell* inner = block_of({integer_cell(1)});
  Cell* o = object({sw("blk"), *block_of({*inner}), sw("s"), text_cell("x"), sw("n"), integer_cell(1)});
  // A plain copy gets a new context with the same class, and shares the series: the blk nodes are
  // equal.
  Cell* shallow = test::call(kActionCopy, {*o});
  EXPECT_NE(object_context(shallow), object_context(o));
  EXPECT_EQ(object_class(shallow), object_class(o));
  EXPECT_EQ(field(shallow, "blk")->node(), field(o, "blk")->node());
  EXPECT_EQ(mold_of(*shallow), mold_of(*o));

  // /deep copies every series, including a block nested in a field's block.
  Cell* deep = Act(kActionCopy, {*o}).ref("deep").run();
  Cell* blk = field(deep, "blk");
  EXPECT_NE(blk->node(), field(o, "blk")->node());
  EXPECT_NE(series_cells(blk->node())->node(), inner->node());  // nested blocks too
  EXPECT_NE(field(deep, "s")->node(), field(o, "s")->node());

  // /deep /types string! copies only string fields. The block field stays shared.
  Cell* typed = Act(kActionCopy, {*o}).ref("deep").ref("types", datatype_cell(kTypeString)).run();
  EXPECT_EQ(field(typed, "blk")->node(), field(o, "blk")->node());
  EXPECT_NE(field(typed, "s")->node(), field(o, "s")->node());

  // /part is rejected for objects.
  EXPECT_EQ(Act(kActionCopy, {*o}).ref("part", integer_cell(1)).error(), kErrScriptInvalidRefineArg);
  // An object inside itself cannot be copied by type.
  path(o, "n", o);
  EXPECT_EQ(Act(kActionCopy, {*o}).ref("deep").ref("types", datatype_cell(kTypeObject)).error(),
            kErrInternalNoCycle);
}

TEST_F(ObjectTest, Construct) {
  Cell* spec = block_of({sw("a"), sw("b"), integer_cell(1), sw("t"), word("yes"), sw("f"), word("OFF"),
                         sw("n"), word("none"), sw("w"), word("other"), sw("last")});
  // a: b: 1 gives both fields 1. The words yes, OFF and none become true, false and none. other
  // stays a word and molds as 'other. The trailing last: gets none.
  Cell* o = object_construct(nullptr, spec, false);
  EXPECT_EQ(mold(*o, false, false, true),
            "make object! [a: 1 b: 1 t: true f: false n: none w: 'other last: none]");
  // With the raw flag true, no word is turned into a logic or none value.
  Cell* raw = object_construct(nullptr, spec, true);
  EXPECT_EQ(mold(*raw, false, false, true),
            "make object! [a: 1 b: 1 t: 'yes f: 'OFF n: 'none w: 'other last: none]");
  EXPECT_NE(object_class(o), object_class(raw));
  // A spec that only sets an existing field keeps o's class. Adding z makes a new class.
  Cell* derived = object_construct(o, block_of({sw("a"), integer_cell(5)}), false);
  EXPECT_EQ(mold(*derived, false, false, true),
            "make object! [a: 5 b: 1 t: true f: false n: none w: 'other last: none]");
  EXPECT_EQ(object_class(derived), object_class(o));
  EXPECT_NE(object_class(object_construct(o, block_of({sw("z"), integer_cell(5)}), false)), object_class(o));
}

TEST_F(ObjectTest, SetFields) {
  Cell* o = object({sw("a"), integer_cell(1), sw("b"), integer_cell(2), sw("c"), integer_cell(3),
                    sw("on-change*"), *on_change()});
  // Block values go to the fields in order, a then b. With the last argument true, the none leaves
  // b at 2 and fires no handler.
  object_set_fields(o, block_of({integer_cell(10), kNoneCell}), false, true);  // /some skips none
  // Fields are matched by name: c gets 30 and z, which o lacks, is ignored. That gives the two
  // handler calls checked below.
  object_set_fields(o, object({sw("c"), integer_cell(30), sw("z"), integer_cell(0)}), false, false);
  EXPECT_EQ(mold_of(*field(o, "a")) + mold_of(*field(o, "b")) + mold_of(*field(o, "c")), "10230");
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].args, "a 1 10");
  EXPECT_EQ(g_calls[1].args, "c 3 30");
  EXPECT_EQ(reflect(o, "changed"), "[a c]");

  Cell* plain = object({sw("x"), integer_cell(1), sw("y"), integer_cell(2)});
  // A single non-block value is stored in every field.
  object_set_fields(plain, stack_push_value(integer_cell(7)), false, false);
  EXPECT_EQ(mold(*plain, false, false, true), "make object! [x: 7 y: 7]");
  EXPECT_EQ(catch_error([&] {
              object_set_fields(plain, block_of({integer_cell(1), kUnsetCell}), false, false);
            }),
            kErrScriptNeedValue);
  EXPECT_EQ(mold(*plain, false, false, true), "make object! [x: 7 y: 7]");  // checked before any change
  // With the third argument true, an unset from the block is stored instead of raising need-value.
  object_set_fields(plain, block_of({kUnsetCell}), true, false);
  EXPECT_TRUE(field(plain, "x")->is(kTypeUnset));
}

// ---------------------------------------------------------------- change handlers

TEST_F(ObjectTest, OnChangeHearsFieldsSetByPathAndByWord) {
  Cell* o = object({sw("a"), integer_cell(1), sw("on-change*"), *on_change()});
  Node ctx = object_context(o);
  // events? reports true as soon as the object has an on-change* field.
  EXPECT_EQ(reflect(o, "events?"), "true");
  EXPECT_TRUE(path(o, "a", stack_push_value(integer_cell(2))).is(kTypeInteger));
  Cell* a = stack_push_value(word("a"));
  // A word bound to the object's context and set with set_word_value reaches the handler, just as
  // the path set does.
  context_bind_word(ctx, a);
  set_word_value(a, stack_push_value(integer_cell(3)));
  context_set_in(a, stack_push_value(integer_cell(4)), ctx, false);  // no call
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].frame, "on-change*");
  EXPECT_EQ(g_calls[0].flags, kHandlerOnChange);
  // on_change has no /local, so no locals follow the three arguments.
  EXPECT_EQ(g_calls[0].locals, 0);
  EXPECT_EQ(g_calls[0].object, ctx);
  EXPECT_EQ(g_calls[0].args, "a 1 2");
  EXPECT_EQ(g_calls[1].args, "a 2 3");
  EXPECT_EQ(reflect(o, "changed"), "[a]");

  // A replaced handler is noticed: its locals are counted again.
  Cell* h = stack_push_value(word("on-change*"));
  context_bind_word(ctx, h);
  // The handler field is replaced directly, without a call. The next change counts /local, x and
  // y, which gives 3.
  context_set_in(h, function({"w", "o", "n", "/local", "x", "y"}), ctx, false);
  path(o, "a", stack_push_value(integer_cell(5)));
  EXPECT_EQ(g_calls.back().locals, 3);
  // A handler field that holds no function fails at the next change.
  context_set_in(h, stack_push_value(integer_cell(1)), ctx, false);
  // A handler field holding an integer is only detected when the next change tries to call it.
  EXPECT_EQ(catch_error([&] { path(o, "a", stack_push_value(integer_cell(6))); }), kErrScriptInvalidObjEvt);
  // With the invoke hook cleared and a valid handler back in place, the change fails with
  // not-done.
  g_hooks.object_invoke_handler = nullptr;
  context_set_in(h, on_change(), ctx, false);
  EXPECT_EQ(catch_error([&] { path(o, "a", stack_push_value(integer_cell(7))); }), kErrInternalNotDone);
}

TEST_F(ObjectTest, OnDeepChangeCallErrors) {
  Cell* plain = object({sw("a"), integer_cell(1)});
  Cell* w = stack_push_value(word("a"));
  // An object with no handler fields rejects a deep-change call.
  EXPECT_EQ(catch_error([&] { object_on_deep_change(plain, w, w, w, nullptr, 0, 0); }),
            kErrScriptInvalidObjEvt);
  // Only on-change*: nothing to call.
  Cell* o = object({sw("on-change*"), *on_change()});
  // An object with only on-change* takes the deep-change call and runs nothing.
  object_on_deep_change(o, w, w, w, nullptr, 0, 0);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(ObjectTest, ObjectsMadeOverAContext) {
  Cell* spec = block_of({word("a"), word("b"), word("on-deep-change*")});
  // The context is built from a spec of words and then filled directly, with no make and no
  // evaluator.
  Node ctx = context_from_spec(spec, false, true, kContextObject);
  stack_push_value(context_view(ctx));
  // Class 7 is given explicitly, and object_class reports it unchanged.
  Cell* o = push_object(ctx, 0, 7);
  EXPECT_EQ(object_class(o), 7u);
  Cell* blk = block_of({integer_cell(1)});
  *word_get_in(ctx, 0) = *blk;
  *word_get_in(ctx, 2) = *on_deep_change();
  Cell* finished = stack_push_cell(o);  // the object last pushed takes the events
  // Events are attached after the fields are filled. The check below shows that the context's self
  // cell and the object last pushed share one event record.
  object_attach_events(ctx, -1, 0, 2, 0);
  EXPECT_EQ(object_events(context_self_cell(ctx)), object_events(finished));
  EXPECT_EQ(reflect(finished, "events?"), "true");
  EXPECT_EQ(reflect(finished, "owner"), "true");
  // Appending to field a calls the handler twice: once before the change and once after.
  call_action(kActionAppend, {*blk, integer_cell(2)});
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].locals, 0);  // counted at the first call: the spec was not known
  // The arguments read: owner, field word a, target after the change, action appended, new value
  // 2, index 1, part 1.
  EXPECT_EQ(g_calls[1].args, "<object> a [1 2] appended 2 1 1");
  EXPECT_EQ(object_field_count(finished), 3u);

  // on-change* gets the field, the old value and the new one.
  Cell* c = object({sw("a"), integer_cell(1), sw("on-change*"), *on_change()});
  Cell* a = stack_push_value(word("a"));
  Cell* new_value = stack_push_value(integer_cell(2));
  Cell* old_value = stack_push_value(integer_cell(1));
  // A direct call takes the object, the field's word, the old value and then the new one. The old
  // value comes before the new one in the recorded arguments.
  object_on_change(c, a, old_value, new_value);
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[2].args, "a 1 2");
}

// ---------------------------------------------------------------- path steps, select, put

TEST_F(ObjectTest, PathSteps) {
  Cell* o = object({sw("a"), integer_cell(1), sw("u")});
  Cell* two = stack_push_value(integer_cell(2));
  struct Case {
    const char* name;
    std::function<Cell()> step;
    const char* outcome;
  } cases[] = {
      {"get", [&] { return path(o, "a"); }, "1"},
      {"get in another letter case", [&] { return path(o, "A"); }, "1"},
      {"get an absent field", [&] { return path(o, "zz"); }, "!unset-path"},
      {"get an unset field", [&] { return path(o, "u"); }, "!unset-path"},
      {"absent by key", [&] { return path(o, "zz", nullptr, false, true); }, "!invalid-path"},
      {"absent, both flags", [&] { return path(o, "zz", nullptr, true, true); }, "unset"},
      {"absent, first flag alone", [&] { return path(o, "zz", nullptr, true, false); }, "!unset-path"},
      {"set an absent field", [&] { return path(o, "zz", two); }, "!unset-path"},
      {"set self", [&] { return path(o, "self", two); }, "!invalid-path"},
      {"element not a word",
       [&] {
         EvalPathArgs a;
         a.element = stack_push_value(integer_cell(1));
         return *action_eval_path(o, a);
       },
       "!invalid-path"},
  };
  // Lookup ignores letter case. An absent field and an unset field both give unset-path. by_key
  // alone turns absence into invalid-path, while by_key with absent_ok gives unset. Setting an
  // absent field fails, and so does setting self. An element that is no word is an invalid path.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::outcome(c.step), c.outcome);
  }
  // The failed sets added no zz field and left a and u as they were.
  EXPECT_EQ(mold(*o, false, false, true), "make object! [a: 1 u: unset]");
  // An unset field that exists can still be set through a path.
  EXPECT_EQ(test::outcome([&] { return path(o, "u", two); }), "2");
  // The element is bound to the object on the way.
  EvalPathArgs a;
  a.element = stack_push_value(word("a"));
  // Only the side effect matters: the element word is bound to field 0 of the object.
  action_eval_path(o, a);
  EXPECT_EQ(word_context(a.element), object_context(o));
  EXPECT_EQ(word_index(a.element), 0);
}

TEST_F(ObjectTest, SelectAndPut) {
  Cell* o = object({sw("a"), integer_cell(1), sw("on-change*"), *on_change()});
  // select takes a word or a lit-word. An absent field gives none and a string key is rejected.
  EXPECT_EQ(test::outcome(kActionSelect, {*o, word("a")}), "1");
  EXPECT_EQ(test::outcome(kActionSelect, {*o, word("a", kTypeLitWord)}), "1");
  EXPECT_EQ(test::outcome(kActionSelect, {*o, word("zz")}), "none");
  EXPECT_EQ(test::outcome(kActionSelect, {*o, text_cell("a")}), "!invalid-type");
  // put on an existing field returns the new value and fires on-change* with the old value 1.
  EXPECT_EQ(test::outcome(kActionPut, {*o, word("a"), integer_cell(5)}), "5");
  EXPECT_EQ(mold_of(*field(o, "a")), "5");
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].args, "a 1 5");
  EXPECT_EQ(test::outcome(kActionPut, {*o, word("zz"), integer_cell(5)}), "!invalid-path");
  // An absent key gives invalid-path. A set-word key is refused as a key type.
  EXPECT_EQ(test::outcome(kActionPut, {*o, word("a", kTypeSetWord), integer_cell(5)}), "!invalid-key-type");
}

// ---------------------------------------------------------------- reflect, modify, block! of an object

TEST_F(ObjectTest, Reflect) {
  // Made with object_construct, so w holds the word x and molds as 'x in body.
  Cell* o = object_construct(nullptr, block_of({sw("a"), integer_cell(1), sw("w"), word("x")}), false);
  // The path set marks a as changed, which the changed case reads.
  path(o, "a", stack_push_value(integer_cell(2)));
  struct Case {
    const char* field;
    std::string outcome;
  } cases[] = {
      {"changed", "[a]"},
      {"class", std::to_string(object_class(o))},
      {"words", "[a w]"},
      {"values", "[2 x]"},
      {"body", "[\n    a: 2\n    w: 'x\n]"},
      {"owner", "false"},
      {"events?", "false"},
      {"spec", "!not-done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(test::outcome(kActionReflect, {*o, word(c.field)}), c.outcome);
  }
  // The words list is bound to the object. Its cells carry exactly the word type in the header,
  // with no extra bits.
  Cell words = call_action(kActionReflect, {*o, word("words")});
  EXPECT_EQ(word_context(series_cells(words.node())), object_context(o));
  EXPECT_EQ(series_cells(words.node())->header, uint32_t(kTypeWord));  // no field-set mark
  // make and to block! give the body, as the type asked for.
  EXPECT_EQ(test::outcome(kActionTo, {datatype_cell(kTypeBlock), *o}), "[\n    a: 2\n    w: 'x\n]");
  // make paren! of an object gives the same body, with parentheses instead of brackets.
  EXPECT_EQ(test::outcome(kActionMake, {datatype_cell(kTypeParen), *o}), "(\n    a: 2\n    w: 'x\n)");
}

TEST_F(ObjectTest, Modify) {
  Cell* o = object({sw("a"), integer_cell(1), sw("blk"), *block_of({integer_cell(1)})});
  path(o, "a", stack_push_value(integer_cell(2)));
  // An integer for changed is an invalid argument and leaves the list [a] as it was. none clears
  // the list.
  EXPECT_EQ(test::outcome(kActionModify, {*o, word("changed"), integer_cell(1)}), "!invalid-arg");
  EXPECT_EQ(reflect(o, "changed"), "[a]");
  EXPECT_EQ(test::outcome(kActionModify, {*o, word("changed"), kNoneCell}), "none");
  EXPECT_EQ(reflect(o, "changed"), "[]");
  // A field name that modify does not handle returns the value given, with no error.
  EXPECT_EQ(test::outcome(kActionModify, {*o, word("other"), integer_cell(3)}), "3");

  Cell* blk = field(o, "blk");
  Cell* other = object({sw("x"), integer_cell(0)});
  // modify owned with [object word] hands o's series to other under the word w. The action returns
  // that block.
  EXPECT_EQ(test::outcome(kActionModify, {*o, word("owned"), *block_of({*other, word("w")})}),
            "[make object! [\n    x: 0\n] w]");
  EXPECT_EQ(object_context(stack_push_value(owner_lookup(blk->node()))), object_context(other));
  EXPECT_EQ(reflect(other, "owner"), "true");
  EXPECT_EQ(reflect(o, "owner"), "false");
  // An owned spec without an object is rejected.
  EXPECT_EQ(test::outcome(kActionModify, {*o, word("owned"), *block_of({integer_cell(1)})}), "!invalid-arg");
  // modify owned none on the block itself releases its owner.
  call_action(kActionModify, {*blk, word("owned"), kNoneCell});
  EXPECT_TRUE(owner_lookup(blk->node()).is(kTypeNone));
  // modify owner true makes o the owner of its own series again, so blk's owner is o once more.
  call_action(kActionModify, {*o, word("owner"), kTrueCell});
  EXPECT_EQ(reflect(o, "owner"), "true");
  EXPECT_EQ(object_context(stack_push_value(owner_lookup(blk->node()))), object_context(o));
}

// ---------------------------------------------------------------- form and mold

TEST_F(ObjectTest, FormAndMold) {
  Cell* o = object_construct(
      nullptr, block_of({sw("a"), integer_cell(1), sw("w"), word("x"), sw("s"), text_cell("t")}), false);
  Cell* outer = object({sw("n"), *object({sw("b"), *block_of({integer_cell(1)})})});
  Cell* handled = object({sw("a"), integer_cell(1), sw("on-change*"), *on_change()});
  Cell* empty = object({});
  Cell* self_holding = object({sw("me"), kNoneCell});
  // Storing the object in its own field builds the cycle used by the last two cases.
  path(self_holding, "me", self_holding);
  struct Case {
    const char* name;
    std::function<std::string()> text;
    const char* expected;
  } cases[] = {
      {"mold", [&] { return mold_of(*o); }, "make object! [\n    a: 1\n    w: 'x\n    s: \"t\"\n]"},
      {"mold/flat", [&] { return mold(*o, false, false, true); }, "make object! [a: 1 w: 'x s: \"t\"]"},
      {"mold/only", [&] { return mold(*o, true); }, "a: 1\nw: 'x\ns: \"t\""},
      {"mold/part", [&] { return mold(*o, false, false, false, 17); }, "make object! [\n  "},
      {"form", [&] { return form_of(*o); }, "a: 1\nw: 'x\ns: \"t\""},
      {"nested", [&] { return mold_of(*outer); },
       "make object! [\n    n: make object! [\n        b: [1]\n    ]\n]"},
      {"nested in a block", [&] { return mold_of(*block_of({*empty})); }, "[make object! [\n]]"},
      {"handler fields hidden", [&] { return mold_of(*handled); }, "make object! [\n    a: 1\n]"},
      {"inside itself", [&] { return mold_of(*self_holding); },
       "make object! [\n    me: make object! [...]\n]"},
      {"form inside itself", [&] { return form_of(*self_holding); }, "me: make object! [...]"},
  };
  // mold/part 17 cuts after "make object! [" (14 characters), the newline and two spaces of
  // indent. Handler fields are left out of mold. A cycle is printed as [...] instead of recursing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text(), c.expected);
  }
}

// ---------------------------------------------------------------- compare

TEST_F(ObjectTest, Compare) {
  Cell* a = object({sw("a"), integer_cell(1), sw("b"), integer_cell(2)});
  Cell* same = object({sw("a"), integer_cell(1), sw("b"), integer_cell(2)});
  Cell* swapped = object({sw("b"), integer_cell(2), sw("a"), integer_cell(1)});
  Cell* longer = object({sw("a"), integer_cell(1), sw("b"), integer_cell(2), sw("c"), integer_cell(3)});
  Cell* as_float = object({sw("a"), float_cell(1.0), sw("b"), integer_cell(2)});
  Cell* greater = object({sw("a"), integer_cell(1), sw("b"), integer_cell(3)});
  Cell* texty = object({sw("a"), text_cell("1"), sw("b"), integer_cell(2)});
  struct Case {
    const char* name;
    Cell* x;
    Cell* y;
    CompareOp op;
    bool expected;
  } cases[] = {
      {"same words, equal values", a, same, kCmpEqual, true},
      {"itself", a, a, kCmpSame, true},
      {"equal but not the same", a, same, kCmpSame, false},
      {"fields in another order", a, swapped, kCmpEqual, false},
      {"more fields is greater", longer, a, kCmpGreater, true},
      {"numbers of two types", a, as_float, kCmpEqual, true},
      {"numbers of two types, strictly", a, as_float, kCmpStrictEqual, false},
      {"first different value decides", a, greater, kCmpLesser, true},
      {"lower type id first", texty, a, kCmpLesser, true},
  };
  // Field order matters for equality. More fields compare greater. Integer 1 equals float 1.0
  // except under strict equality. The first differing value decides order, and a value of a lower
  // type id sorts first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compare(*c.x, *c.y, c.op), c.expected);
  }
  // Equality against a non-object is false, but ordering against one raises invalid-compare.
  EXPECT_FALSE(compare(*a, integer_cell(1), kCmpEqual));
  EXPECT_EQ(catch_error([&] { compare(*a, integer_cell(1), kCmpLesser); }), kErrScriptInvalidCompare);
  // Objects holding each other compare without endless recursion.
  Cell* p = object({sw("me"), kNoneCell});
  Cell* q = object({sw("me"), kNoneCell});
  path(p, "me", p);
  path(q, "me", q);
  // Two objects that each hold themselves compare equal and the comparison ends.
  EXPECT_TRUE(compare(*p, *q, kCmpEqual));
}

// ---------------------------------------------------------------- ownership

TEST_F(ObjectTest, OwnedSeriesNotifyBeforeAndAfterEachChange) {
  using Change = std::function<void(Cell * blk, Cell * str)>;
  struct Case {
    const char* name;
    Change change;
    std::vector<std::string> calls;  // the handler's arguments after the owner
  } cases[] = {
      {"append",
       [](Cell* b, Cell*) {
         call_action(kActionAppend, {*b, integer_cell(4)});
       },
       {"blk [1 2 3] append 4 3 1", "blk [1 2 3 4] appended 4 3 1"}},
      {"insert",
       [](Cell* b, Cell*) {
         call_action(kActionInsert, {*b, integer_cell(0)});
       },
       {"blk [1 2 3] insert 0 0 1", "blk [0 1 2 3] inserted 0 0 1"}},
      {"change",
       [](Cell* b, Cell*) {
         call_action(kActionChange, {*b, integer_cell(9)});
       },
       {"blk [1 2 3] change 9 0 1", "blk [9 2 3] changed 9 0 1"}},
      {"poke",
       [](Cell* b, Cell*) {
         // poke at position 2 reports index 1: indexes in the calls count from 0.
         call_action(kActionPoke, {*b, integer_cell(2), integer_cell(7)});
       },
       {"blk [1 2 3] poke 7 1 1", "blk [1 7 3] poked 7 1 1"}},
      {"clear",
       [](Cell* b, Cell*) { call_action(kActionClear, {test::at_head(b, 1)}); },
       {"blk [2 3] clear none 1 2", "blk [] cleared none 1 2"}},
      {"remove",
       [](Cell* b, Cell*) { call_action(kActionRemove, {*b}); },
       {"blk [1 2 3] remove none 0 1", "blk [2 3] removed none 0 1"}},
      {"reverse",
       [](Cell* b, Cell*) { call_action(kActionReverse, {*b}); },
       {"blk [1 2 3] reverse none 0 3", "blk [3 2 1] reversed none 0 3"}},
      {"sort",
       [](Cell* b, Cell*) { Act(kActionSort, {*b}).ref("reverse").run(); },
       {"blk [1 2 3] sort none 0 3", "blk [3 2 1] sorted none 0 3"}},
      {"take",
       [](Cell* b, Cell*) { Act(kActionTake, {*b}).ref("last").run(); },
       {"blk [1 2 3] take none 2 1", "blk [1 2] taken none 2 1"}},
      {"move",
       [](Cell* b, Cell*) {
         // Moving the head to position 2 reports only the after call.
         call_action(kActionMove, {*b, test::at_head(b, 2)});
       },
       {"blk [2 3 1] moved none 2 1"}},  // lands after the target unit
      {"swap",
       [](Cell* b, Cell*) {
         // The after call reports [1], the value taken out, as its new value.
         call_action(kActionSwap, {*b, *block_of({integer_cell(9)})});
       },
       {"blk [1 2 3] swap [9] 0 1", "blk [9 2 3] swaped [1] 0 1"}},
      {"append to text",
       [](Cell*, Cell* s) {
         call_action(kActionAppend, {*s, text_cell("d")});
       },
       {"str \"abc\" append none 3 1", "str \"abcd\" appended none 3 1"}},
      {"uppercase",
       [](Cell*, Cell* s) { change_case(s, nullptr, true); },
       {"str \"ABC\" uppercase none 0 3"}},  // told once, after
      {"path assignment",
       [](Cell* b, Cell*) { notify_owner(b, kOwnerSetPath, 1, 1, b); },
       {"blk [1 2 3] set-path [1 2 3] 1 1"}},
  };
  // Each case rebuilds the owner inside its own StackSave, so the calls and stack cells of one
  // case do not leak into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackSave save;
    g_calls.clear();
    Cell* o = owner_object();
    c.change(field(o, "blk"), field(o, "str"));
    std::vector<std::string> seen;
    for (const HandlerCall& call : g_calls) {
      EXPECT_EQ(call.frame, "on-deep-change*");
      EXPECT_EQ(call.flags, kHandlerOnDeepChange);
      EXPECT_EQ(call.object, object_context(o));
      // Each call starts with the owner argument molded as "<object> ", 9 characters. The rest is
      // compared against the case's list.
      ASSERT_EQ(call.args.rfind("<object> ", 0), 0u) << call.args;
      seen.push_back(call.args.substr(9));
    }
    EXPECT_EQ(seen, c.calls);
  }
}

TEST_F(ObjectTest, WhatAnObjectOwns) {
  // A block two levels deep tells the owner the outer field's word.
  Cell* inner = block_of({integer_cell(1)});
  Cell* o =
      object({sw("blk"), *block_of({*inner, integer_cell(2)}), sw("on-deep-change*"), *on_deep_change()});
  // Appending to the inner block tells the owner about the outer field blk, with inner as the
  // target.
  call_action(kActionAppend, {*inner, integer_cell(5)});
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[1].args, "<object> blk [1 5] appended 5 1 1");
  EXPECT_EQ(reflect(o, "owner"), "true");
  // reflect owned on the inner block returns the owning object.
  EXPECT_EQ(object_context(stack_push_value(call_action(kActionReflect, {*inner, word("owned")}))),
            object_context(o));

  // A block holding itself is owned without endless recursion.
  g_calls.clear();
  Cell* loop = block_of({integer_cell(1)});
  // Appending the block to itself /only makes a cycle. Owning it below still ends, and a change
  // still calls the handler twice.
  call_action(kActionAppend, {*loop, *loop}, {0});  // /only
  Cell* p = object({sw("loop"), *loop, sw("on-deep-change*"), *on_deep_change()});
  call_action(kActionAppend, {*loop, integer_cell(2)});
  EXPECT_EQ(g_calls.size(), 2u);

  // The first owner keeps a series another object takes.
  g_calls.clear();
  // A second owner taking loop does not replace p: the clear still reaches p under the field word
  // loop.
  object({sw("again"), *loop, sw("on-deep-change*"), *on_deep_change()});
  call_action(kActionClear, {*loop});
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].object, object_context(p));
  EXPECT_EQ(g_calls[0].args.substr(0, 14), "<object> loop ");

  // Released, the series notifies nobody.
  g_calls.clear();
  // After modify owned none, changes to loop call no handler and reflect owned gives none.
  call_action(kActionModify, {*loop, word("owned"), kNoneCell});
  call_action(kActionAppend, {*loop, integer_cell(3)});
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(test::outcome(kActionReflect, {*loop, word("owned")}), "none");

  // A nested object that is no owner itself is walked field by field.
  Cell* items = block_of({integer_cell(1)});
  // The inner object has no handler, so its block items is owned by the outer object under the
  // word items.
  object({sw("sub"), *object({sw("items"), *items}), sw("on-deep-change*"), *on_deep_change()});
  call_action(kActionRemove, {*items});
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].args, "<object> items [1] remove none 0 1");

  // modify of owned hands a series to an object's field.
  g_calls.clear();
  Cell* loose = block_of({});
  // modify owned on a loose series with [o given] makes o its owner under the word given. An
  // integer spec is rejected.
  call_action(kActionModify, {*loose, word("owned"), *block_of({*o, word("given")})});
  call_action(kActionAppend, {*loose, integer_cell(1)});
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].args, "<object> given [] append 1 0 1");
  EXPECT_EQ(test::outcome(kActionModify, {*loose, word("owned"), integer_cell(1)}), "!invalid-arg");
}

TEST_F(ObjectTest, ADerivedOwnerKeepsHearingAfterACollection) {
  // Making from a prototype finishes the object twice; the records of its
  // series must name the object, not the event record of the first finish.
  Cell* proto = owner_object();
  // The new field x gives the derived object a new class.
  Cell* derived = test::call(kActionMake, {*proto, *block_of({sw("x"), integer_cell(1)})});
  // The collection runs between making the object and changing its series.
  gc_collect();
  call_action(kActionAppend, {*field(derived, "blk"), integer_cell(4)});
  ASSERT_EQ(g_calls.size(), 2u);
  // The handler runs for the derived object's context, and the owner record names that object.
  EXPECT_EQ(g_calls[0].object, object_context(derived));
  EXPECT_EQ(object_context(stack_push_value(owner_lookup(field(derived, "blk")->node()))),
            object_context(derived));
}

TEST_F(ObjectTest, OwnerRecordsDieWithTheirOwner) {
  Cell* kept = block_of({integer_cell(1)});
  {
    StackSave save;
    // The object exists only inside this StackSave. Once the scope ends nothing refers to it,
    // while kept was pushed outside the scope and stays.
    object({sw("blk"), *kept, sw("on-deep-change*"), *on_deep_change()});
  }
  gc_collect();
  // With the owner collected, the append calls no handler and the block reports no owner.
  call_action(kActionAppend, {*kept, integer_cell(2)});
  EXPECT_TRUE(g_calls.empty());
  EXPECT_TRUE(owner_lookup(kept->node()).is(kTypeNone));
}

}  // namespace
}  // namespace kiv
