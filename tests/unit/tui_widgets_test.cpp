// Widgets made from faces and rendered into a grid of a set size: the rows
// of cells (text, colours, attributes), the kinds' keys and events, the
// widgets' lifetime through their handles, and the errors of bad facets.
//
// The faces are plain objects with the facets the widgets read; the view
// layer's own Kiv code is not loaded here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatypes/context.h"
#include "datatypes/handle.h"
#include "datatypes/symbol.h"
#include "eval_test.h"
#include "evaluator/base_env.h"
#include "runtime/unicode.h"
#include "tests/terminal/screen_rows.h"
#include "tui/draw/draw_dialect.h"
#include "tui/draw_hooks.h"
#include "tui/widgets.h"

namespace kiv {
namespace {

using test::row_text;

using test::catch_error;
using test::eval_mold;
using test::evaluate;

constexpr const char* kFaceFields =
    "make object! [type: 'base offset: 0x0 size: 10x1 text: #(none) data: #(none) flags: #(none) visible?: "
    "#(true) "
    "enabled?: #(true) color: #(none) font: #(none) para: #(none) options: #(none) image: #(none) draw: "
    "#(none) pane: #(none) "
    "state: #(none) rate: #(none) selected: #(none) parent: #(none) ";

// One character a cell: 'd' dim, 'i' inverse, 'p' password, '.' none of them.
std::string row_marks(ScreenBuffer& s, int32_t y) {
  std::string text;
  for (int32_t x = 0; x < s.width; x++) {
    uint32_t a = s.at(x, y)->attributes;
    text += (a & kAttrDim) ? 'd' : (a & kAttrInverse) ? 'i' : (a & kAttrPassword) ? 'p' : '.';
  }
  return text;
}

// The events widgets send, as "type:picked" words.
std::vector<std::string> g_sent;
const char* g_answer = nullptr;  // a word the handler answers, or none

void record_sent(WidgetRef, uint32_t type, const EventRecord& record, Cell* result) {
  g_sent.push_back(std::string(kEventTypeNames[type]) + ":" + std::to_string(record.code));
  *result = g_answer ? word_cell(kTypeWord, 0, symbol_make(g_answer), -1) : kNoneCell;
}

class TuiWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    base_environment_init();
    g_sent.clear();
    g_answer = nullptr;
    widgets_set_sender(record_sent);
    eval("TUI-helpers: #(none)");
  }
  void TearDown() override {
    while (!window_list().empty()) widget_free(window_list().back());
    widgets_set_sender(nullptr);
    EXPECT_EQ(widget_count(), 0u);
  }

  static Cell* eval(const std::string& source) {
    Cell* out = nullptr;
    ErrorId e = catch_error([&] { EXPECT_EQ(evaluate(source, &out), kStatusOk) << source; });
    EXPECT_EQ(e, test::kNoError) << source << ": " << error_info(e).word;
    return out;
  }
  // Sets the global [name] to a face with [fields] over the defaults.
  static void face(const std::string& name, const std::string& fields) {
    eval(name + ": " + kFaceFields + fields + "]");
  }
  // Makes the widget of the face [name] under [parent], as the view layer
  // does: its handle! goes into the face's state block.
  static WidgetRef show(const std::string& name, WidgetRef parent = kNoWidget) {
    Cell* f = eval(name);
    WidgetRef ref = widget_make(f, parent);
    Cell handle = widget_handle(ref);
    Cell word = context_global_word(symbol_make("test-handle"));
    set_word_value(&word, &handle);
    eval(name + "/state: reduce [test-handle 0 #(none) #(false)]");
    return ref;
  }
  // A window of [width] x [height] holding the faces [children] (names), made in order.
  WidgetRef window(int32_t width, int32_t height, const std::vector<std::string>& children,
                   const std::string& fields = "") {
    std::string pane;
    for (const auto& c : children) pane += c + " ";
    face("win", "type: 'window size: " + std::to_string(width) + "x" + std::to_string(height) + " " + fields);
    eval("win/pane: reduce [" + pane + "]");
    WidgetRef win = show("win");
    for (const auto& c : children) refs_.push_back(show(c, win));
    return win;
  }
  ScreenBuffer render(WidgetRef win) {
    ScreenBuffer s;
    WindowRecord* rec = window_record(win);
    screen_resize_to(s, rec->x1, rec->y1, rec->x2, rec->y2, 200, 100);
    window_render(s, win);
    return s;
  }
  static EventRecord key(int32_t code) {
    EventRecord r;
    r.code = code;
    return r;
  }

