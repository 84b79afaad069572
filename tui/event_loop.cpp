// The event loop (event_loop.h): loop levels, frames, input to events,
// hover, press, click and focus state, timers, dispatch to the widgets and to
// system/view/awake, the console output hooks and the teardown.
//
// State that names widgets keeps WidgetRefs: any dispatch runs Kiv code that
// may destroy them, so a Widget* is looked up again after every such call.
// The Kiv values kept here (system/view, the teardown's helper function) are
// marked by the loop's mark callback.
#include "tui/event_loop.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "datatypes/error.h"
#include "datatypes/event.h"
#include "datatypes/logic.h"
#include "datatypes/object.h"
#include "datatypes/point.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "evaluator/interpreter.h"
#include "library/library.h"
#include "platform/clock.h"
#include "platform/stdio.h"
#include "platform/terminal_gui.h"
#include "platform/terminal_input.h"
#include "platform/terminal_size.h"
#include "platform/terminal_state.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/gc_root.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "services/console_output.h"
#include "tui/screen_buffer.h"

namespace kiv {

namespace {

constexpr int32_t kFrameMs = 33;
constexpr int64_t kDoubleClickMs = 500;

struct LoopState {
  int32_t level = 0;
  bool gui = false;  // GUI mode entered by the running loop
  KeyDecoder decoder;
  int64_t held_since = -1;  // when the bytes held began to wait; -1: none held
  uint32_t buttons = 0;     // bit n: mouse button n held
  WidgetRef hover;
  WidgetRef pressed;
  std::vector<WidgetRef> pressed_list;
  bool double_clicked = false;  // the last click was a double click
  int64_t last_click = -1;      // when the last click was; -1: none
  int32_t last_x = 0, last_y = 0;
  int32_t frame_ms = 0;  // the last frame's duration
  bool input_seen = false;
  // Whether a cursor position query has no reply yet is terminal_input's
  // (terminal_input_query_out_q): a lend waits for the reply.
  bool position_again = false;  // asked again while one was out: its reply is stale
  int32_t position_rows = 0;    // rows of the drawn area above the cursor when it was asked
  bool mouse = false;           // the running loop turned mouse reporting on
  std::vector<uint32_t> paste;  // text of a bracketed paste not yet handed over
  Cell view = kNoneCell;        // system/view, found at the first dispatch
  Cell unlink = kNoneCell;      // the teardown's helper function
  bool inline_behind = false;   // the alternate screen shows over an inline view's area
};

LoopState g;

void mark_loop_values() {
  gc_mark_cell(&g.view);
  gc_mark_cell(&g.unlink);
}

// The console's size; 80x24 when it cannot be read or is 0.
void console_size(int32_t* columns, int32_t* rows) {
  int c = 0, r = 0;
  if (!terminal_size(STDOUT_FILENO, &c, &r) || c <= 0 || r <= 0) {
    c = 80;
    r = 24;
  }
  *columns = c;
  *rows = r;
}

// MAY RUN KIV CODE. Runs [body] inside a catch-all frame: an error is
// printed, any other exit but quitting the process or an interrupt is
// dropped. The data stack goes back to its top at the call, not to the
// arguments base: the native or routine that called it still reads its
// arguments there.
template <class F>
void catch_all(F&& body) {
  const uint32_t kept = uint32_t(g_stack.top - g_stack.arguments);
  CatchPoint point;
  try {
    body();
  } catch (KivThrow& t) {
    if (t.code == kThrowQuiet || t.code == kThrowInterrupt) throw;
    bool error = t.code == kThrowError;
    Cell raised = error ? raised_error_value() : kNoneCell;
    point.take(kept);
    if (error && raised.is(kTypeError)) {
      Root held(raised);
      std::string report = error_report(held.get());
      report += '\n';
      conout_write_cstring(report.c_str());
    }
    if (error) memory_after_catch();
  }
}

// Asks the terminal where the cursor is (the reply places the drawn area).
// One query is out at a time: asked while one is out, it is asked again when
// that one's reply comes. An actor that prints without letting a frame run
// so leaves at most one reply in the terminal's input, which would otherwise
// fill up and hold back the Ctrl-C typed after the replies.
void ask_position() {
  if (terminal_input_query_out_q()) {
    g.position_again = true;
    return;
  }
  // From the background the shell would read the reply as typed.
  if (!terminal_state_foreground_q()) return;
  static const char kQuery[] = "\x1b[6n";
  if (fd_write_all(STDOUT_FILENO, kQuery, sizeof kQuery - 1) != 0) return;
  terminal_input_set_query_out(true);
  const ScreenBuffer& screen = tui_screen();
  g.position_rows = screen.something_drawn ? screen.lines_drawn : 0;
}

// MAY RUN KIV CODE. system/view, looked up once.
const Cell* view_object() {
  if (!g.view.is(kTypeObject)) {
    StackSave save;
    catch_all([] {
      Cell* view = library_eval_in_library("system/view");
      if (view->is(kTypeObject)) g.view = *view;
    });
  }
  return &g.view;
}

bool disabled_q(WidgetRef ref) {
  Widget* w = widget_get(ref);
  return !w || (w->flags & kWidgetDisabled);
}

// The modifier flags of an event from the decoder's modifier bits.
uint32_t modifier_flags(uint8_t mods) {
  uint32_t flags = 0;
  if (mods & kModShift) flags |= kEventFlagShift;
  if (mods & kModAlt) flags |= kEventFlagAlt;
  if (mods & kModControl) flags |= kEventFlagControl;
  return flags;
}

// MAY RUN KIV CODE. The kind's own handling, then awake: the order of the
// mouse and focus events.
bool dispatch(WidgetRef ref, uint32_t type, const EventRecord& record, uint32_t flags) {
  if (disabled_q(ref)) return false;
  bool handled = widget_handle_event(ref, type, record);
  if (loop_send_awake(ref, type, record, flags)) handled = true;
  return handled;
}

EventRecord record_at(float x, float y, int32_t code = 0) {
  EventRecord r;
  r.face = kNoneCell;
  r.x = x;
  r.y = y;
  r.code = code;
  return r;
}

// The offset of absolute cell [x], [y] inside [ref].
void offset_in(WidgetRef ref, int32_t x, int32_t y, float* lx, float* ly) {
  int32_t ox = 0, oy = 0;
  widget_origin(ref, &ox, &oy);
  *lx = float(x - ox);
  *ly = float(y - oy);
}

// The widget under absolute cell [x], [y] of the active window (the window
// itself when no child is there) and the offset in it.
WidgetRef target_at(int32_t x, int32_t y, float* lx, float* ly) {
  WidgetRef window = active_window();
  if (!window) return kNoWidget;
  WidgetRef hit = widget_at(window, x, y, lx, ly);
  if (hit) return hit;
  *lx = float(x);
  *ly = float(y);
  return window;
}

// ---------------------------------------------------------------- keys

// The rows [key] scrolls a window whose focused widget [target] left the
// key alone: PageUp and PageDown a grid less one row, Up and Down one row
// unless [target] moves through its own text or entries with them; 0 for
// any other key.
int32_t scroll_rows_of_key(int32_t key, WidgetRef target) {
  switch (key) {
    case kKeyPageUp:
    case kKeyPageDown: {
      int32_t page = std::max(1, tui_screen().height - 1);
      return key == kKeyPageUp ? -page : page;
    }
    case kKeyUp:
    case kKeyDown: {
      Widget* w = widget_get(target);
      if (w && (w->kind == WidgetKind::kField || w->kind == WidgetKind::kTextList)) return 0;
      return key == kKeyUp ? -1 : 1;
    }
    default: return 0;
  }
}

// MAY RUN KIV CODE. A key to the focused widget: key-down, then key, then
// the widget's own key handling, each only when the one before was not
// handled. What the widget does with a key shows: its window scrolls to it
// again. A key nothing handled may scroll the window.
void dispatch_key(int32_t key, uint8_t mods) {
  WidgetRef window = active_window();
  if (!window || key == 0) return;
  if (key == 8) key = 127;
  WidgetRef target = focused_widget(window);
  if (!target) target = window;
  if (disabled_q(target)) return;
  uint32_t flags = modifier_flags(mods);
  if (key < 0) flags |= kEventSpecialKey;
  EventRecord record = record_at(0, 0, key);
  if (loop_send_awake(target, kEventKeyDown, record, flags)) return;
  if (!widget_get(target) || loop_send_awake(target, kEventKey, record, flags)) return;
  if (!widget_get(target) || disabled_q(target)) return;
  if (widget_handle_event(target, kEventKey, record))
    window_follow_focus(window);
  else if (int32_t rows = scroll_rows_of_key(key, target))
    window_scroll(window, rows, tui_screen().height);
}

// ---------------------------------------------------------------- mouse

bool in_pressed_list(WidgetRef ref) {
  return std::find(g.pressed_list.begin(), g.pressed_list.end(), ref) != g.pressed_list.end();
}

// True when [ref] has a live widget that takes the focus.
bool takes_focus_q(WidgetRef ref) {
  Widget* w = widget_get(ref);
  return w && w->children.empty() && (w->flags & (kWidgetFocusable | kWidgetCaret)) &&
         !(w->flags & (kWidgetFocused | kWidgetDisabled | kWidgetHidden));
}

// MAY RUN KIV CODE.
void mouse_button(int n, bool press, int32_t x, int32_t y, uint32_t flags) {
  float lx, ly;
  WidgetRef target = target_at(x, y, &lx, &ly);
  if (!target) return;
  uint32_t down_code = uint32_t(n * 2 + 1);
  if (press) {
    dispatch(target, down_code, record_at(lx, ly), flags);
    if (!in_pressed_list(target)) g.pressed_list.push_back(target);
    g.pressed = target;
    return;
  }
  dispatch(target, down_code + 1, record_at(lx, ly), flags);
  if (n == 0 && in_pressed_list(target) && widget_get(target)) {
    int64_t now = os_monotonic_ms();
    bool dbl = !g.double_clicked && g.last_click >= 0 && now - g.last_click < kDoubleClickMs;
    dispatch(target, kEventClick, record_at(lx, ly), flags);
    if (dbl && widget_get(target)) dispatch(target, kEventDblClick, record_at(lx, ly), flags);
    g.double_clicked = dbl;
    g.last_click = now;
    WidgetRef window = active_window();
    if (window && takes_focus_q(target)) loop_set_focus(window, target);
  }
  WidgetRef left = g.pressed;
  if (left && left != target && widget_get(left)) {
    float px, py;
    offset_in(left, x, y, &px, &py);
    dispatch(left, down_code + 1, record_at(px, py), flags);
  }
  if (Widget* w = widget_get(left)) w->flags &= ~kWidgetPressedLeft;
  g.pressed = kNoWidget;
  g.pressed_list.clear();
}

// True when [a] is an ancestor of [b].
bool ancestor_q(WidgetRef a, WidgetRef b) {
  Widget* w = widget_get(b);
  for (int depth = 0; w && depth < 10000; depth++) {
    if (w->parent == a) return true;
    w = widget_get(w->parent);
  }
  return false;
}

bool siblings_q(WidgetRef a, WidgetRef b) {
  Widget* x = widget_get(a);
  Widget* y = widget_get(b);
  return x && y && x->parent && x->parent == y->parent;
}

// MAY RUN KIV CODE. Motion: over and away as the widget under the pointer
// changes; a drag sends over with the down flag.
void mouse_motion(int32_t x, int32_t y, uint32_t flags, bool drag) {
  float lx, ly;
  WidgetRef target = target_at(x, y, &lx, &ly);
  if (!target) return;
  if (drag) flags |= kEventFlagDown;
  WidgetRef previous = g.hover;
  bool handled = false;
  if (!widget_get(previous)) {
    // The first move: the window hears of it.
    WidgetRef window = active_window();
    g.hover = window;
    handled = dispatch(window, kEventOver, record_at(float(x), float(y)), flags);
  } else if (previous != target) {
    // Over and away pass between a widget and its parent or its siblings.
    if (ancestor_q(target, previous) || siblings_q(target, previous)) {
      float px, py;
      offset_in(previous, g.last_x, g.last_y, &px, &py);
      if (previous == g.pressed) {
        if (Widget* w = widget_get(previous)) w->flags |= kWidgetPressedLeft;
      }
      dispatch(previous, kEventOver, record_at(px, py), flags | kEventFlagAway);
    }
    if (ancestor_q(previous, target) || siblings_q(target, previous)) {
      if (Widget* w = widget_get(target)) w->flags &= ~kWidgetPressedLeft;
      handled = dispatch(target, kEventOver, record_at(lx, ly), flags);
    }
    g.hover = target;
  } else if (Widget* w = widget_get(target); w && (w->flags & kWidgetAllOver)) {
    handled = dispatch(target, kEventOver, record_at(lx, ly), flags);
  }
  WidgetRef pressed = g.pressed;
  if (drag && !handled && pressed && pressed != target) {
    Widget* w = widget_get(pressed);
    if (w && (w->flags & kWidgetAllOver) && (w->flags & kWidgetPressedLeft)) {
      float px, py;
      offset_in(pressed, x, y, &px, &py);
      dispatch(pressed, kEventOver, record_at(px, py), flags);
    }
  }
}

// MAY RUN KIV CODE. One mouse report: button code [b], 1-based [col] and [row].
void mouse_report(int b, int col, int row, bool release, uint8_t mods) {
  int32_t x = col - 1;
  int32_t y = row - tui_screen().origin_row - 1 + tui_screen().scroll_row;
  uint32_t flags = modifier_flags(mods);
  int n = (b & 3) | ((b & 0x40) >> 4);
  if (n <= 2) {
    bool was = g.buttons & (1u << n);
    bool motion = b & 32;
    if (motion || was == !release) {
      if (!release) mouse_motion(x, y, flags, true);
    } else {
      if (release)
        g.buttons &= ~(1u << n);
      else
        g.buttons |= 1u << n;
      mouse_button(n, !release, x, y, flags);
    }
  } else if (n == 3) {
    mouse_motion(x, y, flags, g.buttons != 0);
  } else if (n == 4 || n == 5) {
    if (!release) {
      float lx, ly;
      WidgetRef target = target_at(x, y, &lx, &ly);
      EventRecord record = record_at(lx, ly, n == 4 ? 1 : -1);
      record.wheel = n == 4 ? 1.0f : -1.0f;
      if (target) dispatch(target, kEventTypeWheel, record, flags);
    }
  }
  g.last_x = x;
  g.last_y = y;
}

// ---------------------------------------------------------------- paste

// A key of a bracketed paste, kept as the text it gives a field: a tab is a
// blank; line breaks and other control characters go.
void keep_pasted(int32_t key) {
  if (key == kKeyTab) key = ' ';
  if (key < 32 || key == kKeyDel) return;
  g.paste.push_back(uint32_t(key));
}

// MAY RUN KIV CODE. A paste whose end marker came goes to the focused widget
// whole, as one edit; it never reaches the key events, so it moves no focus
// and presses nothing.
void hand_over_paste() {
  if (g.paste.empty() || g.decoder.pasting()) return;
  std::vector<uint32_t> text;
  text.swap(g.paste);
  WidgetRef window = active_window();
  WidgetRef target = window ? focused_widget(window) : kNoWidget;
  if (!target || disabled_q(target)) return;
  catch_all([&] { widget_paste(target, text); });
}

// ---------------------------------------------------------------- frames

// MAY RUN KIV CODE. Decodes what the decoder holds; a sequence's start
// waits unless the escape wait is over.
void interpret_input() {
  int64_t now = os_monotonic_ms();
  bool final = g.held_since >= 0 && now - g.held_since >= kEscapeWaitMs;
  for (;;) {
    TerminalInputEvent in;
    KeyDecoder::Event e = g.decoder.next_input(final, &in);
    if (e == KeyDecoder::Event::kNone) break;
    g.input_seen = true;
    if (e == KeyDecoder::Event::kKey && in.pasted) {
      keep_pasted(in.key);
      continue;
    }
    hand_over_paste();
    switch (e) {
      case KeyDecoder::Event::kKey: catch_all([&] { dispatch_key(in.key, in.modifiers); }); break;
      case KeyDecoder::Event::kMouse:
        catch_all([&] { mouse_report(in.button, in.col, in.row, in.release, in.modifiers); });
        break;
      case KeyDecoder::Event::kPosition: {
        // A report is the reply to a query only while one is out (the
        // replies due to other readers' queries come first); otherwise it
        // is the key it stands for (Shift+F3: CSI 1;2R), or nothing.
        if (terminal_input_take_due_reply()) break;
        if (!terminal_input_query_out_q()) {
          if (in.key != kKeyOther) catch_all([&] { dispatch_key(in.key, in.modifiers); });
          break;
        }
        // Where the drawn area starts; an area that cannot fit below it
        // scrolled the terminal up when it was drawn.
        terminal_input_set_query_out(false);
        if (g.position_again) {
          g.position_again = false;
          ask_position();
          break;
        }
        ScreenBuffer& screen = tui_screen();
        if (screen.full_screen) break;
        int32_t columns, rows;
        console_size(&columns, &rows);
        screen.origin_row = std::max(0, std::min(in.row - 1 - g.position_rows, rows - screen.height));
        break;
      }
      case KeyDecoder::Event::kNone: break;
    }
  }
  hand_over_paste();
  g.held_since = g.decoder.empty() ? -1 : (g.held_since >= 0 ? g.held_since : now);
}

// Reads what the terminal sent, after the keys typed ahead of the view
// (terminal_input_unread); true when bytes came.
bool read_input() {
  if (!terminal_gui_active()) return false;
  std::string ahead = terminal_input_take_unread();
  g.decoder.feed(reinterpret_cast<const uint8_t*>(ahead.data()), ahead.size());
  size_t n = ahead.size() + terminal_gui_read(g.decoder);
  if (n > 0) g.held_since = g.held_since >= 0 ? g.held_since : os_monotonic_ms();
  return n > 0;
}

// Whether the active window asked for the full screen.
bool full_screen_wanted() {
  Widget* w = widget_get(active_window());
  return w && (w->flags & kWidgetFullscreen);
}

// What takes the cursor from where a frame left it to the start of the row
// below the drawn area: nothing for a full-screen window or before a frame
// was drawn.
std::string below_drawn_area() {
  ScreenBuffer& screen = tui_screen();
  if (!terminal_gui_active() || screen.full_screen || !screen.something_drawn) return {};
  std::string out;
  if (screen.caret_row >= 0 && screen.height - 1 - screen.caret_row > 0)
    out += "\x1b[" + std::to_string(screen.height - 1 - screen.caret_row) + "B";
  out += "\r\n";
  return out;
}

// Waits a little for the reply to a cursor position query still out, so
// that it does not reach the terminal's normal mode, which would echo it.
void await_position_reply() {
  constexpr int64_t kWaitMs = 100;
  g.position_again = false;
  int64_t deadline = os_monotonic_ms() + kWaitMs;
  while (terminal_input_query_out_q() && terminal_gui_active()) {
    int64_t left = deadline - os_monotonic_ms();
    if (left <= 0) break;
    if (!(terminal_gui_wait(int(left)) & kGuiWakeInput)) continue;
    KeyDecoder replies;
    terminal_gui_read(replies);
    int32_t key, row, col;
    for (;;) {
      KeyDecoder::Event e = replies.next(true, &key, &row, &col);
      if (e == KeyDecoder::Event::kNone) break;
      if (e == KeyDecoder::Event::kPosition && !terminal_input_take_due_reply())
        terminal_input_set_query_out(false);
    }
  }
  // A reply that comes later is due to whoever reads next.
  if (terminal_input_query_out_q()) terminal_input_reply_due();
  terminal_input_set_query_out(false);
}

// Leaves the cursor below the drawn area, so that what follows (the
// console's prompt, the shell's) starts a row of its own.
void leave_drawn_area() {
  await_position_reply();
  std::string out = below_drawn_area();
  size_t written = 0;
  if (!out.empty()) (void)fd_write_all(STDOUT_FILENO, out.data(), out.size(), nullptr, &written);
  conout_wrote(out.data(), written);
  terminal_gui_set_exit_text(nullptr, 0);
}

// MAY RUN KIV CODE.
void redraw_screen() {
  int32_t columns, rows;
  console_size(&columns, &rows);
  // A full-screen window shown while the loop runs: the alternate screen is
  // entered here, where the exit hook hears of it.
  ScreenBuffer& screen = tui_screen();
  if (terminal_gui_active() && full_screen_wanted() && !terminal_gui_alternate_screen_q()) {
    // Over an inline view (a full-screen view opened by its actor, as the
    // loop that is not nested enters it itself): the inline area is erased
    // first, so that leaving the alternate screen, which puts the cursor
    // back where it was, starts at that area's first row.
    if (screen.something_drawn) screen_erase_before_print(screen);
    g.inline_behind = true;
    terminal_gui_alternate_screen(true);
    screen.alternate_entered = true;
    screen.origin_row = 0;
  } else if (g.inline_behind && terminal_gui_alternate_screen_q() && active_window() &&
             !full_screen_wanted()) {
    // The full-screen views over it closed: the inline view goes back to the
    // main screen, below what they printed.
    g.inline_behind = false;
    terminal_gui_alternate_screen(false);
    screen.alternate_entered = false;
    screen.full_screen = false;
    screen.something_drawn = false;
    screen.lines_drawn = 0;
    request_redraw();
    ask_position();
  }
  catch_all([&] { screen_redraw(tui_screen(), terminal_gui_active(), columns, rows); });
  // An exit that skips the teardown (quit, a signal) leaves the terminal so too.
  std::string below = below_drawn_area();
  terminal_gui_set_exit_text(below.data(), below.size());
}

// MAY RUN KIV CODE. One frame: wait out what is left of the 33 ms (woken by
// input), tick the timers, redraw, then handle what was read. [wait_ms]
// caps the wait.
void frame(int32_t wait_ms) {
  int32_t d = g.frame_ms;
  if (d < kFrameMs + 1) {
    int32_t wait = std::min(kFrameMs - d, wait_ms);
    uint8_t woke = terminal_gui_wait(wait);
    if (woke & kGuiWakeResized) loop_resize_windows();
    d = kFrameMs;
  }
  int64_t start = os_monotonic_ms();
  read_input();
  catch_all([&] { loop_advance_timers(d); });
  redraw_screen();
  interpret_input();
  g.frame_ms = int32_t(os_monotonic_ms() - start);
  interrupt_check();
}

// Switches the terminal into GUI mode for a loop that is not nested.
void enter_gui() {
  if (!terminal_gui_active() && !terminal_gui_enter()) return;
  g.gui = true;
  ScreenBuffer& screen = tui_screen();
  if (full_screen_wanted()) {
    terminal_gui_alternate_screen(true);
    screen.full_screen = true;
    screen.alternate_entered = true;
    screen.origin_row = 0;
  } else {
    ask_position();
  }
  // Mouse reporting follows system/view/platform/mouse-event?: anything but
  // false or none turns it on.
  bool mouse = true;
  StackSave save;
  catch_all([&] {
    Cell* flag = library_eval_in_library(":system/view/platform/mouse-event?");
    mouse = !(flag->is(kTypeNone) || (flag->is(kTypeLogic) && !logic_get(flag)));
  });
  g.mouse = mouse;
  terminal_gui_mouse(mouse);
}

// MAY RUN KIV CODE. The end of a loop that is not nested: the cursor below
// the drawn area, the terminal back, every window's widgets destroyed and
// the windows taken out of their screens without notice.
void teardown() {
  ScreenBuffer& screen = tui_screen();
  leave_drawn_area();
  if (g.gui) {
    terminal_gui_discard();
    terminal_gui_leave();
  }
  g.gui = false;
  std::vector<WidgetRef> windows = window_list();
  for (WidgetRef ref : windows) {
    Widget* w = widget_get(ref);
    if (!w) continue;
    StackSave save;
    Cell* face = stack_push_value(w->face);
    widget_destroy_face(face);
    catch_all([&] {
      if (!g.unlink.is(kTypeFunction)) {
        Cell* fn = library_eval_in_library(
            "func [win /local pos][if all [object? win/parent block? win/parent/pane pos: find/same head "
            "win/parent/pane win][remove pos]]");
        g.unlink = *fn;
      }
      Cell* fn = stack_push_value(g.unlink);
      Cell* result = stack_push_value(kNoneCell);
      call_value(fn, face, 1, result);
    });
  }
  screen_reset(screen);
  loop_reset_state();
}

}  // namespace

// ---------------------------------------------------------------- interface

namespace {

// MAY RUN KIV CODE. loop_send_awake, the handler's answer also written into
// [*answer] (a stable cell) when given.
bool send_awake(WidgetRef ref, uint32_t type, const EventRecord& record, uint32_t flags, Cell* answer) {
  Widget* w = widget_get(ref);
  if (!w || !w->face.is(kTypeObject)) return false;
  EventRecord r = record;
  r.face = w->face;
  const Cell* view = view_object();
  if (!view->is(kTypeObject)) return false;
  bool handled = false;
  StackSave save;
  uint32_t id = event_record_open(r);
  struct Closer {
    uint32_t id;
    ~Closer() { event_record_close(id); }
  } closer{id};
  Cell* event = stack_push_value(event_backend_cell(type, id, flags));
  Cell* result = stack_push_value(kNoneCell);
  catch_all([&] {
    Root awake_word(load_word("awake"));
    const Cell* awake = object_field_by_word(view, awake_word.get());
    if (!awake || !awake->is(kTypeFunction)) return;
    Cell* fn = stack_push_value(*awake);
    call_value(fn, event, 1, result);
    if (result->is(kTypeWord)) {
      Root done(load_word("done"));
      handled = symbol_same_name_q(word_symbol(result), word_symbol(done.get()));
    }
  });
  if (answer) *answer = *result;
  return handled;
}

}  // namespace

bool loop_send_awake(WidgetRef ref, uint32_t type, const EventRecord& record, uint32_t flags) {
  return send_awake(ref, type, record, flags, nullptr);
}

void loop_set_focus(WidgetRef window, WidgetRef target) {
  WidgetRef old = focused_widget(window);
  if (old == target) return;
  widget_set_focus(window, target);
  if (widget_get(old)) loop_send_awake(old, kEventUnfocus, record_at(0, 0), 0);
  if (widget_get(target)) dispatch(target, kEventFocus, record_at(0, 0), 0);
}

void loop_resize_windows() {
  int32_t columns, rows;
  console_size(&columns, &rows);
  {
    StackSave save;
    catch_all([] {
      library_eval_in_library(
          "if all [block? system/view/screens object? system/view/screens/1] [system/view/screens/1/size: "
          "system/view/platform/get-screen-size 0]");
    });
  }
  std::vector<WidgetRef> windows = window_list();
  for (WidgetRef ref : windows)
    if (widget_get(ref)) loop_send_awake(ref, kEventResize, record_at(float(columns), float(rows)), 0);
  request_redraw();
  if (tui_screen().full_screen) redraw_screen();
}

namespace {

// True when a widget of a shown window has a running timer.
bool timer_running_q() {
  std::vector<WidgetRef> todo = window_list();
  while (!todo.empty()) {
    Widget* w = widget_get(todo.back());
    todo.pop_back();
    if (!w) continue;
    if (w->timer_ms > 0) return true;
    todo.insert(todo.end(), w->children.begin(), w->children.end());
  }
  return false;
}

}  // namespace

void loop_advance_timers(int32_t ms) {
  std::vector<WidgetRef> due;
  std::vector<WidgetRef> todo = window_list();
  while (!todo.empty()) {
    WidgetRef ref = todo.back();
    todo.pop_back();
    Widget* w = widget_get(ref);
    if (!w) continue;
    todo.insert(todo.end(), w->children.begin(), w->children.end());
    if (w->timer_ms <= 0) continue;
    w->timer_due += ms;
    if (w->timer_due >= w->timer_ms) {
      w->timer_due = 0;
      due.push_back(ref);
    }
  }
  // A tick may remove its own widget or others: each is looked up again.
  for (WidgetRef ref : due)
    if (widget_get(ref)) loop_send_awake(ref, kEventTime, record_at(0, 0), 0);
}

void loop_feed(const uint8_t* bytes, size_t n, bool final) {
  g.decoder.feed(bytes, n);
  if (final) g.held_since = os_monotonic_ms() - kEscapeWaitMs;
  interpret_input();
}

namespace {

// loop_run; [*interrupted] set when an interrupt ended a run that is not
// nested, its windows torn down when this returns.
bool run_frames(bool poll, bool* interrupted) {
  bool nested = poll || g.level > 0;
  int32_t start_level = g.level;
  if (!poll) g.level++;
  g.input_seen = false;
  if (!nested) enter_gui();
  if (nested && !poll) {
    g.decoder.clear();
    g.held_since = -1;
  }
  // However the run ends (an exit of the process passes through here too),
  // the terminal is put back and the windows torn down.
  struct Ending {
    bool nested;
    bool poll;
    int32_t start_level;
    ~Ending() {
      if (std::uncaught_exceptions() > 0) {
        // Something ends the process or passes out of every view: the
        // terminal is put back, and no Kiv code runs while it goes.
        if (!poll) g.level = start_level;
        if (!nested) {
          leave_drawn_area();
          terminal_gui_leave();
          g.gui = false;
          screen_reset(tui_screen());
        }
        return;
      }
      if (nested) {
        if (!poll) {
          terminal_gui_discard();
          g.decoder.clear();
          g.held_since = -1;
        }
        return;
      }
      try {
        teardown();
      } catch (...) {
        terminal_gui_leave();
        loop_reset_state();
      }
    }
  } ending{nested, poll, start_level};
  // An interrupt closes every window (the loop that is not nested tears them
  // down as unview would), then goes on to stop the code that showed them.
  CatchPoint point;
  try {
    for (;;) {
      interrupt_check();
      if (poll) {
        bool got = read_input();
        if (!got && g.decoder.empty()) break;
        redraw_screen();
        interpret_input();
        break;
      }
      // A run with no window left, or without a terminal and with no timer to
      // run an actor, would wait for an exit nothing can send.
      if (window_list().empty() || (!terminal_gui_active() && !timer_running_q())) g.level = start_level;
      if (g.level <= start_level) break;
      frame(kFrameMs);
      if (g.level <= start_level) break;
    }
  } catch (KivThrow& t) {
    if (t.code != kThrowInterrupt || nested) throw;
    // The data stack goes back to the arguments base: unlike catch_all's
    // callers, loop_run's caller reads no argument after this, since
    // loop_run raises the interrupt again as soon as this returns.
    point.take(0);
    g.level = start_level;
    *interrupted = true;
  }
  return g.input_seen;
}

}  // namespace

bool loop_run(bool poll) {
  bool interrupted = false;
  bool seen = run_frames(poll, &interrupted);
  if (interrupted) interrupt_throw();
  return seen;
}

void loop_exit() {
  if (g.level > 0) g.level--;
}

bool loop_wait(int64_t ms) {
  if (!terminal_gui_active()) return false;
  int64_t deadline = os_monotonic_ms() + ms;
  for (;;) {
    int64_t left = deadline - os_monotonic_ms();
    if (left <= 0) break;
    g.frame_ms = 0;
    frame(int32_t(std::min<int64_t>(left, kFrameMs)));
  }
  return true;
}

void loop_before_print() {
  if (!terminal_gui_active()) return;
  ScreenBuffer& screen = tui_screen();
  if (screen.full_screen) return;
  screen_erase_before_print(screen);
  screen_flush(screen);
}

void loop_after_print() {
  // A full-screen view is left as it is: the text was held for after it.
  if (!terminal_gui_active() || tui_screen().full_screen) return;
  request_redraw();
  // The text may have scrolled the terminal: the answer places the area again.
  ask_position();
}

void loop_before_question() {
  if (!terminal_gui_active()) return;
  // The question's reader needs the cursor, and the keys without mouse reports.
  TerminalState asking = terminal_state_now();
  asking.mouse = false;
  asking.cursor_hidden = false;
  terminal_state_move(asking);
  // A reply to a position query still out reaches the question's reader,
  // which drops it.
  if (terminal_input_query_out_q()) terminal_input_reply_due();
  terminal_input_set_query_out(false);
  g.position_again = false;
  // What the view read and has not handled yet (the keys after the one that
  // opened the question) was typed ahead of the question: it answers it.
  std::string ahead;
  if (g.decoder.pasting()) {
    ahead = "\x1b[200~";
    for (uint32_t c : g.paste) utf8_append(ahead, c);
    g.paste.clear();
  }
  ahead += g.decoder.take();
  g.held_since = -1;
  terminal_input_unread(ahead);
  ScreenBuffer& screen = tui_screen();
  std::string out;
  if (screen.full_screen) {
    // The question goes on the last row, below the lines held since the view
    // opened: written there, they scroll the view up as far as they need.
    // They stay held, for the main screen.
    int32_t columns, rows;
    console_size(&columns, &rows);
    out += "\x1b[" + std::to_string(rows) + ";1H\x1b[2K";
    out += terminal_gui_held_tail(size_t(std::max(rows - 1, 0)));
  } else if (screen.something_drawn) {
    out += '\r';
    if (screen.height - 1 - screen.lines_drawn > 0)
      out += "\x1b[" + std::to_string(screen.height - 1 - screen.lines_drawn) + "B";
    out += "\r\n";
  }
  (void)fd_write_all(STDOUT_FILENO, out.data(), out.size());
}

void loop_after_question(int32_t rows) {
  if (!terminal_gui_active()) return;
  // What the question read after its answer was typed ahead of the view.
  std::string ahead = terminal_input_take_unread();
  if (!ahead.empty()) {
    g.decoder.feed(reinterpret_cast<const uint8_t*>(ahead.data()), ahead.size());
    if (g.held_since < 0) g.held_since = os_monotonic_ms();
  }
  ScreenBuffer& screen = tui_screen();
  std::string out;
  if (screen.full_screen) {
    out = "\x1b[2J";
  } else if (screen.something_drawn) {
    // The area's rows are deleted and the question's move up into their
    // place, as if it had been printed; unless the area went off the top
    // of the screen meanwhile.
    int32_t columns, total;
    console_size(&columns, &total);
    if (screen.height + rows <= total - 1) {
      out = "\x1b[" + std::to_string(screen.height + rows) + "A\x1b[" + std::to_string(screen.height) + "M";
      if (rows > 0) out += "\x1b[" + std::to_string(rows) + "B";
    }
    screen.something_drawn = false;
    screen.lines_drawn = 0;
  }
  (void)fd_write_all(STDOUT_FILENO, out.data(), out.size());
  if (g.mouse) terminal_gui_mouse(true);
  request_redraw();
  if (!screen.full_screen) ask_position();
}

void loop_reset_state() {
  KeyDecoder empty;
  g.decoder = empty;
  g.held_since = -1;
  g.buttons = 0;
  g.hover = kNoWidget;
  g.pressed = kNoWidget;
  g.pressed_list.clear();
  g.double_clicked = false;
  g.last_click = -1;
  g.frame_ms = 0;
  g.level = 0;
  terminal_input_set_query_out(false);
  g.position_again = false;
  g.mouse = false;
  g.paste.clear();
  g.inline_behind = false;
}

void event_loop_init() {
  add_mark_callback(mark_loop_values);
  widgets_set_sender([](WidgetRef ref, uint32_t type, const EventRecord& record, Cell* result) {
    *result = kNoneCell;
    send_awake(ref, type, record, 0, result);
  });
}

}  // namespace kiv
