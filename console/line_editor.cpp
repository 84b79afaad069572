// The line editor (line_editor.h): keys to line changes, line changes to
// terminal bytes.
#include "console/line_editor.h"

#include <algorithm>

#include "console/char_width.h"
#include "platform/terminal_keys.h"

namespace kiv {

namespace {

// Ctrl-letter codes the editor reads.
enum : int32_t {
  kCtrlA = 1,
  kCtrlB = 2,
  kCtrlC = 3,
  kCtrlD = 4,
  kCtrlE = 5,
  kCtrlF = 6,
  kCtrlK = 11,
  kCtrlN = 14,
  kCtrlP = 16,
};

constexpr int kTabColumns = 4;

bool control_q(uint32_t c) { return c < 32 || (c >= 127 && c < 160); }

std::string csi(int n, char final) { return "\x1b[" + std::to_string(n) + final; }

}  // namespace

int64_t LineEditor::measure(const std::u32string& text, size_t from, size_t to, int64_t pos, Show show,
                            std::string* out) const {
  for (size_t i = from; i < to; i++) {
    uint32_t c = text[i];
    if (show == Show::kMasked) {
      if (out) *out += '*';
      pos += 1;
      continue;
    }
    if (c == '\t') {
      if (out) out->append(kTabColumns, ' ');
      pos += kTabColumns;
      continue;
    }
    if (show == Show::kPrompt && c == 27 && i + 1 < to && (text[i + 1] == '[' || text[i + 1] == '(')) {
      // An escape sequence takes no column: ESC, the bracket, digits and ";",
      // and one final character.
      size_t j = i + 2;
      while (j < to && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) j++;
      if (j < to) j++;
      if (out)
        for (size_t k = i; k < j; k++) utf8_append(*out, text[k]);
      i = j - 1;
      continue;
    }
    if (control_q(c)) {
      // Any other control character would act on the terminal: it shows as
      // U+FFFD in its one column.
      if (out) utf8_append(*out, kReplacementChar);
      pos += 1;
      continue;
    }
    int width = char_width(c);
    if (width == 2 && pos % columns_ == columns_ - 1)
      pos += 3;  // starts the next row
    else
      pos += width;
    if (out) utf8_append(*out, c);
  }
  return pos;
}

int64_t LineEditor::line_start() const {
  return measure(prompt_, 0, prompt_.size(), start_column_, Show::kPrompt, nullptr);
}

void LineEditor::end_full_row(int64_t from, int64_t end, std::string* out) const {
  if (end % columns_ == 0 && end > from) *out += "\r\n";
}

void LineEditor::read_size() {
  int rows = 0;
  host_->size(&columns_, &rows);
  if (columns_ <= 0) columns_ = 80;
}

void LineEditor::move_to(int64_t target) {
  int64_t from_row = cursor_pos_ / columns_;
  int64_t to_row = target / columns_;
  int64_t to_col = target % columns_;
  if (from_row == to_row && cursor_pos_ % columns_ == to_col) return;
  std::string out;
  if (to_row < from_row) out += csi(int(from_row - to_row), 'A');
  if (to_row > from_row) out += csi(int(to_row - from_row), 'B');
  out += '\r';
  if (to_col > 0) out += csi(int(to_col), 'C');
  host_->write(out);
  cursor_pos_ = target;
}

void LineEditor::refresh(bool full) {
  if (first_draw_) {
    first_draw_ = false;
    const int column = host_->cursor_column();
    if (column < 0) fresh_row();
    start_column_ = std::clamp(column, 0, columns_ - 1);
    cursor_pos_ = start_column_;
    full = true;
  }
  if (full) {
    move_to(start_column_);
    std::string out = "\x1b[J";
    measure(prompt_, 0, prompt_.size(), start_column_, Show::kPrompt, &out);
    end_pos_ = measure(line_, 0, line_.size(), line_start(), line_show(), &out);
    cursor_pos_ = end_pos_;
    end_full_row(start_column_, end_pos_, &out);
    host_->write(out);
  }
  move_to(cursor_place());
}

int64_t LineEditor::cursor_place() const {
  int64_t cur = measure(line_, 0, cursor_, line_start(), line_show(), nullptr);
  if (kind_ != EditKind::kHidden && cursor_ < line_.size() && char_width(line_[cursor_]) == 2 &&
      cur % columns_ == columns_ - 1)
    return cur + 1;  // the wide character at the cursor starts the next row
  return cur;
}

void LineEditor::fetch_history(int i) {
  if (history_index_ < 0) kept_ = line_;
  history_index_ = i;
  line_ = i < 0 ? kept_ : host_->history_entry(i);
  cursor_ = line_.size();
  refresh(true);
}

void LineEditor::insert(uint32_t c) {
  const bool at_end = cursor_ == line_.size();
  line_.insert(line_.begin() + std::ptrdiff_t(cursor_), char32_t(c));
  cursor_++;
  // The prompt filled the row the line starts on, or a character goes in
  // before others: all is drawn anew.
  if (!at_end || (ends_on_a_full_row() && line_.size() == 1)) {
    refresh(true);
    return;
  }
  // At the end only the new character is written. After a row the text
  // filled exactly, the last character before it that takes a column is
  // written again first, so that the terminal wraps that row itself.
  size_t from = line_.size() - 1;
  if (ends_on_a_full_row()) {
    from--;
    while (from > 0 && line_show() == Show::kText && !control_q(line_[from]) && char_width(line_[from]) == 0)
      from--;
    move_to(measure(line_, 0, from, line_start(), line_show(), nullptr));
  }
  std::string out;
  int64_t end = measure(line_, from, line_.size(), cursor_pos_, line_show(), &out);
  end_full_row(cursor_pos_, end, &out);
  host_->write(out);
  end_pos_ = end;
  cursor_pos_ = end;
  refresh(false);
}

void LineEditor::list_below(const std::vector<std::u32string>& items) {
  std::u32string listing;
  for (size_t i = 1; i < items.size(); i++) listing += items[i] + U" ";
  move_to(last_row() * columns_);
  head_rows_ += int(last_row()) + 1;
  std::string out = "\r\n";
  int64_t end = measure(listing, 0, listing.size(), 0, Show::kText, &out);
  head_rows_ += int((end - 1) / columns_) + 1;
  out += "\r\n";
  host_->write(out);
  start_column_ = 0;
  cursor_pos_ = 0;
  refresh(true);
}

void LineEditor::resized() {
  const int old_columns = columns_;
  const int old_start = start_column_;
  const int64_t old_cursor = cursor_pos_;
  const bool at_end = cursor_ == line_.size();
  const bool after_full_row = at_end && ends_on_a_full_row();
  read_size();
  if (columns_ == old_columns) return;
  // Reflowed, the text stands as the editor lays it out at the new width,
  // from the column its start went to. A cursor past its end stays on the
  // row after a row the text filled before, and at the end of a row it
  // fills now (in the column past the last, or in the last).
  start_column_ = old_start % columns_;
  int64_t place = cursor_place();
  const int column = host_->cursor_column();
  if (column < 0) {
    // Where the text went cannot be known: it is drawn anew from a row of
    // its own made where the cursor stands.
    fresh_row();
    start_column_ = 0;
    cursor_pos_ = 0;
    refresh(true);
    return;
  }
  bool reflowed;
  if (after_full_row) {
    place = (place + columns_ - 1) / columns_ * columns_;
    reflowed = column == 0;
  } else if (at_end && place % columns_ == 0 && place > start_column_) {
    place -= 1;
    reflowed = column >= columns_ - 1;
  } else {
    reflowed = column == place % columns_;
  }
  if (!reflowed) {
    // Not reflowed: the rows stand as they were, cut at the new width.
    start_column_ = std::min(old_start, columns_ - 1);
    place = old_cursor / old_columns * columns_ + std::min<int64_t>(old_cursor % old_columns, columns_ - 1);
  }
  cursor_pos_ = place;
  refresh(true);
}

void LineEditor::fresh_row() { host_->write(std::string(size_t(std::max(columns_, 1)), ' ') + "\r\x1b[K"); }

EditEnd LineEditor::edit(EditorHost& host, const std::u32string& prompt, EditKind kind, SavedLine* saved) {
  host_ = &host;
  kind_ = kind;
  add_to_history_ = false;
  line_.clear();
  cursor_ = 0;
  first_draw_ = true;
  history_index_ = -1;
  read_size();

  kept_.clear();
  rows_used_ = 0;
  head_rows_ = 0;

  // The lines of a prompt before its last line feed are written once.
  size_t lf = prompt.rfind(U'\n');
  if (lf == std::u32string::npos) {
    prompt_ = prompt;
  } else {
    std::string head;
    size_t row_start = 0;
    for (size_t i = 0; i <= lf; i++) {
      if (prompt[i] == U'\n') {
        head += '\r';
        int64_t width = measure(prompt, row_start, i, 0, Show::kPrompt, nullptr);
        head_rows_ += std::max<int>(1, int((width + columns_ - 1) / columns_));
        row_start = i + 1;
      }
      utf8_append(head, prompt[i]);
    }
    host.write(head);
    prompt_ = prompt.substr(lf + 1);
  }
  if (kind == EditKind::kPrompt && !saved->text.empty()) {
    line_ = saved->text;
    cursor_ = std::min(saved->cursor, line_.size());
    saved->text.clear();
    saved->cursor = 0;
  }
  refresh(true);
  host.flush();

  // Leaves the cursor at the start of the last row of the text.
  auto finish = [&](EditEnd end) {
    move_to(last_row() * columns_);
    rows_used_ = head_rows_ + int(last_row()) + 1;
    host.flush();
    return end;
  };

  for (;;) {
    int32_t key = 0;
    bool pasted = false;
    TerminalInput::Result got = host.read_key(&key, &pasted);
    if (got == TerminalInput::Result::kEnd) return finish(EditEnd::kInputEnded);
    if (got == TerminalInput::Result::kResized) {
      resized();
      host.flush();
      continue;
    }
    if (got == TerminalInput::Result::kContinued) {
      read_size();
      first_draw_ = true;
      refresh(true);
      host.flush();
      continue;
    }
    if (pasted && key != kKeyEnter) {
      if (key == kKeyTab || (key > 31 && key != kKeyDel)) insert(uint32_t(key));
      host.flush();
      continue;
    }
    switch (key) {
      case kKeyTab: {
        std::vector<std::u32string> items;
        size_t new_cursor = 0;
        if (kind_ != EditKind::kHidden) host.complete(line_, cursor_, &items, &new_cursor);
        if (items.empty()) {
          insert(kKeyTab);
        } else if (items.size() == 1) {
          line_ = items[0];
          cursor_ = std::min(new_cursor, line_.size());
          refresh(true);
        } else if (kind_ == EditKind::kQuestion) {
          list_below(items);
        } else {
          saved->text = items[0];
          saved->cursor = new_cursor;
          line_.clear();
          for (size_t i = 1; i < items.size(); i++) line_ += items[i] + U" ";
          cursor_ = line_.size();
          refresh(true);
          line_.clear();
          return finish(EditEnd::kListed);
        }
        break;
      }
      case kKeyEnter: {
        int count = host.history_count();
        add_to_history_ =
            kind_ != EditKind::kHidden && !line_.empty() && (count == 0 || host.history_entry(0) != line_);
        return finish(EditEnd::kEnter);
      }
      case kKeyBackspace:
      case kKeyDel:
        if (cursor_ > 0) {
          cursor_--;
          line_.erase(cursor_, 1);
          if (cursor_ == line_.size()) {
            refresh(false);
            host.write("\x1b[J");
            end_pos_ = cursor_pos_;
          } else {
            refresh(true);
          }
        }
        break;
      case kKeyLeft:
      case kCtrlB:
        if (cursor_ > 0) {
          cursor_--;
          refresh(false);
        }
        break;
      case kKeyRight:
      case kCtrlF:
        if (cursor_ < line_.size()) {
          cursor_++;
          refresh(false);
        }
        break;
      case kKeyDown:
      case kCtrlN:
        if (history_index_ >= 0) fetch_history(history_index_ - 1);
        break;
      case kKeyUp:
      case kCtrlP:
        if (history_index_ < host.history_count() - 1) fetch_history(history_index_ + 1);
        break;
      case kKeyHome:
      case kCtrlA:
        cursor_ = 0;
        refresh(false);
        break;
      case kKeyEnd:
      case kCtrlE:
        cursor_ = line_.size();
        refresh(false);
        break;
      case kKeyDelete:
        if (cursor_ < line_.size()) {
          line_.erase(cursor_, 1);
          refresh(true);
        }
        break;
      case kCtrlK:
        if (cursor_ < line_.size()) {
          line_.erase(cursor_);
          refresh(true);
        }
        break;
      case kCtrlD:
        if (line_.empty()) return finish(EditEnd::kQuit);
        if (cursor_ < line_.size()) {
          line_.erase(cursor_, 1);
          refresh(true);
        }
        break;
      case kCtrlC: {
        // "^C" after the text, which stays as it was typed.
        cursor_ = line_.size();
        refresh(false);
        std::string out;
        int64_t end = measure(U"^C", 0, 2, end_pos_, Show::kText, &out);
        end_full_row(end_pos_, end, &out);
        host.write(out);
        end_pos_ = cursor_pos_ = end;
        return finish(EditEnd::kInterrupted);
      }
      case kKeyEscape: line_.push_back(char32_t(kKeyEscape)); return finish(EditEnd::kEscape);
      default:
        if (key > 31 && key != kKeyDel) insert(uint32_t(key));
        break;
    }
    host.flush();
  }
}

}  // namespace kiv