  std::vector<WidgetRef> refs_;
};

TEST_F(TuiWidgets, FacesRenderIntoRows) {
  face("f1", "type: 'field text: \"hello\"");
  face("f2", "type: 'field offset: 0x1 text: \"abc\" flags: 'password");
  face("f3", "type: 'field offset: 0x2 text: \"\" options: [hint: \"type here\"]");
  face("box", "type: 'group-box offset: 12x0 size: 8x4 text: \"Box\" options: [border-corners: round]");
  face("sq", "type: 'group-box offset: 12x4 size: 3x2");
  face("ok",
       "type: 'button offset: 0x3 size: 6x1 text: \"OK\" para: make object! [align: 'center v-align: #(none) "
       "wrap?: #(false)]");
  face("r",
       "type: 'text offset: 0x4 size: 6x1 text: \"ab\" para: make object! [align: 'right v-align: #(none) "
       "wrap?: #(false)]");
  face("w",
       "type: 'text offset: 0x5 size: 4x2 text: \"abcdefgh\" para: make object! [align: #(none) v-align: "
       "#(none) "
       "wrap?: #(true)]");
  WidgetRef win = window(20, 7, {"f1", "f2", "f3", "box", "sq", "ok", "r", "w"});
  ScreenBuffer s = render(win);
  const char* rows[] = {"hello       ╭Box───╮", "***         │      │", "type here   │      │",
                        "  OK        ╰──────╯", "    ab      ┌─┐     ", "abcd        └─┘     ",
                        "efgh                "};
  for (int y = 0; y < 7; y++) EXPECT_EQ(row_text(s, y), rows[y]) << y;
  EXPECT_EQ(row_marks(s, 1).substr(0, 4), "ppp.");
  EXPECT_EQ(row_marks(s, 2).substr(0, 10), "ddddddddd.");  // the hint is dim
}

TEST_F(TuiWidgets, ColoursOfFaceAndFont) {
  face("t",
       "type: 'text size: 3x1 text: \"ab\" color: 255.0.0 font: make object! [color: 128.128.128 "
       "parent: #(none) state: #(none)]");
  face("u", "type: 'text offset: 3x0 size: 2x1 text: \"x\" color: 0.0.0.255");
  WidgetRef win = window(5, 1, {"t", "u"});
  ScreenBuffer s = render(win);
  EXPECT_EQ(s.at(0, 0)->background, color_palette(196));
  EXPECT_EQ(s.at(2, 0)->background, color_palette(196));  // filled past the text
  EXPECT_EQ(s.at(0, 0)->foreground, color_palette(244));
  EXPECT_EQ(s.at(3, 0)->background, kColorDefault);  // alpha 255
}

