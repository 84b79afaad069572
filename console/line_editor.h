// The console's line editor: one line edited on a terminal in raw mode, with
// the prompt before it, wrapping over rows, wide and combining characters,
// tabs and escape sequences in the prompt, cursor moves, deletion, history,
// Tab completion and hidden input. History: Up and Down move over the entries
// and the line being typed, which waits below the newest entry and comes back
// as it was. Ctrl-C ends the edit, showing "^C" after the text. Pasted text
// (a bracketed paste) goes in as it stands: a tab is a tab, other control
// codes are dropped, and each line break is Enter, so each whole line of a
// paste runs as a typed one would.
//
// Tab with several candidates: at the console's own prompt the candidates
// are listed after it and the edit ends, the completed text carried into the
// next edit; a question running code asks is answered by Enter alone, so
// there they are listed on rows below the text and the edit goes on under
// them with the text as typed. Hidden input completes nothing: Tab is a tab.
//
// The editor knows no Kiv value and no descriptor: keys come from its host,
// bytes go to it, and the history and completion are the host's questions.
// So it is tested with byte tables, and its drawing through a terminal
// emulator.
//
// Drawing. Positions are linear: column + row x columns, counted from column
// 0 of the row the prompt starts on; the prompt starts at the column the
// terminal reported (CSI 6n) for the first draw, or at column 0 of a row
// made fresh without asking (fresh_row) when the column cannot be known.
// Moves are relative to that row, so a terminal that scrolled meanwhile does
// not matter: CR, CSI n A (up), CSI n B (down), CSI n C (right), and CSI J
// erases from the cursor on.
// A tab is four blanks; an escape sequence in the prompt (ESC [ or ESC ( with
// digits and ";" and a final character) takes no column, while in the line
// it shows as any control character does; a wide character that would start
// in the last column starts the next row, the column it leaves counted too.
// Text that ends exactly at the right edge is followed by CR LF, so the
// cursor stands at the start of the next row, not in the pending-wrap state
// terminals differ on; a character typed there writes the one before it
// again first, so the terminal wraps that row itself and keeps the text one
// line.
//
// A new width (SIGWINCH). A terminal that reflows its lines lays the text out
// at the new width as the editor does, the cursor on its character, or past
// the end of the text at its end (on a row of its own after a row the text
// filled exactly); one that does not keeps the rows where they stood, cut at
// the new width. The column the terminal reports tells the two apart, and
// the text is drawn anew from the row its start went to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/terminal_input.h"

namespace kiv {

// What the editor asks of its surroundings.
class EditorHost {
 public:
  virtual ~EditorHost() = default;
  // Waits for the next key (TerminalInput::read_key); [*pasted]: the key is
  // text of a bracketed paste.
  virtual TerminalInput::Result read_key(int32_t* key, bool* pasted) = 0;
  // Bytes for the terminal; sent at flush.
  virtual void write(const std::string& bytes) = 0;
  // Sends what write collected (after each key).
  virtual void flush() = 0;
  // The terminal's columns and rows now (columns > 0).
  virtual void size(int* columns, int* rows) = 0;
  // The 0-based column the cursor stands in (asked before the first draw
  // and after a change of size), or -1 when it cannot be known now (keys
  // typed ahead stand before the terminal's answer): the editor then starts
  // a row of its own.
  virtual int cursor_column() = 0;
  // The number of history entries, newest first, and entry [i] of them.
  virtual int history_count() = 0;
  virtual std::u32string history_entry(int i) = 0;
  // Completion of [line] with the cursor at [cursor]: the new line text as
  // items[0] with its cursor in [*new_cursor], then the candidates when there
  // are several. No items: nothing to complete. MAY RUN KIV CODE.
  virtual void complete(const std::u32string& line, size_t cursor, std::vector<std::u32string>* items,
                        size_t* new_cursor) = 0;
};

// Text carried into the next edit: a completion with several candidates at
// the console's prompt leaves the completed line here.
struct SavedLine {
  std::u32string text;
  size_t cursor = 0;
};

// Whom an edit answers.
enum class EditKind : uint8_t {
  kPrompt,    // the console's own prompt
  kQuestion,  // a question running code asks
  kHidden,    // such a question, every character shown as "*"
};

enum class EditEnd : uint8_t {
  kEnter,        // Enter: the line, to be added to the history (add_to_history_q)
  kEscape,       // Esc: the line with ESC (27) appended
  kQuit,         // Ctrl-D on an empty line: the line is empty
  kInterrupted,  // Ctrl-C: the line as it stood
  kListed,       // Tab listed several candidates: the line is empty
  kInputEnded    // the terminal's input ended: the line as it stood
};

class LineEditor {
 public:
  // Edits one line after [prompt] (shown as it is; text up to its last line
  // feed is written once, before the edited rows). At the console's prompt
  // [saved], when not empty, is taken as the line's start (and emptied), and
  // it takes the completed text when Tab lists several candidates; a question
  // leaves it alone.
  EditEnd edit(EditorHost& host, const std::u32string& prompt, EditKind kind, SavedLine* saved);

