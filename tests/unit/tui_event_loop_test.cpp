// The event loop's input without a terminal: bytes as a terminal sends them
// (keys, SGR mouse reports, cut anywhere between reads) go to a view shown
// with view/no-wait, through the widgets and system/view/awake, with the
// library loaded; the actors log what reached them.
#include <gtest/gtest.h>

#include <string>

#include "datatypes/string.h"
#include "fuzz/library_call.h"
#include "library/library.h"
#include "platform/terminal_input.h"
#include "runtime/collector.h"
#include "tui/event_loop.h"
#include "tui/screen_buffer.h"
#include "tui/widgets.h"

namespace kiv {
namespace {

// MAY RUN KIV CODE. The mold of what [code] evaluates to in the library's context.
std::string eval_mold(const std::string& code) {
  StackSave save;
  std::string text;
  EXPECT_TRUE(fuzz::guarded([&] {
    Cell* value = library_eval("mold do [" + code + "]");
    text = string_to_utf8(value);
  })) << code;
  return text;
}

void feed(const std::string& bytes, bool final = true) {
  loop_feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), final);
}

// A press and a release of the left button at 0-based cell [x], [y].
std::string click_at(int x, int y) {
  std::string at = std::to_string(x + 1) + ";" + std::to_string(y + 1);
  return "\x1b[<0;" + at + "M\x1b[<0;" + at + "m";
}

class TuiEventLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    fuzz::library_started();
    loop_reset_state();
    tui_screen().origin_row = 0;
    eval_mold(
        "log: copy [] "
        "w: layout [f: field b: base 10x2 \"B\" on-click [append log 'click] on-dbl-click [append log 'dbl] "
        "on-over [append log either event/away? ['away]['over]] "
        "d: button \"Del\" [append log 'pressed] c: check \"C\" [append log 'ticked]] "
        "view/no-wait w true");
  }
  void TearDown() override {
    eval_mold("unview/all true");
    loop_reset_state();
    screen_reset(tui_screen());
    screen_set_output(nullptr);
    EXPECT_EQ(gc_verify(), 0);
  }
  // The cell of [face]'s top-left corner in the window.
  static std::pair<int, int> corner(const char* face) {
    std::string x = eval_mold(std::string("to integer! ") + face + "/offset/x");
    std::string y = eval_mold(std::string("to integer! ") + face + "/offset/y");
    return {std::stoi(x), std::stoi(y)};
  }
};

TEST_F(TuiEventLoop, KeysReachTheFocusedFieldWhateverTheCuts) {
  std::string typed = "a\xc3\xa9\x1b[D\x1b[Db";  // a, é, Left, Left, b
  for (size_t cut = 0; cut <= typed.size(); cut++) {
    eval_mold("clear f/text true");
    loop_reset_state();
    feed(typed.substr(0, cut), false);
    feed(typed.substr(cut));
    EXPECT_EQ(eval_mold("f/text"), "\"ba\xc3\xa9\"") << "cut at " << cut;
  }
}

// A move report (button code 35: motion, no button) to 0-based cell [x], [y].
std::string move_to(int x, int y) {
  return "\x1b[<35;" + std::to_string(x + 1) + ";" + std::to_string(y + 1) + "M";
}

TEST_F(TuiEventLoop, ClicksDoubleClicksAndHover) {
  auto [x, y] = corner("b");
  auto [fx, fy] = corner("f");
  feed(move_to(fx, fy) + move_to(x, y));
  EXPECT_EQ(eval_mold("log"), "[over]") << "the window first, then the base below it";
  feed(click_at(x, y) + click_at(x, y));
  EXPECT_EQ(eval_mold("log"), "[over click click dbl]");
  feed(click_at(x + 1, y));
  EXPECT_EQ(eval_mold("log"), "[over click click dbl click]") << "a third click is a plain click";
  feed(move_to(fx, fy));
  EXPECT_EQ(eval_mold("last log"), "away") << "a sibling takes the hover";
}

TEST_F(TuiEventLoop, AClickPlacesTheFieldsCaret) {
  feed("abc");
  auto [x, y] = corner("f");
  feed(click_at(x + 1, y) + "z");
  EXPECT_EQ(eval_mold("f/text"), "\"azbc\"");
}

