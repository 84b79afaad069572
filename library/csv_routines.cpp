// The CSV codec's routines (library/csv.kiv; library/data_routines.h):
// load-csv*, which reads the lines of a text as the codec's line rule does,
// csv-records* and csv-column*, which make its records and columns of them
// as load-csv does, to-csv-line*, which writes one row as to-csv-line does,
// and to-csv*, which writes a block of rows as encode-blocks does.
//
// Reading: a quoted field is the text between the quote characters, pairs
// of them made one, with any text that follows the closing one up to the
// delimiter or the line's end; one that never closes is no quoted field,
// and reads as a plain one, quote included. A plain field runs to the
// delimiter or the line's end (a character of a longer delimiter stands in
// it when the whole delimiter does not follow). A line ends at CR LF, LF or
// CR. Each field is a new string of the text's own unit, as the rules'
// copies are; with /trim it is trimmed by trim and loses a quote character
// at each end. A line of another length than the first stops the reading:
// the routine answers false, having added nothing, and the rules read it
// all again to say where.
//
// Writing: each piece goes into the codec's one line buffer as to-csv-line
// appends it, and each line into the text, so that both widen to the units
// the Kiv code's pieces would give them.
//
// The routines leave the codec's own code a quote character outside ASCII,
// or a letter: its find and replace would match it in either case, and its
// text would be widened by append's rule for characters.
//
// Collector safety: a line's fields wait in a RootedCells; the text is read
// through its node again after every allocation.
// Design: docs/data-routines.md.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "datatypes/actions.h"
#include "datatypes/block.h"
#include "datatypes/char.h"
#include "datatypes/form.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/map.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "library/data_routines.h"
#include "library/routines.h"
#include "runtime/gc_root.h"
#include "runtime/stack.h"
#include "runtime/typesets.h"

namespace kiv {

namespace {

// Whether the routines take [quote] as the quote character (see above).
bool plain_quote_q(uint32_t quote) {
  return quote < 0x80 && !((quote >= 'A' && quote <= 'Z') || (quote >= 'a' && quote <= 'z'));
}

// The code points of a delimiter, a char! or a string! from its position.
std::vector<uint32_t> delimiter_chars(const Cell* delimiter) {
  if (delimiter->is(kTypeChar)) return {uint32_t(char_get(delimiter))};
  std::vector<uint32_t> chars;
  const int32_t total = string_total_length(delimiter);
  for (int32_t i = string_head_index(delimiter); i < total; i++)
    chars.push_back(string_char_at(delimiter, uint32_t(i)));
  return chars;
}

// ---------------------------------------------------------------- reading

// Reads the lines of the text [data] (a stable cell) from its position up
// to the absolute index [stop], stored in units of type T.
template <class T>
class Reader {
 public:
  Reader(const Cell* data, uint32_t stop, std::vector<uint32_t> delimiter, uint32_t quote, bool trim,
         bool flat, Cell* output, Cell* scratch)
      : data_(data),
        node_(data->node()),
        pos_(uint32_t(string_head_index(data))),
        stop_(stop),
        delimiter_(std::move(delimiter)),
        quote_(quote),
        trim_(trim),
        flat_(flat),
        output_(output),
        scratch_(scratch) {}

  // MAY ALLOCATE, MAY RUN KIV CODE (trim). Every line, into the output:
  // true, with the length of the lines in longest(); false when a line's
  // length differs from the first one's.
  bool read();
  int32_t longest() const { return longest_; }

 private:
  // Short-lived: the text from its buffer's first unit.
  const T* text() const { return reinterpret_cast<const T*>(series_buffer(node_)->head_ptr()); }
  bool delimiter_char_q(uint32_t c) const {
    for (uint32_t d : delimiter_)
      if (c == d) return true;
    return false;
  }
  bool delimiter_at_q(const T* p, uint32_t i) const {
    if (stop_ - i < delimiter_.size()) return false;
    for (size_t k = 0; k < delimiter_.size(); k++)
      if (p[i + k] != delimiter_[k]) return false;
    return true;
  }
  uint32_t plain_end(uint32_t i) const;
  void field();
  bool end_line();