  // The line as the edit ended.
  const std::u32string& line() const { return line_; }
  // After kEnter: whether the line goes into the history (not hidden, not
  // empty, not the newest entry again).
  bool add_to_history_q() const { return add_to_history_; }
  // The rows the edit wrote on, from the one it started on to the one the
  // cursor stands at the start of when it ended (prompt lines included).
  int rows_used() const { return rows_used_; }

 private:
  // How text shows: the prompt passes its escape sequences on; the line
  // shows every control character as U+FFFD, or every character as "*".
  enum class Show : uint8_t { kPrompt, kText, kMasked };

  // The linear position after [text][from, to) drawn from position [pos];
  // the display form is appended to [out] when it is not null.
  int64_t measure(const std::u32string& text, size_t from, size_t to, int64_t pos, Show show,
                  std::string* out) const;
  Show line_show() const { return kind_ == EditKind::kHidden ? Show::kMasked : Show::kText; }
  // The linear position where the line starts, after the prompt.
  int64_t line_start() const;
  // The text ends exactly at a row's right edge: the cursor, at its end,
  // waits at the start of the next row.
  bool ends_on_a_full_row() const { return end_pos_ % columns_ == 0 && end_pos_ > start_column_; }
  // The row the text's last character stands on.
  int64_t last_row() const { return (end_pos_ - (ends_on_a_full_row() ? 1 : 0)) / columns_; }
  // Appends CR LF to [out] when text drawn from [from] ended at [end], exactly
  // at a row's right edge.
  void end_full_row(int64_t from, int64_t end, std::string* out) const;
  // The terminal's width into columns_ (80 when it has none).
  void read_size();
  // Writes the prompt and the line anew ([full]) or only moves the cursor.
  void refresh(bool full);
  // The linear position the cursor stands at: its character's.
  int64_t cursor_place() const;
  // Moves the cursor from where it stands to linear position [target].
  void move_to(int64_t target);
  // Shows history entry [i], or the kept line for -1.
  void fetch_history(int i);
  void insert(uint32_t c);
  // Lists [items] from the second on below the text, and draws the prompt and
  // the line again below them.
  void list_below(const std::vector<std::u32string>& items);
  // The terminal's size is read again; after a change of width the text is
  // drawn anew where the terminal put it.
  void resized();
  // Takes the cursor to column 0 of a row of its own without asking where it
  // stands: a row's width of blanks, the last of them past the edge only
  // when the cursor did not stand in column 0, then CR and an erase. A row
  // the cursor came back to with a CR is blanked.
  void fresh_row();

  EditorHost* host_ = nullptr;
  std::u32string prompt_;
  std::u32string line_;
  size_t cursor_ = 0;
  EditKind kind_ = EditKind::kPrompt;
  bool add_to_history_ = false;
  int columns_ = 80;
  int start_column_ = 0;
  bool first_draw_ = true;
  int64_t cursor_pos_ = 0;  // where the terminal's cursor stands, linear
  int64_t end_pos_ = 0;     // the end of the text drawn, linear
  int history_index_ = -1;  // the entry shown; -1: the line being typed
  std::u32string kept_;     // the line being typed while an entry shows
  int rows_used_ = 0;
  int head_rows_ = 0;  // rows above the prompt's last line: its lines before, listings
};

}  // namespace kiv
