// The terminal module (terminal.h): the console routines over the line
// editor, the key reader and standard input.
//
// The line string and history block of the next edit, and the completion
// function, live in one console-state object the collector marks (a mark
// callback). The text a Tab with several candidates carries into the next
// edit is C++ text there: no Kiv code reads it.
#include "console/terminal.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "console/line_editor.h"
#include "datatypes/binary.h"
#include "datatypes/block.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "evaluator/interpreter.h"
#include "library/library.h"
#include "library/routine_args.h"
#include "library/routines.h"
#include "platform/stdin_lines.h"
#include "platform/stdio.h"
#include "platform/terminal_gui.h"
#include "platform/terminal_input.h"
#include "platform/terminal_keys.h"
#include "platform/terminal_size.h"
#include "platform/terminal_state.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/gc_root.h"
#include "runtime/hooks.h"
#include "runtime/stack.h"
#include "runtime/typesets.h"
#include "services/console_output.h"

namespace kiv {

namespace {

constexpr int32_t kKeyCtrlC = 3;
constexpr int32_t kKeyCtrlD = 4;

// What the console's routines keep between calls: the line and history
// _set-buffer-history hands over for the edits that follow, the completion
// function, and the editor and key reader with what they carry from one
// edit to the next.
struct ConsoleState {
  Cell line = make_cell(kTypeNone);       // the string the next edit fills
  Cell history = make_cell(kTypeNone);    // its history block, newest first
  Cell completer = make_cell(kTypeNone);  // the function Tab calls, made at the first Tab
  SavedLine saved;                        // the text a Tab with several candidates carries on
  LineEditor editor;
  TerminalInput input{0};

  void mark() {
    gc_mark_cell(&line);
    gc_mark_cell(&history);
    gc_mark_cell(&completer);
  }
};

ConsoleState g_console;

void mark_terminal_values() { g_console.mark(); }

// The text of the any-string [str] from its index.
std::u32string string_text(const Cell* str) {
  std::u32string text;
  int32_t total = string_total_length(str);
  for (int32_t i = std::max(string_head_index(str), 0); i < total; i++)
    text.push_back(char32_t(string_char_at(str, uint32_t(i))));
  return text;
}

// MAY ALLOCATE. Appends [text] to the string [str] (a stable cell).
void string_append_text(const Cell* str, const std::u32string& text) {
  for (char32_t c : text) append_char(str->node(), uint32_t(c));
}

// MAY RUN KIV CODE. Stores [columns] x [rows] into system/console/size.
void store_console_size(int columns, int rows) {
  StackSave save;
  Cell* console = library_eval_in_library("system/console");
  if (!console->is(kTypeObject)) return;
  Root word(load_word("size"));
  int32_t i = object_field_index(console, word.get());
  if (i >= 0) object_get_values(console)[i] = pair_cell(columns, rows);
}

// The terminal's size: 80 columns for a width of 0, 80x50 without a terminal.
void read_size(int* columns, int* rows) {
  int c = 0;
  int r = 0;
  if (!terminal_size(1, &c, &r) && !terminal_size(0, &c, &r)) {
    c = 80;
    r = 50;
  }
  *columns = c > 0 ? c : 80;
  *rows = r > 0 ? r : 50;
}

// The history entry [i] from the block's index: its text, or nothing for a
// value that is no string.
std::u32string history_text(int i) {
  if (!g_console.history.is(kTypeBlock)) return {};
  int32_t at = series_clamp_head(&g_console.history, series_total_cells(&g_console.history)) + i;
  if (at >= series_total_cells(&g_console.history)) return {};
  Cell entry = series_cells(g_console.history.node())[at];
  if (!is_any_string(entry.type())) return {};
  return string_text(&entry);
}

int history_length() {
  if (!g_console.history.is(kTypeBlock)) return 0;
  int32_t total = series_total_cells(&g_console.history);
  return total - series_clamp_head(&g_console.history, total);
}

// MAY RUN KIV CODE. The completion of the line [line] with the cursor at
// [cursor]: kiv-complete-ctx/complete-input in console mode, run so that an
// error or a throw in it gives no candidates.
void complete_line(const std::u32string& line, size_t cursor, std::vector<std::u32string>* items,
                   size_t* new_cursor) {
  StackSave save;
  if (!g_console.completer.is(kTypeFunction)) {
    Cell* made = library_eval_in_library(
        "func [line [string!] /local r][r: try/all [kiv-complete-ctx/complete-input line true] "
        "either block? :r [r][copy []]]");
    g_console.completer = *made;
  }
  Cell* text = string_make_at(stack_push_value(make_cell(kTypeNone)), uint32_t(line.size()));
  string_append_text(text, line);
  text->set_head(int32_t(cursor));
  Cell* result = stack_push_value(make_cell(kTypeNone));
  Cell completer = g_console.completer;
  Cell* fn = stack_push_value(completer);
  call_value(fn, text, 1, result);
  if (!result->is(kTypeBlock)) return;
  int32_t total = series_total_cells(result);
  for (int32_t i = series_clamp_head(result, total); i < total; i++) {
    Cell item = series_cells(result->node())[i];
    if (!is_any_string(item.type())) continue;
    if (items->empty()) *new_cursor = size_t(std::max(string_head_index(&item), 0));
    Cell whole = item;
    whole.set_head(0);
    items->push_back(string_text(&whole));
  }
}

// The editor's side of a terminal: keys from standard input, bytes to
// standard output.
class TerminalHost final : public EditorHost {
 public:
  // An interrupt that cut the wait short (SIGINT, where the terminal's mode
  // sends it) is the editor's Ctrl-C.
  TerminalInput::Result read_key(int32_t* key, bool* pasted) override {
    TerminalInput::Result got = g_console.input.read_key(key, pasted);
    if (got == TerminalInput::Result::kInterrupted) {
      *key = kKeyCtrlC;
      if (pasted) *pasted = false;
      got = TerminalInput::Result::kKey;
    }
    return got;
  }
  void write(const std::string& bytes) override { out_ += bytes; }
  void flush() override {
    size_t written = 0;
    if (!out_.empty()) (void)fd_write_all(1, out_.data(), out_.size(), nullptr, &written);
    conout_wrote(out_.data(), written);
    out_.clear();
  }
  void size(int* columns, int* rows) override {
    read_size(columns, rows);
    store_console_size(*columns, *rows);
  }
  // Keys typed ahead wait in the terminal before the reply would: the query
  // is not sent, so that they stay there for whoever they were typed for.
  // Nor from the background, where the shell would read the reply as typed.
  int cursor_column() override {
    flush();
    if (g_console.input.keys_waiting() || !terminal_state_foreground_q()) return -1;
    return g_console.input.query_cursor_column(1);
  }
  int history_count() override { return history_length(); }
  std::u32string history_entry(int i) override { return history_text(i); }
  void complete(const std::u32string& line, size_t cursor, std::vector<std::u32string>* items,
                size_t* new_cursor) override {
    complete_line(line, cursor, items, new_cursor);
  }