  const Cell* data_;
  Node node_;
  uint32_t pos_;
  uint32_t stop_;
  std::vector<uint32_t> delimiter_;
  uint32_t quote_;
  bool trim_;
  bool flat_;
  Cell* output_;
  Cell* scratch_;
  int32_t longest_ = 0;
  RootedCells line_;
};

// Where a plain field that starts at [i] ends: at the delimiter (a whole one
// when it is longer than a character), a line break or the stop.
template <class T>
uint32_t Reader<T>::plain_end(uint32_t i) const {
  const T* p = text();
  if (delimiter_.size() == 1) {
    const uint32_t d = delimiter_[0];
    while (i < stop_ && p[i] != d && p[i] != '\n' && p[i] != '\r') i++;
    return i;
  }
  while (i < stop_ && p[i] != '\n' && p[i] != '\r' && !(delimiter_char_q(p[i]) && delimiter_at_q(p, i))) i++;
  return i;
}

// MAY ALLOCATE, MAY RUN KIV CODE (trim). The field at the position, added to
// the line.
template <class T>
void Reader<T>::field() {
  const T* p = text();
  uint32_t close = 0;
  bool quoted = false;
  if (pos_ < stop_ && p[pos_] == quote_) {
    // Runs of other characters and pairs of quotes, then the closing quote.
    uint32_t i = pos_ + 1;
    for (;;) {
      while (i < stop_ && p[i] != quote_) i++;
      if (i + 1 < stop_ && p[i + 1] == quote_) {
        i += 2;
        continue;
      }
      break;
    }
    quoted = i < stop_;
    close = i;
  }
  if (!quoted) {
    const uint32_t end = plain_end(pos_);
    series_copy_units(data_, int32_t(pos_), int32_t(end - pos_), scratch_);
    pos_ = end;
  } else {
    const uint32_t stray_end = plain_end(close + 1);
    // The text between the quotes with each pair made one, then the rest.
    uint32_t n = 0;
    for (uint32_t i = pos_ + 1; i < close; i++, n++)
      if (p[i] == quote_) i++;
    n += stray_end - (close + 1);
    string_init_unit(scratch_, n, sizeof(T));
    auto* d = reinterpret_cast<T*>(reserve_tail(scratch_->node(), uint32_t(n * sizeof(T))));
    p = text();
    for (uint32_t i = pos_ + 1; i < close; i++) {
      *d++ = p[i];
      if (p[i] == quote_) i++;
    }
    for (uint32_t i = close + 1; i < stray_end; i++) *d++ = p[i];
    pos_ = stray_end;
  }
  if (trim_) {
    *scratch_ = *ActionCall(kActionTrim).arg(*scratch_).run();
    const int32_t length = string_length(scratch_);
    const uint32_t head = uint32_t(string_head_index(scratch_));
    if (length > 1 && string_char_at(scratch_, head) == quote_ &&
        string_char_at(scratch_, head + uint32_t(length) - 1) == quote_) {
      string_remove_part(scratch_->node(), head, 1);
      string_remove_part(scratch_->node(), head + uint32_t(length) - 2, 1);
    }
  }
  line_.push(*scratch_);
}

// MAY ALLOCATE. The line's end: past its break, the line added to the
// output. False for a line of another length than the first.
template <class T>
bool Reader<T>::end_line() {
  if (pos_ < stop_) {
    const T* p = text();
    if (p[pos_] == '\r' && pos_ + 1 < stop_ && p[pos_ + 1] == '\n')
      pos_ += 2;
    else if (p[pos_] == '\r' || p[pos_] == '\n')
      pos_++;
    else
      return false;
  }
  const auto n = int32_t(line_.size());
  if (longest_ == 0)
    longest_ = n;
  else if (n != longest_)
    return false;
  if (flat_) {
    std::memcpy(reserve_tail(output_->node(), uint32_t(n) * sizeof(Cell)), &line_[0],
                size_t(n) * sizeof(Cell));
  } else {
    const Node row = series_alloc_cells(uint32_t(n));
    std::memcpy(reserve_tail(row, uint32_t(n) * sizeof(Cell)), &line_[0], size_t(n) * sizeof(Cell));
    // Held on the stack while the output grows.
    *scratch_ = series_cell(kTypeBlock, row);
    *append_cell(output_->node()) = *scratch_;
  }
  line_.clear();
  return true;
}

template <class T>
bool Reader<T>::read() {
  while (pos_ < stop_) {
    for (;;) {
      field();
      if (!delimiter_at_q(text(), pos_)) break;
      pos_ += uint32_t(delimiter_.size());
    }
    if (!end_line()) return false;
  }
  return true;
}

// ---------------------------------------------------------------- writing

// Writes rows into the codec's line buffer [line] (a stable string cell) as
// to-csv-line does.
class LineWriter {
 public:
  LineWriter(Cell* line, const Cell* delimiter, uint32_t quote)
      : line_(line), delimiter_(delimiter), chars_(delimiter_chars(delimiter)), quote_(quote) {}

  // MAY ALLOCATE. The line of the block [row] (a stable cell), from its
  // position, in place of what the buffer held.
  void write(const Cell* row);

 private:
  bool quotable_q(uint32_t c) const {
    if (c == ' ' || c == '\n' || c == '\r' || c == quote_) return true;
    for (uint32_t d : chars_)
      if (c == d) return true;
    return false;
  }
  void put_char(uint32_t c);
  void put_text(const Cell* text, uint32_t from, uint32_t n);
  void put_field(const Cell* text);