// A field keeps every character and scrolls its text sideways so that the
// caret shows, its cell the last one at most; Left, Right, Backspace and
// clicks work over the whole text; a text set by code shows from its start.
TEST_F(TuiWidgets, FieldKeepsAllItsTextAndScrollsToTheCaret) {
  face("f", "type: 'field size: 10x1 text: #(none) flags: [focusable]");
  face("p", "type: 'field offset: 0x1 size: 10x1 text: #(none) flags: [focusable password]");
  WidgetRef win = window(12, 2, {"f", "p"});
  WidgetRef f = refs_[0];
  EXPECT_EQ(focused_widget(win), f);  // the first focusable widget takes the focus
  auto keys = [&](WidgetRef ref, const std::u32string& codes) {
    for (char32_t c : codes)
      EXPECT_TRUE(widget_handle_event(ref, 13, key(c >= 0xE000 ? -int32_t(c - 0xE000) : c)));
  };
  const std::u32string left = U"\uE017", right = U"\uE016";
  struct Step {
    const char* code;     // Kiv code run first, or null
    std::u32string keys;  // then these keys (U+E0nn: key -nn)
    const char* text;     // f/text molded
    const char* shown;    // the field's row
    int32_t caret;        // the caret's column
  } steps[] = {
      {nullptr, U"abcdefghijk", "\"abcdefghijk\"", "cdefghijk ", 9},
      {nullptr, left + left + left + left + left + left + left + left + left + left, "\"abcdefghijk\"",
       "bcdefghijk", 0},
      {nullptr, U"\x08", "\"bcdefghijk\"", "bcdefghijk", 0},
      {nullptr, right + U"\x7f\u4e2d\x02\x06z", "\"\u4e2dzcdefghijk\"", "\u4e2dzcdefghi", 3},
      {"f/text: \"0123456789ABCDEF\"", U"", "\"0123456789ABCDEF\"", "0123456789", 0},
      {nullptr, std::u32string(16, U'\uE016'), "\"0123456789ABCDEF\"", "789ABCDEF ", 9},
      // text cut off at the left comes back as the end draws near
      {nullptr, U"\x08\x08\x08", "\"0123456789ABC\"", "456789ABC ", 9},
      {"clear f/text", U"", "\"\"", "          ", 0},
      {nullptr, U"\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d", "\"\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\"",
       "\u4e2d\u4e2d\u4e2d\u4e2d  ", 8},
  };
  for (const Step& step : steps) {
    if (step.code) eval(step.code);
    keys(f, step.keys);
    EXPECT_EQ(eval_mold("f/text"), step.text);
    ScreenBuffer s = render(win);
    EXPECT_EQ(row_text(s, 0), step.shown) << step.text;
    EXPECT_EQ(s.caret_column, step.caret) << step.text;
    EXPECT_EQ(s.caret_row, 0);
  }
  // A click counts from the first character shown.
  eval("f/text: \"0123456789ABCDEF\"");
  keys(f, std::u32string(16, U'\uE016'));
  EventRecord click;
  click.x = 3.5f;
  EXPECT_TRUE(widget_handle_event(f, 9, click));
  EXPECT_EQ(widget_get(f)->caret.index, 10);
  keys(f, U"-");
  EXPECT_EQ(eval_mold("f/text"), "\"0123456789-ABCDEF\"");
  for (int32_t k : {0, 9, 13}) EXPECT_FALSE(widget_handle_event(f, 13, key(k)));
  // A password field alike, a star for each character shown.
  keys(refs_[1], U"s3cret-passphrase");
  EXPECT_EQ(eval_mold("p/text"), "\"s3cret-passphrase\"");
  ScreenBuffer s = render(win);
  EXPECT_EQ(row_text(s, 1), "********* ");
}

// A combining mark shares its character's cell: Left and Right step over
// both at once, so nothing typed lands between them.
TEST_F(TuiWidgets, TheCaretStepsOverCombiningMarks) {
  face("f", "type: 'field size: 10x1 text: #(none) flags: [focusable]");
  WidgetRef win = window(10, 1, {"f"});
  WidgetRef f = refs_[0];
  struct Step {
    int32_t key;
    const char* text;  // f/text molded after the key
    int32_t caret;     // the caret's column
  } steps[] = {
      {-23, "\"ae\u0301\u0323\"", 1},    // Left from the end: before the e
      {'X', "\"aXe\u0301\u0323\"", 2},   //
      {-22, "\"aXe\u0301\u0323\"", 3},   // Right: past the e and both marks
      {'Y', "\"aXe\u0301\u0323Y\"", 4},  //
  };
  for (char32_t c : std::u32string(U"ae\u0301\u0323"))
    EXPECT_TRUE(widget_handle_event(f, 13, key(int32_t(c))));
  for (const Step& step : steps) {
    EXPECT_TRUE(widget_handle_event(f, 13, key(step.key)));
    EXPECT_EQ(eval_mold("f/text"), step.text);
    ScreenBuffer s = render(win);
    EXPECT_EQ(s.caret_column, step.caret) << step.text;
  }
}