// A bracketed paste goes to the focused field as one edit, whatever cuts its
// bytes arrive in: tabs are blanks, line breaks and other control characters
// go, and nothing of it is a key: no focus moves, no button or box acts.
TEST_F(TuiEventLoop, APasteIsOneEditOfTheFocusedField) {
  // What one typed character makes its reactions run: a paste does no more.
  eval_mold("f/text: copy \"\" edits: 0 r: react [edits: edits + 1 f/text] edits: 0");
  feed("z");
  const std::string once = eval_mold("edits");
  const std::string paste = "\x1b[200~Ann\tSmith\tann@example.com\r\n\x01\x1b[201~";
  for (size_t cut = 0; cut <= paste.size(); cut += 7) {
    eval_mold("clear f/text edits: 0");
    loop_reset_state();
    feed(paste.substr(0, cut), false);
    feed(paste.substr(cut));
    EXPECT_EQ(eval_mold("f/text"), "\"Ann Smith ann@example.com\"") << "cut at " << cut;
    EXPECT_EQ(eval_mold("edits"), once) << "cut at " << cut;
    EXPECT_EQ(eval_mold("log"), "[]");
  }
  eval_mold("react/unlink r 'all");
  // No focus moved: keys after it go to the field, and Tab moves on.
  feed("x\t");
  EXPECT_EQ(eval_mold("f/text"), "\"Ann Smith ann@example.comx\"");
  // With the focus on a face that takes no text a paste is dropped.
  feed("\x1b[200~ \r\x1b[201~");
  EXPECT_EQ(eval_mold("log"), "[]");
  feed(" ");
  EXPECT_EQ(eval_mold("log"), "[pressed]") << "the focus was on the button";
}

// Shift+F3 is CSI 1;2R, the look of a cursor position report: with no
// query out it moved the view's origin, and clicks missed their faces.
TEST_F(TuiEventLoop, AReportWithNoQueryOutMovesNothing) {
  while (terminal_input_take_due_reply()) {
  }
  tui_screen().origin_row = 5;
  feed("\x1b[1;2R\x1b[1;5R\x1b[7;1R");
  EXPECT_EQ(tui_screen().origin_row, 5);
  auto [x, y] = corner("b");
  feed(click_at(x, y + 5));
  EXPECT_EQ(eval_mold("log"), "[click]");
}

bool discard_output(const char*, size_t) { return true; }

// A frame of the active window on a console [rows] tall; the scroll it drew.
int32_t frame(int32_t rows) {
  request_redraw();
  screen_redraw(tui_screen(), true, 80, rows);
  return tui_screen().scroll_row;
}

// A window taller than the terminal: PageUp and PageDown move it by the grid
// less a row, Up and Down by a row unless the focused face takes them (a
// field, a text list), always within its rows and leaving the focus where it
// is; the next focus move, or a key the focused face takes, scrolls to that
// face again; a click lands on the face drawn under it.
TEST_F(TuiEventLoop, KeysScrollAWindowTallerThanTheTerminal) {
  screen_set_output(discard_output);
  eval_mold(
      "unview/all true log: copy [] "
      "w: layout [below f: field l: text-list 10x3 data [\"a\" \"b\" \"c\"] "
      "b: button \"B\" [append log 'pressed] base 10x12 c: check \"C\" [append log 'ticked]] "
      "view/no-wait w true");
  // The field on row 1, the list on rows 3 to 5, the button on 7, the check
  // on 22, the last row its widgets reach: on a grid of 10, at most 13 rows down.
  ASSERT_EQ(eval_mold("reduce [f/offset/y l/offset/y b/offset/y c/offset/y w/size/y]"),
            "[1.0 3.0 7.0 22.0 24]");
  const std::string page_down = "\x1b[6~", page_up = "\x1b[5~", down = "\x1b[B", up = "\x1b[A";
  struct Step {
    std::string keys;
    int32_t scroll;  // the window's rows above the grid after the keys and a frame
    const char* why;
  } steps[] = {
      {page_down, 9, "a page is the grid less a row, and the field keeps the focus"},
      {page_down + page_down, 13, "no further than the window's last row"},
      {page_up + page_up + page_up + page_down, 9, "no further than its top, then a page down"},
      {down + up + down, 9, "the field leaves Up and Down alone"},
      {"\t", 3, "the focus moved: the list shows"},
      {page_down, 12, "a page down from the list"},
      {down, 3, "the list takes Down and shows again"},
      {"\t" + down, 4, "a button leaves Down to the window"},
      {up + up + up + up + up + up + down, 1, "a row at a time, no further than its top"},
      {"\t", 13, "the focus moved: the check shows"},
  };
  frame(10);
  for (const Step& step : steps) {
    feed(step.keys);
    EXPECT_EQ(frame(10), step.scroll) << step.why;
  }
  EXPECT_EQ(eval_mold("reduce [f/text l/selected]"), "[\"\" 2]")
      << "the keys typed nothing; Down moved the list once";
  feed(click_at(1, 22 - 13) + page_up);
  EXPECT_EQ(frame(10), 4);
  feed(click_at(1, 7 - 4));
  EXPECT_EQ(eval_mold("log"), "[ticked pressed]") << "the clicks land where the faces are drawn";
  feed(page_down + down);
  EXPECT_EQ(frame(30), 0) << "a window that fits does not scroll";
}

}  // namespace
}  // namespace kiv