  Cell* line_;
  const Cell* delimiter_;
  std::vector<uint32_t> chars_;
  uint32_t quote_;
};

// MAY ALLOCATE. append of a char!: from 0x80 on the buffer is widened as
// append_char widens it.
void LineWriter::put_char(uint32_t c) { append_char(line_->node(), c); }

// MAY ALLOCATE.
void LineWriter::put_text(const Cell* text, uint32_t from, uint32_t n) {
  string_append_units(line_->node(), text, from, n);
}

// MAY ALLOCATE. A field's text (a stable cell): as it is, or, when it holds
// a character to quote, between quotes with its quotes doubled; escape-value
// makes that one text of the field's unit, which the buffer widens to.
void LineWriter::put_field(const Cell* text) {
  const uint32_t total = uint32_t(string_total_length(text));
  const uint32_t head = uint32_t(string_head_index(text));
  bool quote = false;
  for (uint32_t i = head; i < total && !quote; i++) quote = quotable_q(string_char_at(text, i));
  if (!quote) {
    put_text(text, head, total - head);
    return;
  }
  string_reserve(line_->node(), 0, string_unit(text));
  put_char(quote_);
  uint32_t from = head;
  for (uint32_t i = head; i < total; i++) {
    if (string_char_at(text, i) != quote_) continue;
    put_text(text, from, i + 1 - from);
    put_char(quote_);
    from = i + 1;
  }
  put_text(text, from, total - from);
  put_char(quote_);
}

void LineWriter::write(const Cell* row) {
  StackSave save;
  string_truncate(line_, 0);
  const int32_t total = block_total_length(row);
  const int32_t head = std::clamp(row->head(), 0, total);
  Cell* value = stack_push();
  Cell* text = stack_push();
  // A row of one empty field is written quoted: an empty line reads back
  // as an empty row.
  if (total - head == 1) {
    *value = *block_cell_at(row, head);
    if (string_length(form_to_new_string(value, 0)) == 0) {
      put_char(quote_);
      put_char(quote_);
      put_char('\n');
      return;
    }
  }
  for (int32_t i = head; i < total; i++) {
    if (i > head) {
      if (delimiter_->is(kTypeChar))
        put_char(chars_[0]);
      else
        put_text(delimiter_, uint32_t(string_head_index(delimiter_)), uint32_t(string_length(delimiter_)));
    }
    *value = *block_cell_at(row, i);
    if (value->is(kTypeString)) {
      put_field(value);
    } else {
      StackSave formed;
      *text = *form_to_new_string(value, 0);
      put_field(text);
    }
  }
  put_char('\n');
}

}  // namespace

// MAY ALLOCATE, MAY RUN KIV CODE (trim). Reads the lines of data up to stop
// (a position in the same text) into output, as the codec's line rule does
// in strict mode: rows as blocks, or their fields one by one with flat?.
// The lines' length, or false (output as it was) when a line of another
// length stops the reading, or for a quote character the rule reads itself.
KIV_ROUTINE(LoadCsvStar) {
  if (!data_routines_q() || a.stop->node() != a.data->node()) return native_result(kFalseCell);
  const uint32_t quote = uint32_t(char_get(a.quote));
  std::vector<uint32_t> delimiter = delimiter_chars(a.delimiter);
  if (!plain_quote_q(quote) || delimiter.empty()) return native_result(kFalseCell);
  StackSave save;
  Cell* data = stack_push_value(*a.data);
  data->clear_new_line();
  Cell* scratch = stack_push();
  const auto stop = uint32_t(string_head_index(a.stop));
  const int32_t before = block_total_length(a.output);
  CollectorPause pause(kept_values_pause_q());
  const bool trim = logic_get(a.trim_q) != 0, flat = logic_get(a.flat_q) != 0;
  bool ok = false;
  int32_t longest = 0;
  auto run = [&](auto reader) {
    ok = reader.read();
    longest = reader.longest();
  };
  switch (string_unit(data)) {
    case 1: run(Reader<uint8_t>(data, stop, delimiter, quote, trim, flat, a.output, scratch)); break;
    case 2: run(Reader<uint16_t>(data, stop, delimiter, quote, trim, flat, a.output, scratch)); break;
    default: run(Reader<uint32_t>(data, stop, delimiter, quote, trim, flat, a.output, scratch)); break;
  }
  if (!ok) block_truncate(a.output, before);
  save.restore();
  return native_result(ok ? integer_cell(longest) : kFalseCell);
}

// MAY ALLOCATE. The line of the block data in the line buffer line, as
// to-csv-line writes it; none for a quote character it leaves to that code.
KIV_ROUTINE(ToCsvLineStar) {
  const uint32_t quote = uint32_t(char_get(a.quote));
  if (!data_routines_q() || !plain_quote_q(quote)) return native_result(kNoneCell);
  LineWriter(a.line, a.delimiter, quote).write(a.data);
  return native_result(*a.line);
}

// MAY ALLOCATE. The text of the block of rows data (a value that is no block
// a row of its own), as encode-blocks writes it, each line made in the line
// buffer line; none for rows of other lengths than the first, or a quote
// character it leaves to that code.
KIV_ROUTINE(ToCsvStar) {
  const uint32_t quote = uint32_t(char_get(a.quote));
  if (!data_routines_q() || !plain_quote_q(quote)) return native_result(kNoneCell);
  StackSave save;
  Cell* out = string_make_at(stack_push(), 1000);
  Cell* row = stack_push();
  LineWriter writer(a.line, a.delimiter, quote);
  const int32_t total = block_total_length(a.data);
  const int32_t head = std::clamp(a.data->head(), 0, total);
  if (head == total || !block_cell_at(a.data, head)->is(kTypeBlock)) return native_result(kNoneCell);
  *row = *block_cell_at(a.data, head);
  const int32_t length = block_length_q(row);
  for (int32_t i = head; i < total; i++) {
    StackSave per_row;
    *row = *block_cell_at(a.data, i);
    // A row that is no block, a function as any other, is a one-field row;
    // an unset! one is left to encode-blocks.
    if (row->is(kTypeUnset)) return native_result(kNoneCell);
    if (!row->is(kTypeBlock)) {
      Cell* wrapped = block_push_only(1);
      block_append_value(wrapped, row);
      *row = *wrapped;
    }
    if (block_length_q(row) != length) return native_result(kNoneCell);
    writer.write(row);
    string_concatenate(out, a.line, -1, 0, ConcatMode::kAppend);
  }
  const Cell result = *out;
  save.restore();
  return native_result(result);
}

// MAY ALLOCATE. A record appended to output for each row of rows, as
// add-line makes it: a map! of the names of the block names, in order, each
// with the row's field at its place (put/case: a later name equal to an
// earlier one with letter case gives the earlier one its field); false
// (output as it was) when names are fewer than a row's fields.
KIV_ROUTINE(CsvRecordsStar) {
  if (!data_routines_q()) return native_result(kFalseCell);
  const int32_t total = block_total_length(a.rows);
  const int32_t head = std::clamp(a.rows->head(), 0, total);
  const int32_t names = block_length_q(a.names);
  const int32_t first = std::clamp(a.names->head(), 0, block_total_length(a.names));
  for (int32_t i = head; i < total; i++) {
    Cell row = *block_cell_at(a.rows, i);
    if (!row.is(kTypeBlock) || block_length_q(&row) > names) return native_result(kFalseCell);
  }
  StackSave save;
  CollectorPause pause(kept_values_pause_q());
  Cell* record = stack_push();
  for (int32_t i = head; i < total; i++) {
    Cell row = *block_cell_at(a.rows, i);
    const int32_t n = block_length_q(&row);
    const Node pairs = series_alloc_cells(uint32_t(2 * std::max(n, 1)));
    auto* cells = reinterpret_cast<Cell*>(reserve_tail(pairs, uint32_t(2 * n) * sizeof(Cell)));
    for (int32_t k = 0; k < n; k++) {
      cells[2 * k] = *block_cell_at(a.names, first + k);
      cells[2 * k + 1] = *block_cell_at(&row, row.head() + k);
    }
    map_make_over(record, pairs);
    *append_cell(a.output->node()) = *record;
  }
  save.restore();
  return native_result(kTrueCell);
}

// MAY ALLOCATE. A new block of what pick of each row of rows at index gives
// (none past a row's end), as the codec collects a column.
KIV_ROUTINE(CsvColumnStar) {
  if (!data_routines_q()) return native_result(kNoneCell);
  const int32_t total = block_total_length(a.rows);
  const int32_t head = std::clamp(a.rows->head(), 0, total);
  const auto n = uint32_t(total - head);
  StackSave save;
  // A big block is worth a collection first, which would free nothing here.
  CollectorPause pause(kept_values_pause_q());
  Cell* column = stack_push_value(series_cell(kTypeBlock, series_alloc_cells(std::max(n, 1u))));
  auto* cells = reinterpret_cast<Cell*>(reserve_tail(column->node(), n * uint32_t(sizeof(Cell))));
  const int32_t index = integer_get(a.index);
  for (uint32_t k = 0; k < n; k++) {
    const Cell row = *block_cell_at(a.rows, head + int32_t(k));
    const int64_t at = row.is(kTypeBlock) ? pick_position(&row, index) : -1;
    cells[k] = at >= 0 && at < block_total_length(&row) ? *block_cell_at(&row, int32_t(at)) : kNoneCell;
  }
  const Cell result = *column;
  save.restore();
  return native_result(result);
}

}  // namespace kiv