 private:
  std::string out_;
};

// The line editor's state: raw, bracketed paste on.
void take_for_editing() {
  terminal_signals_install();
  TerminalState edit;
  edit.mode = TerminalMode::kEdit;
  edit.paste = true;
  terminal_state_move(edit);
}

// MAY RUN KIV CODE. One line edited on the terminal into g_console.line. False when
// the input ended first.
//
// The console's own prompt (no code running: interrupt_armed_q false) keeps
// the editor's ways out: Esc gives a line ending in ESC, Ctrl-C the line
// typed with the character 3 after it (the console drops it and what was
// pending), Ctrl-D on an empty line the character 4 alone (the console
// leaves, or drops what was pending). A question that running code asks
// never answers for the user: Ctrl-C interrupts that code, Ctrl-D on an
// empty line ends the input as the end of piped input does (an empty
// answer), Esc drops what was typed and asks again, and Tab never ends it.
//
// While a view is shown (an actor asks) the view's raw mode and bracketed
// paste serve the edit and stay on after it; the question goes below the
// view, which is drawn again after it (the before_question and
// after_question hooks). Otherwise the terminal goes back to the mode it
// rests in (platform/terminal_state.h). The edit takes no key past its line from the
// terminal; but a paste is taken whole, and what it holds past the line,
// like what came from the typed-ahead queue, goes back to that queue
// (terminal_input_unread) for whoever reads next: the next edit, a view the
// line shows, the view that asked.
bool edit_on_terminal(const Cell* prompt, bool hidden) {
  conout_finish();  // what was printed goes out before the prompt
  const bool asked_by_code = interrupt_armed_q();
  const EditKind kind = hidden ? EditKind::kHidden : asked_by_code ? EditKind::kQuestion : EditKind::kPrompt;
  if (!asked_by_code) interrupt_clear();  // a Ctrl-C before the prompt came is spent
  const bool in_view = terminal_gui_active();
  TerminalHost host;
  EditEnd end;
  int32_t rows = 0;
  // However the edit ends, the terminal is left as it was found.
  struct Restore {
    bool in_view;
    const int32_t* rows;
    ~Restore() {
      g_console.input.hand_on();
      if (in_view) {
        if (g_hooks.after_question) g_hooks.after_question(*rows);
        return;
      }
      terminal_state_move(terminal_state_resting());
    }
  };
  if (in_view) {
    if (g_hooks.before_question) g_hooks.before_question();
  } else {
    // From the first edit on, code runs with the terminal in the command
    // mode: a paste made meanwhile shows nothing and comes marked.
    take_for_editing();
    g_console.input.forget_wakes();
  }
  {
    Restore restore{in_view, &rows};
    try {
      for (;;) {
        end = g_console.editor.edit(host, string_text(prompt), kind, &g_console.saved);
        rows += g_console.editor.rows_used();
        host.write("\r\n");
        host.flush();
        if (!asked_by_code || end != EditEnd::kEscape) break;
      }
      g_console.input.take_whole_paste();
    } catch (const std::bad_alloc&) {
      // The editor's own text and output buffers: the memory error, the
      // terminal as it was.
      host.flush();
      rows += g_console.editor.rows_used();
      raise_error(kErrInternalNoMemory);
    } catch (...) {
      host.flush();
      rows += g_console.editor.rows_used();
      throw;
    }
  }
  if (!asked_by_code) interrupt_clear();  // a SIGINT at the prompt was its Ctrl-C
  if (end == EditEnd::kInputEnded) return false;
  if (asked_by_code && end == EditEnd::kInterrupted) interrupt_throw();
  if (asked_by_code && end == EditEnd::kQuit) return false;
  if (!g_console.line.is(kTypeString)) return true;
  Cell line = g_console.line;
  string_reset(&line);
  string_append_text(&line, g_console.editor.line());
  if (end == EditEnd::kInterrupted) append_char(line.node(), kKeyCtrlC);
  if (end == EditEnd::kQuit) append_char(line.node(), kKeyCtrlD);
  if (end == EditEnd::kEnter && g_console.editor.add_to_history_q() && g_console.history.is(kTypeBlock)) {
    Cell history = g_console.history;
    Cell entry = g_console.line;
    block_insert_value(&history, &entry, false, false);
  }
  return true;
}

// A line of standard input (stdin_read_line). An interrupt that cuts the
// wait short stops the code that asked, when code runs; otherwise it is
// left pending for the caller, with false.
bool read_line_of_stdin(std::u32string* text) {
  bool got = stdin_read_line(text);
  if (!got && interrupt_pending_q()) interrupt_check();
  return got;
}

// The terminal's echo off but for the line end, when it has the mode found;
// true when so.
bool quiet() {
  if (terminal_state_now().mode != TerminalMode::kFound) return false;
  TerminalState quiet;
  quiet.mode = TerminalMode::kQuiet;
  return terminal_state_move(quiet);
}

// A line of standard input, a terminal, with standard output none: the
// prompt goes out as plain text (through the pipe or into the file, as
// what is printed does) and the terminal's own line editing makes the line
// and echoes it. A hidden answer is not echoed but for its line end; the
// echo comes back however the read ends (platform/terminal_state.h). When no line
// came (the input ended, an interrupt), a line end ends the prompt's row.
bool read_line_asked(const Cell* prompt, bool hidden, std::u32string* text) {
  conout_write_string(prompt, false);
  conout_finish();
  struct After {
    bool silent;
    bool got = false;
    ~After() {
      if (silent) terminal_state_move(terminal_state_resting());
      // The prompt's row ends; the line end is lost with the output, if it is.
      if (!got && fd_write_all(conout_fd(), "\n", 1) == 0) conout_wrote("\n", 1);
    }
  } after{hidden && quiet()};
  after.got = read_line_of_stdin(text);
  return after.got;
}

// A read of the terminal as it was found ended without a line: what the
// terminal echoed (what was typed, "^C") may stand on the output's row.
void echo_left_on_output() {
  if (stdio_are_terminals()) conout_row_unknown();
}

}  // namespace

void console_terminal_init() {
  add_mark_callback(mark_terminal_values);
  KIV_ROUTINE_INSTALL(SetBufferHistory);
  KIV_ROUTINE_INSTALL(ReadInput);
  KIV_ROUTINE_INSTALL(TerminateConsole);
  KIV_ROUTINE_INSTALL(InputStdin);
  KIV_ROUTINE_INSTALL(ReadStdin);
  KIV_ROUTINE_INSTALL(ConsoleInit);
  KIV_ROUTINE_INSTALL(FreshRow);
  KIV_ROUTINE_INSTALL(CaretText);
}

void console_objects_init() {
  StackSave save;
  Cell* console = library_eval_in_library("system/console");
  if (console->is(kTypeObject)) console_routines_into(console);
}

void console_init_terminal(const Cell* title) {
  if (fd_is_terminal(1)) {
    conout_finish();
    std::string text;
    for (char32_t c : string_text(title))
      if (!(c < 32 || (c >= 127 && c < 160))) utf8_append(text, uint32_t(c));
    terminal_title_set(text);
  }
  if (stdin_is_terminal()) terminal_signals_install();
  int columns, rows;
  read_size(&columns, &rows);
  store_console_size(columns, rows);
}

// ---------------------------------------------------------------- the routines

KIV_ROUTINE(SetBufferHistory) {
  g_console.line = *a.line;
  g_console.history = *a.hist;
  // In a view its mode serves the edit.
  if (stdio_are_terminals() && !terminal_gui_active()) take_for_editing();
  return native_result(make_cell(kTypeUnset));
}

KIV_ROUTINE(ReadInput) {
  bool hidden = logic_get(a.hidden_q) != 0;
  if (stdio_are_terminals()) return native_result(logic_cell(edit_on_terminal(a.prompt, hidden)));
  // The console's own read, as its prompt at a terminal: a Ctrl-C that came
  // before it (after a halt, the halt's) is spent.
  if (!interrupt_armed_q()) interrupt_clear();
  std::u32string text;
  bool got = stdin_is_terminal() ? read_line_asked(a.prompt, hidden, &text) : read_line_of_stdin(&text);
  if (!got && interrupt_pending_q()) {
    // Ctrl-C while the console waits for its next line drops what is
    // pending, as at the terminal's prompt.
    interrupt_clear();
    text.assign(1, char32_t(kKeyCtrlC));
    got = true;
  }
  if (g_console.line.is(kTypeString)) {
    Cell line = g_console.line;
    string_append_text(&line, text);
  }
  return native_result(logic_cell(got));
}

KIV_ROUTINE(TerminateConsole) { return native_result(make_cell(kTypeUnset)); }

// The terminal reads the line as it was found: its own line editing and echo,
// no paste marker.
KIV_ROUTINE(InputStdin) {
  std::u32string text;
  bool got = false;
  {
    ConsoleLent lent;
    got = stdin_read_line(&text);
  }
  if (!got) echo_left_on_output();
  if (!got && interrupt_pending_q()) interrupt_check();
  Cell* str = string_make_at(stack_push_value(make_cell(kTypeNone)), 256);
  string_append_text(str, text);
  return native_result(*str);
}

// The bytes read go in at the buffer's position, before what follows it.
KIV_ROUTINE(ReadStdin) {
  int32_t wanted = integer_get(a.buflen);
  if (wanted <= 0) return native_result(*a.buffer);
  std::vector<uint8_t> bytes(std::min<size_t>(size_t(wanted), size_t(1) << 20));
  size_t n = 0;
  {
    ConsoleLent lent;
    n = stdin_read_bytes(bytes.data(), bytes.size());
  }
  if (n == 0) echo_left_on_output();
  interrupt_check();
  if (n == 0) return native_result(*a.buffer);
  Cell buffer = *a.buffer;
  int32_t total = int32_t(series_length(buffer.node()));
  int32_t at = std::clamp(buffer.head(), 0, total);
  binary_append_bytes(&buffer, bytes.data(), uint32_t(n));
  uint8_t* base = series_buffer_of(&buffer)->head_ptr();
  std::rotate(base + at, base + total, base + total + n);
  return native_result(*a.buffer);
}

// A row of its own below whatever the output's row holds: what kiv printed,
// what a child it waited for left there, the "^C" a terminal echoed
// (conout_fresh_row). The terminal is not asked where its cursor is, and no
// text is erased.
KIV_ROUTINE(FreshRow) {
  conout_fresh_row();
  return native_result(make_cell(kTypeUnset));
}

KIV_ROUTINE(ConsoleInit) {
  console_init_terminal(a.str);
  return native_result(make_cell(kTypeUnset));
}

}  // namespace kiv