// A field parses an embedded SGR sequence as any face's text: it colours
// what follows and takes no cell. Every other control character shows in
// the caret form mold writes, sets no attribute and breaks no row. The
// caret counts the cells shown: it steps over a sequence with the
// character beside it and stops after it, so what is typed there takes its
// colours, and Backspace takes the character shown and leaves the sequence.
TEST_F(TuiWidgets, AFieldParsesSgrAndShowsOtherControlsInCaretForm) {
  face("f", "type: 'field size: 20x1 text: \"a^[[7mb^/c^-d^(85)\" flags: [focusable]");
  WidgetRef win = window(20, 1, {"f"});
  WidgetRef f = refs_[0];
  ScreenBuffer s = render(win);
  EXPECT_EQ(row_text(s, 0), "ab^/c^-d^(85)       ");
  EXPECT_EQ(row_marks(s, 0), "." + std::string(12, 'i') + std::string(7, '.'));
  EXPECT_EQ(s.caret_column, 0);
  struct Step {
    int32_t key;
    int32_t caret;               // the caret's column after the key
    const char* text = nullptr;  // f/text molded after it, when it changed
  } steps[] = {{-22, 1},
               {-22, 2},
               {-22, 4},
               {-22, 5},
               {-22, 7},
               {-22, 8},
               {-22, 13},
               {-23, 8},
               {-23, 7},
               {-23, 5},
               {-23, 4},
               {-23, 2},
               {-23, 1},
               {-23, 0},
               {-23, 0},
               {-22, 1},
               {8, 0, "\"^[[7mb^/c^-d^(85)\""},
               {8, 0, "\"^[[7mb^/c^-d^(85)\""},
               {'X', 1, "\"^[[7mXb^/c^-d^(85)\""}};
  for (const Step& step : steps) {
    EXPECT_TRUE(widget_handle_event(f, 13, key(step.key)));
    s = render(win);
    EXPECT_EQ(s.caret_column, step.caret) << step.key;
    if (step.text) {
      EXPECT_EQ(eval_mold("f/text"), step.text);
    }
  }
  EXPECT_EQ(row_text(s, 0), "Xb^/c^-d^(85)       ");
  EXPECT_EQ(row_marks(s, 0), std::string(13, 'i') + std::string(7, '.'));
}

// Only a whole ESC [ sequence, up to its final character, is parsed away;
// what starts no such sequence shows, its ESC in caret form, and so does a
// byte that is not UTF-8. A field scrolled past a sequence keeps its colours.
TEST_F(TuiWidgets, AFieldHidesOnlyWholeSequences) {
  struct Case {
    const char* text;  // Kiv source of the field's text
    const char* row;
    const char* marks;
  } cases[] = {
      {"\"x^[[2Jy\"", "xy          ", "............"},
      {"\"^[[7mab^[[27mc\"", "abc         ", "ii.........."},
      {"\"x^[]0;T^Gy\"", "x^[]0;T^Gy  ", "............"},
      {"\"x^[Zy\"", "x^[Zy       ", "............"},
      {"\"x^[[3^/y\"", "x^[[3^/y    ", "............"},
      {"\"x^[[31\"", "x^[[31      ", "............"},
      {"append append copy \"x\" to char! 56475 \"y\"", "x^(DC9B)y   ", "............"},
  };
  face("f", "type: 'field size: 12x1 text: #(none)");
  WidgetRef win = window(12, 1, {"f"});
  for (const Case& c : cases) {
    eval(std::string("f/text: ") + c.text);
    ScreenBuffer s = render(win);
    EXPECT_EQ(row_text(s, 0), c.row) << c.text;
    EXPECT_EQ(row_marks(s, 0), c.marks) << c.text;
  }
  face("g", "type: 'field size: 5x1 text: \"^[[7mabcdefgh\" flags: [focusable]");
  WidgetRef win5 = window(5, 1, {"g"});
  for (int i = 0; i < 8; i++) widget_handle_event(refs_.back(), 13, key(-22));
  ScreenBuffer s = render(win5);
  EXPECT_EQ(row_text(s, 0), "efgh ");
  EXPECT_EQ(row_marks(s, 0), "iiii.");
  EXPECT_EQ(s.caret_column, 4);
}

