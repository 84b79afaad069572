// The word types and issue!: make and to from every kind of spec, form and
// mold with their prefixes and the /part budget, the compare operators,
// index?, names, getting and setting through words, the word syntax check,
// and the runtime word cache (its order, spellings and frame names).
#include "datatypes/word.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datatypes/actions.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/logic.h"
#include "datatypes/runtime_words.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "runtime/collector.h"
#include "runtime/gc_root.h"
#include "runtime/root_block.h"
#include "runtime/stack.h"
#include "tests/unit/kiv_test.h"

namespace kiv {
namespace {

using test::Act;
using test::call_action;
using test::catch_error;
using test::form_of;
using test::make;
using test::mold_of;
using test::text_cell;
using test::text_of;
using test::to;
using test::word;

// ---------------------------------------------------------------- form and mold

TEST(WordTest, FormAndMoldWriteEachTypesAffix) {
  // Each case pairs a word type with the mold expected for the name abc; form drops the affix, so
  // it gives the bare abc for all six types.
  struct Case {
    TypeId type;
    const char* mold;
  } cases[] = {
      {kTypeWord, "abc"},     {kTypeLitWord, "'abc"},    {kTypeSetWord, "abc:"},
      {kTypeGetWord, ":abc"}, {kTypeRefinement, "/abc"}, {kTypeIssue, "#abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mold);
    Cell w = word("abc", c.type);
    EXPECT_EQ(form_of(w), "abc");
    EXPECT_EQ(mold_of(w), c.mold);
    // The mold must not change when mold_of is called with its second argument set.
    EXPECT_EQ(mold_of(w, true), c.mold);
  }
}

// Molding keeps the name's case exactly as spelled, and keeps non-ASCII letters such as é, ψ or
// CJK text unchanged.
TEST(WordTest, NamesKeepTheirSpellingAndNonAsciiText) {
  EXPECT_EQ(mold_of(word("Hello")), "Hello");
  EXPECT_EQ(mold_of(word("HELLO", kTypeLitWord)), "'HELLO");
  EXPECT_EQ(mold_of(word("héllo-ψ", kTypeSetWord)), "héllo-ψ:");
  EXPECT_EQ(form_of(word("日本", kTypeIssue)), "日本");
}

TEST(WordTest, AffixIsWrittenEvenWhenTheBudgetIsUsedUp) {
  // limit is the /part budget passed to the mold, text is what ends up in the buffer, and
  // remaining is what action_mold returns: the limit minus the length of the whole mold, even when
  // that goes negative. For example, set-word abc with limit 2 gives "ab:" and 2 - 4 = -2, while
  // word abc with limit 2 gives "ab" and 2 - 3 = -1.
  struct Case {
    TypeId type;
    int32_t limit;
    const char* text;
    int32_t remaining;
  } cases[] = {
      {kTypeLitWord, 0, "'", -4}, {kTypeGetWord, 2, ":a", -2},   {kTypeRefinement, 1, "/", -3},
      {kTypeIssue, 0, "#", -4},   {kTypeSetWord, 0, ":", -4},    {kTypeSetWord, 2, "ab:", -2},
      {kTypeWord, 2, "ab", -1},   {kTypeLitWord, 10, "'abc", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    StackSave save;
    // The value, the limit and the buffer are all pushed onto the stack, and StackSave unwinds
    // them at the end of each case.
    Cell* value = stack_push_value(word("abc", c.type));
    Cell* limit = stack_push_value(integer_cell(c.limit));
    Cell* buffer = string_make_at(stack_push(), 16);
    // A prefix or the set-word colon is written even when the budget leaves no room for it, so
    // with limit 0 the buffer still holds the one affix character.
    EXPECT_EQ(action_mold(value, test::mold_into(buffer, c.limit, limit)), c.remaining);
    EXPECT_EQ(text_of(*buffer), c.text);
  }
}

TEST(WordTest, MoldPartThroughTheEntryCutsTheText) {
  Cell w = word("abcdef", kTypeLitWord);
  // Through the action entry the /part count includes the quote, so a limit of 3 on 'abcdef yields
  // the quote plus two letters.
  Cell m = Act(kActionMold, {w}).ref("part", integer_cell(3)).value();
  EXPECT_EQ(text_of(m), "'ab");
}

// ---------------------------------------------------------------- compare

TEST(WordTest, CompareOperators) {
  // A second context is created so that one cmp-a word can be bound outside the context that
  // word() gives.
  Node other_ctx = context_create(4, false, false, 0, kContextPlain);
  // keep holds the context in a Root while the test runs.
  Root keep(series_cell(kTypeBlock, other_ctx));
  Cell bound_elsewhere = word("cmp-a");
  ASSERT_GE(context_add_word_unset(other_ctx, &bound_elsewhere), 0);
  // After binding, bound_elsewhere has the same spelling as word("cmp-a") but a different binding,
  // which the kCmpSame cases depend on.
  context_bind_word(other_ctx, &bound_elsewhere);

  // expected is the result of action_compare_values: 0 for a match, -1 or 1 for order or a
  // mismatch, and kNotComparable when an issue meets a word or a word meets an integer. Per the
  // cases, kCmpEqual folds case and ignores the word kind, kCmpStrictEqual needs the same spelling
  // and the same kind, and kCmpSame also needs the same binding.
  struct Case {
    const char* what;
    Cell a, b;
    CompareOp op;
    int expected;
  } cases[] = {
      {"a = A", word("cmp-a"), word("CMP-A"), kCmpEqual, 0},
      {"a = a:", word("cmp-a"), word("cmp-a", kTypeSetWord), kCmpEqual, 0},
      {"a = :A", word("cmp-a"), word("CMP-A", kTypeGetWord), kCmpFindEqual, 0},
      {"a = b", word("cmp-a"), word("cmp-b"), kCmpEqual, 1},
      {"a == A", word("cmp-a"), word("CMP-A"), kCmpStrictEqual, 1},
      {"a == a:", word("cmp-a"), word("cmp-a", kTypeSetWord), kCmpStrictEqual, 1},
      {"a == a", word("cmp-a"), word("cmp-a"), kCmpStrictEqual, 0},
      {"same, other context", word("cmp-a"), bound_elsewhere, kCmpSame, 1},
      {"same, same context", word("cmp-a"), word("cmp-a"), kCmpSame, 0},
      {"word vs lit-word, op 10", word("cmp-a"), word("cmp-a", kTypeLitWord), kCmpWordEqual, 0},
      {"lit-word vs word, op 10", word("cmp-a", kTypeLitWord), word("cmp-a"), kCmpWordEqual, 0},
      {"op 10 is exact", word("cmp-a"), word("CMP-A", kTypeLitWord), kCmpWordEqual, 1},
      {"op 11 ignores case", word("cmp-a"), word("CMP-A", kTypeLitWord), kCmpWordCanonEqual, 0},
      {"op 10 other types", word("cmp-a"), word("cmp-a", kTypeSetWord), kCmpWordEqual, 1},
      {"issue vs word", word("cmp-a", kTypeIssue), word("cmp-a"), kCmpEqual, kNotComparable},
      {"word vs issue", word("cmp-a"), word("cmp-a", kTypeIssue), kCmpEqual, kNotComparable},
      {"issue vs issue", word("cmp-a", kTypeIssue), word("CMP-A", kTypeIssue), kCmpEqual, 0},
      {"refinement vs word", word("cmp-a", kTypeRefinement), word("cmp-a"), kCmpEqual, 0},
      {"word vs integer", word("cmp-a"), integer_cell(1), kCmpEqual, kNotComparable},
      {"apple < Banana", word("apple"), word("Banana"), kCmpLesser, -1},
      {"sort folds case", word("apple"), word("Banana"), kCmpSort, -1},
      {"case sort does not", word("apple"), word("Banana"), kCmpCaseSort, 1},
      {"prefix sorts first", word("app"), word("apple"), kCmpSort, -1},
  };
  // Both operands are pushed so action_compare_values gets stack cells; StackSave drops them
  // before the next case.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    StackSave save;
    Cell* a = stack_push_value(c.a);
    Cell* b = stack_push_value(c.b);
    EXPECT_EQ(action_compare_values(a, b, c.op), c.expected);
  }
}

// ---------------------------------------------------------------- make and to

TEST(WordTest, MakeAndToFromEachKindOfSpec) {
  // spec is the value given to make and to, and mold is the expected result. For text specs,
  // surrounding whitespace and one leading or trailing affix are dropped before the new type's own
  // affix is added. Chars, datatypes and logic values become their names, and an issue accepts
  // text such as "12" or "a b" that no word could hold.
  struct Case {
    TypeId type;
    Cell spec;
    const char* mold;
  } cases[] = {
      {kTypeWord, text_cell("a:"), "a"},
      {kTypeWord, text_cell("  spaced\t"), "spaced"},
      {kTypeWord, text_cell("'quoted"), "quoted"},
      {kTypeWord, text_cell(":got"), "got"},
      {kTypeWord, text_cell("/ref"), "ref"},
      {kTypeWord, text_cell("#iss"), "iss"},
      {kTypeWord, text_cell("<="), "<="},
      {kTypeWord, text_cell("-"), "-"},
      {kTypeWord, text_cell("/"), "/"},
      {kTypeWord, text_cell("a-b?"), "a-b?"},
      {kTypeSetWord, text_cell("foo"), "foo:"},
      {kTypeLitWord, word("x", kTypeGetWord), "'x"},
      {kTypeWord, word("abc", kTypeIssue), "abc"},
      {kTypeGetWord, word("abc", kTypeRefinement), ":abc"},
      {kTypeRefinement, text_cell("x"), "/x"},
      {kTypeGetWord, char_cell('a'), ":a"},
      {kTypeWord, datatype_cell(kTypeInteger), "integer!"},
      {kTypeWord, kTrueCell, "true"},
      {kTypeSetWord, kFalseCell, "false:"},
      {kTypeIssue, text_cell("12"), "#12"},
      {kTypeIssue, text_cell("a b"), "#a b"},
      {kTypeIssue, word("abc", kTypeSetWord), "#abc"},
      {kTypeIssue, char_cell(0x3C8), "#ψ"},
      {kTypeIssue, datatype_cell(kTypeBlock), "#block!"},
      {kTypeIssue, kTrueCell, "#true"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.mold);
    // make and to must agree: each case checks the type and mold from make, then the mold from to
    // with the same spec.
    Cell made = *make(c.type, c.spec);
    EXPECT_EQ(made.type(), c.type);
    EXPECT_EQ(mold_of(made), c.mold);
    EXPECT_EQ(mold_of(*to(c.type, c.spec)), c.mold);
  }
}

TEST(WordTest, MakeRefusesWhatIsNotAWord) {
  // error is the id that make must raise. Per the cases, text that does not scan as a single word,
  // including text with two affixes such as ":a:", raises invalid-chars. Issues whose text is no
  // word name, integers and none raise bad-to-arg.
  struct Case {
    TypeId type;
    Cell spec;
    ErrorId error;
  } cases[] = {
      {kTypeWord, text_cell("12"), kErrScriptInvalidChars},
      {kTypeWord, text_cell("a b"), kErrScriptInvalidChars},
      {kTypeWord, text_cell(""), kErrScriptInvalidChars},
      {kTypeWord, text_cell("1.5"), kErrScriptInvalidChars},
      {kTypeWord, text_cell("-1"), kErrScriptInvalidChars},
      {kTypeWord, text_cell("+.5"), kErrScriptInvalidChars},
      {kTypeWord, text_cell("a/b"), kErrScriptInvalidChars},
      {kTypeWord, text_cell("http://x"), kErrScriptInvalidChars},
      {kTypeWord, text_cell("$1"), kErrScriptInvalidChars},
      {kTypeWord, text_cell("FFh"), kErrScriptInvalidChars},
      {kTypeWord, text_cell("a@b"), kErrScriptInvalidChars},
      {kTypeWord, text_cell("<tag>"), kErrScriptInvalidChars},
      {kTypeWord, text_cell("\"s\""), kErrScriptInvalidChars},
      {kTypeWord, text_cell(":a:"), kErrScriptInvalidChars},
      {kTypeWord, text_cell("'a:"), kErrScriptInvalidChars},
      {kTypeWord, char_cell(':'), kErrScriptInvalidChars},
      {kTypeWord, *make(kTypeIssue, text_cell("12")), kErrScriptBadToArg},
      {kTypeWord, *make(kTypeIssue, text_cell(":a")), kErrScriptBadToArg},
      {kTypeWord, *make(kTypeIssue, text_cell("a:")), kErrScriptBadToArg},
      {kTypeWord, integer_cell(3), kErrScriptBadToArg},
      {kTypeIssue, integer_cell(3), kErrScriptBadToArg},
      {kTypeRefinement, kNoneCell, kErrScriptBadToArg},
  };
  for (Case& c : cases) {
    // The trace shows the error's word so that a failing case can be told apart.
    SCOPED_TRACE(error_info(c.error).word);
    EXPECT_EQ(catch_error([&] { make(c.type, c.spec); }), c.error);
  }
  // bad-to-arg names the target type and the spec.
  Cell spec = integer_cell(3);
  catch_error([&] { make(kTypeSetWord, spec); });
  // The first error argument is the target datatype, which molds as set-word!, and the second is
  // the integer spec itself.
  EXPECT_EQ(mold_of(last_raised_error().args[0]), "set-word!");
  EXPECT_EQ(integer_get(&last_raised_error().args[1]), 3);
}

TEST(WordTest, MadeWordsAreBoundInTheGlobalContext) {
  // A word made from text is bound to the global context at the slot that context_find_symbol
  // reports for its symbol.
  Cell w = *make(kTypeWord, text_cell("made-global"));
  EXPECT_EQ(word_context(&w), g_global_context);
  EXPECT_EQ(word_index(&w), context_find_symbol(g_global_context, word_symbol(&w), false));
  // A word retyped from an issue binds when its name is a global word.
  Cell issue = *make(kTypeIssue, text_cell("made-global"));
  // An issue is never bound, so its index is -1. Converting it back to a word looks its symbol up
  // again and finds the same slot as w.
  EXPECT_EQ(word_index(&issue), -1);
  Cell back = *make(kTypeWord, issue);
  EXPECT_EQ(word_index(&back), word_index(&w));
}

// ---------------------------------------------------------------- index?, names, values

TEST(WordTest, IndexQ) {
  // A context with room for 4 words receives one word, so that word takes the first slot.
  Node ctx = context_create(4, false, false, 0, kContextPlain);
  Root keep(series_cell(kTypeBlock, ctx));
  Cell first = word("idx-first");
  context_add_word_unset(ctx, &first);
  context_bind_word(ctx, &first);
  // index? is 1-based: the first slot of the context reports 1.
  EXPECT_EQ(test::integer_of(call_action(kActionIndexQ, {first})), 1);
  Cell unresolved = word_cell(kTypeLitWord, g_global_context, word_symbol(&first), -1);
  // A lit-word with index -1 has no slot, so index? gives none rather than raising an error.
  EXPECT_TRUE(call_action(kActionIndexQ, {unresolved}).is(kTypeNone));
  // Refinements and issues are not accepted by index? at all, so the action raises expect-arg for
  // both.
  EXPECT_EQ(catch_error([&] { call_action(kActionIndexQ, {word("x", kTypeRefinement)}); }),
            kErrScriptExpectArg);
  EXPECT_EQ(catch_error([&] { call_action(kActionIndexQ, {word("x", kTypeIssue)}); }), kErrScriptExpectArg);
}

TEST(WordTest, PushWordNameGivesACopy) {
  Cell w = word("name-copy");
  // The name comes back as a new string on the stack. Appending to it must change neither the
  // word's form nor its symbol's spelling, which shows the text was copied.
  Cell* name = push_word_name(&w);
  EXPECT_EQ(text_of(*name), "name-copy");
  string_append_c_string(name, "-changed");
  EXPECT_EQ(form_of(w), "name-copy");
  EXPECT_EQ(symbol_name(word_symbol(&w)), "name-copy");
}

TEST(WordTest, GetAndSetThroughWords) {
  Cell* w = stack_push_value(word("value-holder"));
  // An unset word makes word_get raise no-value, while get_word_value returns the unset cell
  // without raising.
  EXPECT_EQ(catch_error([&] { word_get(w); }), kErrScriptNoValue);
  EXPECT_TRUE(get_word_value(w)->is(kTypeUnset));
  Cell value = integer_cell(42);
  set_word_value(w, &value);
  EXPECT_EQ(integer_get(word_get(w)), 42);
  Cell upper = word("VALUE-HOLDER");
  // A word spelled in capitals reaches the same value, so lookup ignores case.
  EXPECT_EQ(integer_get(word_get(&upper)), 42);
}

TEST(WordTest, NameAndWhereWords) {
  // name_word_cell gives a plain word bound to the global context whose mold is the given name.
  Cell n = name_word_cell("value2");
  EXPECT_TRUE(n.is(kTypeWord));
  EXPECT_EQ(word_context(&n), g_global_context);
  EXPECT_EQ(mold_of(n), "value2");

  // With no named native frame open, where_word_cell gives the word <not-found>.
  EXPECT_EQ(mold_of(where_word_cell()), "<not-found>");
  StackSave save;
  Cell caller = word("my-caller");
  // Frames are opened for my-caller and then for the <body> runtime word. The innermost frame is a
  // <body> frame and is skipped, so my-caller is reported.
  open_native_frame(frame_name_of(&caller));
  Cell body = runtime_value(kWordBody);
  open_native_frame(frame_name_of(&body));  // <body> frames are skipped
  EXPECT_EQ(mold_of(where_word_cell()), "my-caller");
}

TEST(WordTest, LoadedRefinementsAndIssues) {
  // A loaded refinement has context 0, meaning unbound, yet it molds with its slash.
  Cell r = load_refinement("opt-a");
  EXPECT_EQ(word_context(&r), 0u);
  EXPECT_EQ(mold_of(r), "/opt-a");
  // issue_init_cell writes the issue into a fresh stack cell and returns it. Like any issue it
  // carries index -1.
  Cell* i = issue_init_cell(stack_push(), "tag-1");
  EXPECT_EQ(mold_of(*i), "#tag-1");
  EXPECT_EQ(word_index(i), -1);
}

// ---------------------------------------------------------------- word syntax

TEST(WordTest, ScanWordText) {
  struct Case {
    // type is the word kind scan_word_text should report, with kTypeNil meaning the text is
    // rejected. name is the slice of the text between name_start and name_start + name_length, so
    // for "abc:" the name excludes the colon.
    const char* text;
    TypeId type;  // kTypeNil: not a word
    const char* name;
  } cases[] = {
      {"abc", kTypeWord, "abc"},
      {"abc:", kTypeSetWord, "abc"},
      {":abc", kTypeGetWord, "abc"},
      {"'abc", kTypeLitWord, "abc"},
      {"/abc", kTypeRefinement, "abc"},
      {"/1", kTypeRefinement, "1"},
      {"#12", kTypeIssue, "12"},
      {"//", kTypeWord, "//"},
      {"+", kTypeWord, "+"},
      {"...", kTypeWord, "..."},
      {"<>", kTypeWord, "<>"},
      {"->", kTypeWord, "->"},
      {"é", kTypeWord, "é"},
      {"Ah", kTypeNil, ""},
      {"0Fh", kTypeNil, ""},
      {"ABh", kTypeNil, ""},
      {"#(true)", kTypeNil, ""},
      {"#[map]", kTypeNil, ""},
      {"1x2", kTypeNil, ""},
      {"%file", kTypeNil, ""},
      {"%", kTypeWord, "%"},
      {"%:", kTypeSetWord, "%"},
      {"a%b", kTypeWord, "a%b"},
      {"%%", kTypeNil, ""},
      {"a,b", kTypeNil, ""},
      {"[a]", kTypeNil, ""},
      {"a;b", kTypeNil, ""},
      {"", kTypeNil, ""},
      {"a:b", kTypeNil, ""},
      {"'", kTypeNil, ""},
      {":", kTypeNil, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WordScan scan{};
    std::string t = c.text;
    bool ok = scan_word_text(t, &scan);
    EXPECT_EQ(ok, c.type != kTypeNil);
    // Rejected texts carry no name, so the type and slice checks run only for accepted ones.
    if (!ok || c.type == kTypeNil) continue;
    EXPECT_EQ(scan.type, c.type);
    EXPECT_EQ(t.substr(scan.name_start, scan.name_length), c.name);
  }
}

// ---------------------------------------------------------------- runtime word cache

TEST(WordTest, RuntimeSymbolsKeepTheirOrderAndSpelling) {
  // previous starts at 0, so the first cached symbol checked must have an id above 0.
  int32_t previous = 0;
  for (int i = 0; i < kRuntimeSymbolCount; i++) {
    RuntimeSymbol s = RuntimeSymbol(i);
    std::string text = runtime_symbol_text(s);
    SCOPED_TRACE(text);
    EXPECT_EQ(symbol_name(runtime_symbol(s)), text);
    // Type names end in '!' and are loaded before the cache, so their ids can be lower than
    // earlier entries. They are left out of the ascending-order check.
    if (text.back() == '!') continue;  // type names are loaded before the cache
    // Every other runtime symbol must have a higher id than the one before it, in enum order.
    EXPECT_GT(runtime_symbol(s), previous);
    previous = runtime_symbol(s);
  }
  EXPECT_EQ(runtime_symbol_text(kSymSpec), std::string("spec"));
  EXPECT_EQ(runtime_symbol_text(kSymBar), std::string("|"));
  EXPECT_EQ(runtime_symbol_text(kSymChange), std::string("change"));
  EXPECT_EQ(runtime_symbol_text(kSymMinus), std::string("-"));
}

TEST(WordTest, RuntimeValuesAreGlobalWordsInOrder) {
  // previous_slot starts at -1, so the first global word may sit at slot 0.
  int32_t previous_slot = -1;
  for (int i = 0; i < kRuntimeValueCount; i++) {
    RuntimeValue v = RuntimeValue(i);
    Cell c = runtime_value(v);
    std::string text = runtime_value_text(v);
    SCOPED_TRACE(text);
    EXPECT_EQ(symbol_name(word_symbol(&c)), text);
    // The block held by the root slot carries the same cells.
    const Cell& kept = series_buffer(root_slot(kRootWordCache)->node())->cells()[i];
    EXPECT_EQ(std::memcmp(&kept, &c, sizeof c), 0);
    // Refinements in the cache are unbound (context 0), and the one issue molds as #ooo. Neither
    // takes part in the slot-order check.
    if (c.is(kTypeRefinement)) {
      EXPECT_EQ(word_context(&c), 0u);
      continue;
    }
    if (c.is(kTypeIssue)) {
      EXPECT_EQ(mold_of(c), "#ooo");
      continue;
    }
    // Every other entry must be a word in the global context, with slots rising in enum order.
    ASSERT_TRUE(c.is(kTypeWord));
    EXPECT_EQ(word_context(&c), g_global_context);
    EXPECT_GT(word_index(&c), previous_slot);
    previous_slot = word_index(&c);
  }
  // Entries are kept exactly as spelled, including put-ed and swaped.
  EXPECT_EQ(mold_of(runtime_value(kRefinementPart)), "/part");
  EXPECT_EQ(mold_of(runtime_value(kWordPutEd)), "put-ed");
  EXPECT_EQ(mold_of(runtime_value(kWordSwaped)), "swaped");
}

TEST(WordTest, WordsFromSymbolsShareTheCachedSymbol) {
  struct Pair {
    RuntimeValue word;
    RuntimeSymbol symbol;
  } pairs[] = {{kWordRemove, kSymRemove}, {kWordInsert, kSymInsert}, {kWordCopy, kSymCopy},
               {kWordSet, kSymSet},       {kWordCase, kSymCase},     {kWordEnd, kSymEnd},
               {kWordLinux, kSymLinux},   {kWordMacOS, kSymMacOS},   {kWordBar, kSymBar},
               {kWordChange, kSymChange}};
  // Each listed runtime word must carry the very symbol id stored for the matching runtime symbol.
  for (const Pair& p : pairs) EXPECT_EQ(test::symbol_of(runtime_value(p.word)), runtime_symbol(p.symbol));
}

TEST(WordTest, RuntimeSymbolsMatchIgnoringCase) {
  // runtime_symbol_q matches a symbol against a cached one whatever the case, but a longer
  // spelling such as years does not match.
  EXPECT_TRUE(runtime_symbol_q(symbol_make("YEAR"), kSymYear));
  EXPECT_TRUE(runtime_symbol_q(symbol_make("Year"), kSymYear));
  EXPECT_FALSE(runtime_symbol_q(symbol_make("years"), kSymYear));
  EXPECT_TRUE(runtime_symbol_q(symbol_make("linux"), kSymLinux));
}

TEST(WordTest, CollectorAndStackGetTheirSymbols) {
  // The collector's self symbol and the stack's <body> and <anon> symbols must resolve to the
  // cached runtime symbols or their spellings.
  EXPECT_EQ(g_self_symbol, uint32_t(runtime_symbol(kSymSelf)));
  EXPECT_EQ(symbol_name(int32_t(g_stack.body_symbol)), "<body>");
  EXPECT_EQ(symbol_name(int32_t(g_stack.anon_symbol)), "<anon>");
}

}  // namespace
}  // namespace kiv