// A paste goes into a field at its caret as one edit; other widgets take none.
TEST_F(TuiWidgets, PasteIntoAField) {
  face("f", "type: 'field size: 6x1 text: \"ab\" flags: [focusable]");
  face("b", "type: 'button offset: 0x1 size: 4x1 text: \"Go\" flags: [focusable]");
  WidgetRef win = window(8, 2, {"f", "b"});
  WidgetRef f = refs_[0];
  EXPECT_TRUE(widget_handle_event(f, 13, key(-22)));  // right: the caret after "a"
  const std::u32string text = U"Ann Smith";
  EXPECT_TRUE(widget_paste(f, std::vector<uint32_t>(text.begin(), text.end())));
  EXPECT_EQ(eval_mold("f/text"), "\"aAnn Smithb\"");
  EXPECT_EQ(widget_get(f)->caret.index, 10);
  ScreenBuffer s = render(win);
  EXPECT_EQ(row_text(s, 0), "Smithb");
  EXPECT_FALSE(widget_paste(refs_[1], {'x'}));
  EXPECT_TRUE(g_sent.empty());
}

TEST_F(TuiWidgets, ButtonsAndChecksSendEvents) {
  eval(
      "TUI-helpers: make object! [make-checkbox-ui: func [face][either face/data [\"[x] \"][\"[ ] \"]] "
      "make-radio-ui: func [face][either face/data [\"(*)\"][\"( )\"]]]");
  face("b", "type: 'button size: 4x1 text: \"Go\" flags: [focusable]");
  face("c", "type: 'check offset: 0x1 size: 6x1 text: \"on\"");
  face("r", "type: 'radio offset: 0x2 size: 6x1 data: #(false)");
  WidgetRef win = window(6, 3, {"b", "c", "r"});
  ScreenBuffer s = render(win);
  EXPECT_EQ(row_text(s, 1), "[ ]   ");  // the UI text, not the face text
  EXPECT_EQ(row_text(s, 2), "( )   ");
  EXPECT_EQ(row_marks(s, 0), "ii....");  // the focused button's text in inverse
  EXPECT_TRUE(widget_handle_event(refs_[0], 13, key(' ')));
  // Enter is the view layer's: it turns into a click there, so the button
  // itself leaves it (else one Enter would click twice).
  EXPECT_FALSE(widget_handle_event(refs_[0], 13, key(13)));
  EXPECT_FALSE(widget_handle_event(refs_[0], 13, key('x')));
  EXPECT_TRUE(widget_handle_event(refs_[1], 9, EventRecord{}));  // none becomes true
  EXPECT_EQ(eval_mold("c/data"), "true");
  EXPECT_TRUE(widget_handle_event(refs_[1], 13, key(' ')));
  EXPECT_EQ(eval_mold("c/data"), "false");
  eval("c/data: 7");
  widget_handle_event(refs_[1], 9, EventRecord{});
  EXPECT_EQ(eval_mold("c/data"), "false");
  widget_handle_event(refs_[2], 9, EventRecord{});
  widget_handle_event(refs_[2], 9, EventRecord{});
  EXPECT_EQ(eval_mold("r/data"), "true");
  EXPECT_EQ(g_sent, (std::vector<std::string>{"click:0", "change:0", "change:0", "change:0", "change:0",
                                              "change:0"}));
  s = render(win);
  EXPECT_EQ(row_text(s, 2), "(*)   ");
}

TEST_F(TuiWidgets, TextListNavigation) {
  face("l", "type: 'text-list size: 6x2 data: [\"a\" \"b\" \"c\" \"d\"] selected: 1");
  WidgetRef win = window(6, 2, {"l"});
  WidgetRef l = refs_[0];
  EXPECT_TRUE(widget_handle_event(l, 13, key(-21)));  // down
  EXPECT_EQ(eval_mold("l/selected"), "2");
  widget_handle_event(l, 13, key(-21));
  EXPECT_EQ(eval_mold("l/selected"), "3");
  EXPECT_EQ(widget_get(l)->data, 1);  // the scroll position follows down
  widget_handle_event(l, 13, key(-21));
  widget_handle_event(l, 13, key(-21));  // at the end: nothing
  EXPECT_EQ(eval_mold("l/selected"), "4");
  EXPECT_EQ(g_sent, (std::vector<std::string>{"select:2", "change:2", "select:3", "change:3", "select:4",
                                              "change:4"}));
  g_sent.clear();
  g_answer = "done";  // a select handler answering done: no change event
  widget_handle_event(l, 13, key(-20));
  EXPECT_EQ(g_sent, (std::vector<std::string>{"select:3"}));
  EXPECT_EQ(eval_mold("l/selected"), "3");
  EventRecord click;
  click.y = 1.2f;
  g_answer = nullptr;
  g_sent.clear();
  widget_handle_event(l, 9, click);  // scroll 2 + row 1 + 1
  EXPECT_EQ(eval_mold("l/selected"), "4");
  click.y = 5;
  widget_handle_event(l, 9, click);  // past the entries: ignored
  EXPECT_EQ(eval_mold("l/selected"), "4");
  EXPECT_FALSE(widget_handle_event(l, 13, key('q')));
  (void)win;
}

TEST_F(TuiWidgets, BadFacetsRaise) {
  face("bad", "type: 'window flags: [resize no-such-flag]");
  Cell* f = eval("bad");
  EXPECT_EQ(catch_error([&] { widget_make(f, kNoWidget); }), kErrScriptInvalidArg);
  struct Case {
    const char* rate;
    int32_t ms;
  } cases[] = {{"#(none)", 0}, {"4", 250}, {"1", 1000}, {"0:0:0.5", 500}, {"3000", 1}};
  for (const Case& c : cases) {
    Cell* r = eval(c.rate);
    EXPECT_EQ(rate_interval_ms(r), c.ms) << c.rate;
  }
  for (const char* bad : {"0", "-1", "0:0:0", "\"fast\"", "1.5"}) {
    Cell* r = eval(bad);
    EXPECT_EQ(catch_error([&] { rate_interval_ms(r); }), kErrScriptInvalidFacetType) << bad;
  }
  face("late", "type: 'window rate: 0");
  f = eval("late");
  EXPECT_EQ(catch_error([&] { widget_make(f, kNoWidget); }), kErrScriptInvalidFacetType);
  EXPECT_EQ(widget_count(), 0u);  // nothing half made
}

TEST_F(TuiWidgets, DestroyedWidgetsReadAsGone) {
  face("t", "type: 'text size: 2x1 font: make object! [color: #(none) parent: #(none) state: 1]");
  eval("t/font/parent: reduce [t]");
  WidgetRef win = window(4, 1, {"t"});
  Cell handle = widget_handle(refs_[0]);
  Cell* t = eval("t");
  widget_destroy_face(t);
  EXPECT_EQ(widget_of_handle(&handle), kNoWidget);
  EXPECT_EQ(widget_get(refs_[0]), nullptr);
  EXPECT_EQ(eval_mold("t/state"), "none");
  EXPECT_EQ(eval_mold("t/font/parent"), "[]");
  EXPECT_EQ(eval_mold("t/font/state"), "none");
  // The entry, reused, names a new widget: the old handle stays gone.
  WidgetRef again = show("t", win);
  EXPECT_EQ(again.index, refs_[0].index);
  EXPECT_EQ(widget_of_handle(&handle), kNoWidget);
  EXPECT_TRUE(widget_get(again));
  widget_free(win);
  EXPECT_EQ(widget_get(again), nullptr);
  EXPECT_TRUE(window_list().empty());
}

TEST_F(TuiWidgets, OrderHiddenHitTestAndFocusChain) {
  face("a", "type: 'text size: 4x2 text: \"aaaa\" flags: [focusable]");
  face("b", "type: 'text offset: 2x0 size: 4x1 text: \"bbbb\" flags: 'focusable");
  face("h", "type: 'text offset: 0x1 size: 4x1 text: \"hide\" visible?: #(false) flags: [focusable]");
  face("p", "type: 'panel offset: 6x0 size: 3x2");
  face("k", "type: 'text offset: 1x1 size: 5x1 text: \"kid\" flags: [focusable]");
  eval("p/pane: reduce [k]");
  WidgetRef win = window(9, 2, {"a", "b", "h", "p"});
  WidgetRef k = show("k", refs_[3]);
  ScreenBuffer s = render(win);
  // The window's box holds every widget's whole rectangle, clipped or not.
  EXPECT_EQ(row_text(s, 0), "aabbbb      ");
  EXPECT_EQ(row_text(s, 1), "       ki   ");  // a child is cut to its parent
  float lx = 0, ly = 0;
  EXPECT_EQ(widget_at(win, 3, 0, &lx, &ly), refs_[1]);  // the later sibling is on top
  EXPECT_EQ(lx, 1.0f);
  EXPECT_EQ(widget_at(win, 1, 1, nullptr, nullptr), refs_[0]);  // the hidden face takes no hits
  EXPECT_EQ(widget_at(win, 7, 1, nullptr, nullptr), k);
  int32_t x = 0, y = 0;
  widget_origin(k, &x, &y);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 1);
}

TEST_F(TuiWidgets, ImagesAsHalfBlocks) {
  // Two columns: red over blue, then transparent over green.
  eval("img: make image! [2x2 #{FF0000 000000 0000FF 00FF00}] img/alpha: #{00 FF 00 00}");
  face("i", "type: 'base size: 2x1 image: img");
  int32_t depth = tui_screen().color_depth;
  tui_screen().color_depth = kColorDepthTrue;
  WidgetRef win = window(2, 1, {"i"});
  tui_screen().color_depth = depth;
  ScreenBuffer s = render(win);
  EXPECT_EQ(*s.at(0, 0), (ScreenCell{0x2584, color_true(255, 0, 0), color_true(0, 0, 255), 0}));
  EXPECT_EQ(*s.at(1, 0), (ScreenCell{' ', kColorDefault, kColorDefault, 0}));
}

// A panel whose pane holds itself and its window: rendering, hit tests, the
// focus chain and destroying meet each widget once and end.
TEST_F(TuiWidgets, APaneCycleIsMetOnce) {
  face("p", "type: 'panel offset: 1x0 size: 4x2 color: 0.0.255");
  face("b", "type: 'button size: 1x1 text: \"b\" flags: 'focusable");
  face("t", "type: 'text offset: 1x1 size: 2x1 text: \"in\" flags: 'focusable");
  WidgetRef win = window(6, 2, {"p", "b"});
  WidgetRef t = show("t", refs_[0]);
  eval("p/pane: reduce [t p win]");
  ScreenBuffer s = render(win);
  EXPECT_EQ(row_text(s, 0), "b    ");
  EXPECT_EQ(row_text(s, 1), "  in ");
  EXPECT_EQ(s.at(4, 1)->background, color_palette(21));
  EXPECT_EQ(widget_at(win, 2, 1, nullptr, nullptr), t);
  widget_destroy_face(eval("win"));
  EXPECT_EQ(widget_count(), 0u);
}

// The draw back end's hooks: called with the face's draw block over the
// widget's clip, and with a rich-text face's cells.
ScreenRect g_draw_clip;
void fake_draw(ScreenBuffer& s, const ScreenRect& clip, int32_t x, int32_t y, const Cell*) {
  g_draw_clip = clip;
  s.at(x, y)->code = '@';
}
void fake_style(std::vector<RichCell>& cells, const Cell*) {
  for (auto& c : cells) c.attributes |= kAttrBold;
}

TEST_F(TuiWidgets, DrawAndRichTextHooks) {
  face("d", "type: 'base offset: 1x0 size: 3x2 draw: [line 0x0 2x2]");
  face("e", "type: 'base offset: 4x0 size: 1x1 draw: []");
  face("rt", "type: 'rich-text offset: 0x2 size: 5x1 text: \"rich\" color: 255.0.0 data: [bold]");
  tui_draw_hooks() = TuiDrawHooks{fake_draw, fake_style};
  WidgetRef win = window(5, 3, {"d", "e", "rt"});
  ScreenBuffer s = render(win);
  tui_draw_hooks() = TuiDrawHooks{};
  EXPECT_EQ(row_text(s, 0), " @   ");  // an empty draw block is not run
  EXPECT_EQ(g_draw_clip.left, 1);
  EXPECT_EQ(g_draw_clip.right, 4);
  EXPECT_EQ(row_text(s, 2), "rich ");
  EXPECT_EQ(s.at(0, 2)->foreground, color_palette(196));
  EXPECT_EQ(s.at(0, 2)->attributes, kAttrBold);
}

// The draw back end's own hooks: a rich-text face's backdrop paints the
// background of its characters' cells, and text given a face is laid out by
// the face's para (no wrapping without one).
TEST_F(TuiWidgets, RichTextBackdropAndTheTextOfAFace) {
  draw_dialect_init();
  face("rt", "type: 'rich-text size: 4x1 text: \"abcd\" color: 255.0.0 data: [2x2 backdrop 0.0.255 bold]");
  face("cut", "type: 'text text: \"xyz\"");
  face("wrap",
       "type: 'text text: \"xyz\" para: make object! [align: #(none) v-align: #(none) wrap?: #(true)]");
  face("d", "type: 'base offset: 0x1 size: 2x4");
  eval("d/draw: reduce ['text 0x0 cut 'text 0x2 wrap]");
  tui_draw_hooks() = TuiDrawHooks{draw_face_block, draw_style_rich_text};
  WidgetRef win = window(4, 5, {"rt", "d"});
  ScreenBuffer s = render(win);
  tui_draw_hooks() = TuiDrawHooks{};
  EXPECT_EQ(row_text(s, 0), "abcd");
  const uint32_t red = color_palette(196), blue = color_palette(21);
  const uint32_t backgrounds[] = {red, blue, blue, red};
  for (int32_t x = 0; x < 4; x++) EXPECT_EQ(s.at(x, 0)->background, backgrounds[x]) << x;
  EXPECT_EQ(s.at(1, 0)->attributes, kAttrBold);
  const char* rows[] = {"xy  ", "    ", "xy  ", "z   "};
  for (int32_t y = 1; y < 5; y++) EXPECT_EQ(row_text(s, y), rows[y - 1]) << y;
}

// The helpers' texts: a string they answer is drawn, whether or not they
// attached it themselves; a data they cannot read leaves the face drawn.
TEST_F(TuiWidgets, ProgressTextFromTheHelper) {
  eval(
      "TUI-helpers: make object! [make-progress-ui: func [face][either face/data = 0.5 [\"[##  ]\"][\"[    "
      "]\"]]]");
  face("p", "type: 'progress size: 6x1 data: 0.5");
  face("q", "type: 'progress offset: 0x1 size: 6x1 data: \"x\"");
  WidgetRef win = window(6, 2, {"p", "q"});
  ScreenBuffer s = render(win);
  EXPECT_EQ(row_text(s, 0), "[##  ]");
  EXPECT_EQ(row_text(s, 1), "[    ]");
}

// Sizes and offsets far past any terminal: the grid is cut to the console
// and nothing overflows.
TEST_F(TuiWidgets, HugeGeometry) {
  eval("img: make image! 3x3");
  face("g", "type: 'group-box offset: -5x-5 size: 2147483647x2147483647 text: \"big\" image: img");
  face("n", "type: 'text offset: 2147483647x2147483647 size: 2147483647x-5 text: \"far\"");
  WidgetRef win = window(4, 2, {"g", "n"});
  ScreenBuffer s = render(win);
  EXPECT_LE(s.width, 200);
  EXPECT_LE(s.height, 100);
  EXPECT_LE(widget_get(refs_[0])->image_cells.size(), 500000u);
  EXPECT_EQ(widget_at(win, 0, 0, nullptr, nullptr), refs_[0]);
}

}  // namespace
}  // namespace kiv
