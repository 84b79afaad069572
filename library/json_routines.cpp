// The JSON codec's routines (library/json.kiv): unescape, which undoes the
// backslash escapes of a string in place; load-json*, which reads a whole
// well-formed document in one pass into the values the decoder's grammar
// makes of it; and to-json*, which writes a value's text in one pass as the
// encoder's functions write it (library/data_routines.h).
//
// load-json* reads a subset of what the grammar accepts, never more: any
// text it does not read to the end (invalid JSON, a malformed escape, a
// number past 312 characters, nesting past the depth limit) is left to the
// grammar, which gives the error value or raises, as it always did. What it
// makes is what the grammar's actions make: a string is a copy of the text
// between its quotes (the input's unit) with its escapes undone in place by
// the same unescaper, a number is read by the same readers as to integer!
// and to float!, a name that reads as a word is the word to word! makes, an
// object is what make map! makes of its names and values, and an array a
// block.
//
// to-json* refuses what the encoder's functions raise an error for (an
// unset! value, a series or object met again inside itself, nesting past
// the depth limit, a surrogate character in a text), which they then raise. Its text is theirs, and so is the
// unit the text widens to: it appends the same pieces (runs of a string's
// own units, ASCII punctuation, escapes, forms and molds, the names the
// encoder keeps for word keys) through the same widening rule.
//
// Collector safety: the values read wait in a RootedCells until their
// container closes, which copies them into a block of its own; the input
// is read through its node again after every allocation. The writer holds
// the value it writes, and each piece it makes, on the data stack.
// Design: docs/data-routines.md.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "datatypes/actions.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/float.h"
#include "datatypes/form.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/map.h"
#include "datatypes/object.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "library/data_routines.h"
#include "library/routines.h"
#include "runtime/errors.h"
#include "runtime/float_text.h"
#include "runtime/gc_root.h"
#include "runtime/hex.h"
#include "runtime/open_table.h"
#include "runtime/stack.h"

namespace kiv {

namespace {

// ---------------------------------------------------------------- unescaping

// The UTF-16 unit of the four hexadecimal digits at absolute [at] of the text
// [node] (whose total length is [total]), or -1 when fewer remain or one is
// not a digit.
int32_t hex_unit(Node node, int32_t at, int32_t total) {
  if (at > total - 4) return -1;
  int32_t unit = 0;
  for (int32_t k = 0; k < 4; k++) {
    int32_t d = hex_digit_value(string_char_at_node(node, uint32_t(at + k)));
    if (d < 0) return -1;
    unit = unit << 4 | d;
  }
  return unit;
}

// The character of the escape whose letter (after the backslash) is at
// absolute [r] of the text [node] of total length [total]: moves [r] past
// the escape, or gives false for a malformed one (a high surrogate must be
// followed by the escape of a low one, and a low one never comes alone).
bool read_escape(Node node, int32_t& r, int32_t total, uint32_t& c) {
  if (r >= total) return false;
  const uint32_t e = string_char_at_node(node, uint32_t(r++));
  switch (e) {
    case '"':
    case '\\':
    case '/': c = e; return true;
    case 'b': c = 8; return true;
    case 'f': c = 12; return true;
    case 'n': c = 10; return true;
    case 'r': c = 13; return true;
    case 't': c = 9; return true;
    case 'u': break;
    default: return false;
  }
  const int32_t high = hex_unit(node, r, total);
  if (high < 0) return false;
  r += 4;
  c = uint32_t(high);
  if (high >= 0xDC00 && high <= 0xDFFF) return false;  // a low surrogate without its high one
  if (high < 0xD800 || high > 0xDBFF) return true;
  if (r > total - 6 || string_char_at_node(node, uint32_t(r)) != '\\' ||
      string_char_at_node(node, uint32_t(r + 1)) != 'u')
    return false;
  const int32_t low = hex_unit(node, r + 2, total);
  if (low < 0xDC00 || low > 0xDFFF) return false;
  r += 6;
  c = 0x10000 + (uint32_t(high - 0xD800) << 10) + uint32_t(low - 0xDC00);
  return true;
}

// MAY ALLOCATE (widening). Undoes the escapes of the string [str] (a stable
// cell) from its position, in place: false, having changed nothing, when one
// is malformed. Reads from the position and writes the characters back at a
// write index that never passes the read index; a character that needs a
// wider unit widens the buffer, and reading goes on at the same index. The
// tail is cut at the write index.
bool unescape_in_place(const Cell* str) {
  const Node node = str->node();
  const int32_t total = string_total_length(str);
  const int32_t head = string_head_index(str);
  uint32_t c = 0;
  for (int32_t r = head; r < total;) {
    if (string_char_at_node(node, uint32_t(r++)) == '\\' && !read_escape(node, r, total, c)) return false;
  }
  int32_t r = head;
  int32_t w = head;
  while (r < total) {
    c = string_char_at_node(node, uint32_t(r++));
    if (c == '\\') read_escape(node, r, total, c);
    string_write_char(node, uint32_t(w++), c);
  }
  string_buffer_truncate(node, uint32_t(w));
  return true;
}

// ---------------------------------------------------------------- reading

// The decoder's bounds (library/json.kiv): containers open at once, and the
// characters of a number the float reader takes.
constexpr size_t kMaxDepth = 10000;
constexpr uint32_t kMaxNumberText = 312;
// Names whose word-or-string answer is kept, as the decoder keeps them.
constexpr size_t kNameCacheMax = 4096;
// at() past the end of the text.
constexpr uint32_t kEnd = 0xFFFFFFFFu;

bool digit_q(uint32_t c) { return c >= '0' && c <= '9'; }
bool blank_q(uint32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The characters that cannot stand in a word, as the decoder's charset
// not-word-char lists them.
bool not_word_char_q(uint32_t c) {
  switch (c) {
    case '/':
    case '\\':
    case '^':
    case ',':
    case '[':
    case ']':
    case '(':
    case ')':
    case '{':
    case '}':
    case '"':
    case '#':
    case '%':
    case '$':
    case '@':
    case ':':
    case ';':
    case '\n':
    case 0xA0:
    case ' ':
    case '\t':
    case '\r':
    case '<':
    case '>': return true;
    default: return false;
  }
}

// Whether the text [str] (from its position) passes the decoder's test for
// a word key: a character of word-1st, then characters of word-char.
bool word_like_q(const Cell* str) {
  const int32_t total = string_total_length(str);
  const int32_t head = string_head_index(str);
  if (head >= total) return false;
  const uint32_t first = string_char_at(str, uint32_t(head));
  if (not_word_char_q(first) || digit_q(first) || first == '\'') return false;
  for (int32_t i = head + 1; i < total; i++)
    if (not_word_char_q(string_char_at(str, uint32_t(i)))) return false;
  return true;
}

// The keys of the names read so far, by the bytes of their units as stored:
// the word a name makes, or none for a name that stays a string. An
// OpenTable of them, the texts in one arena; it keeps kNameCacheMax names at
// most.
class NameCache {
 public:
  // The key kept for [text], or null.
  const Cell* find(std::string_view text) const {
    const uint64_t h = hash(text);
    const Entry* found = entries_.find(h, [&](const Entry& e) { return holds(e, h, text); });
    return found ? &found->key : nullptr;
  }
  bool full() const { return entries_.size() >= kNameCacheMax; }
  // Keeps [key] for [text], which find did not find; nothing once full.
  void add(std::string_view text, Cell key) {
    if (full()) return;
    const uint64_t h = hash(text);
    const Entry fresh{h, uint32_t(arena_.size()), uint32_t(text.size()), key};
    const auto same = [&](const Entry& e) { return holds(e, h, text); };
    if (entries_.find_or_add(h, same, fresh).second) arena_.append(text);
  }

 private:
  static constexpr uint32_t kFree = 0xFFFFFFFFu;
  struct Entry {
    uint64_t text_hash = 0;
    uint32_t offset = 0;
    uint32_t length = kFree;
    Cell key{};
    bool used() const { return length != kFree; }
    size_t hash() const { return size_t(text_hash); }
  };
  static uint64_t hash(std::string_view text) {
    uint64_t h = 0xCBF29CE484222325ull ^ text.size();
    for (unsigned char c : text) h = (h ^ c) * 0x100000001B3ull;
    return h ^ (h >> 29);
  }
  // Whether an entry holds [text] (whose hash is [h]).
  bool holds(const Entry& e, uint64_t h, std::string_view text) const {
    return e.text_hash == h && e.length == text.size() &&
           std::memcmp(arena_.data() + e.offset, text.data(), e.length) == 0;
  }
  OpenTable<Entry> entries_;
  std::string arena_;
};

// One container being read: where its values start among those waiting,
// and whether it is an object.
struct Frame {
  size_t start;
  bool object;
};

// Reads a JSON document from the text [input] (a stable string cell, read
// from its position), stored in units of type T.
template <class T>
class Reader {
 public:
  Reader(const Cell* input, Cell* scratch)
      : input_(input),
        scratch_(scratch),
        node_(input->node()),
        pos_(uint32_t(string_head_index(input))),
        end_(uint32_t(string_total_length(input))) {}

  // MAY ALLOCATE. The document's value into the stable [out], or false.
  bool read(Cell* out);

 private:
  // Short-lived: the text from its buffer's first unit.
  const T* text() const { return reinterpret_cast<const T*>(series_buffer(node_)->head_ptr()); }
  uint32_t at(uint32_t i) const { return i < end_ ? uint32_t(text()[i]) : kEnd; }
  void skip_blanks() {
    const T* p = text();
    while (pos_ < end_ && blank_q(p[pos_])) pos_++;
  }
  bool literal(const char* word, Cell value);
  bool scan_string(uint32_t* start, uint32_t* end, bool* escaped);
  bool string_value();
  bool name();
  bool number();
  bool close();

  const Cell* input_;
  Cell* scratch_;
  Node node_;
  uint32_t pos_;
  uint32_t end_;
  RootedCells values_;
  std::vector<Frame> frames_;
  NameCache names_;
};

template <class T>
bool Reader<T>::read(Cell* out) {
  skip_blanks();
  for (;;) {
    const uint32_t c = at(pos_);
    if (c == '[' || c == '{') {
      if (frames_.size() >= kMaxDepth) return false;
      frames_.push_back({values_.size(), c == '{'});
      pos_++;
      skip_blanks();
      if (at(pos_) != (c == '[' ? ']' : '}')) {
        if (c == '{' && !name()) return false;
        continue;
      }
      pos_++;
      if (!close()) return false;
    } else if (c == '"') {
      if (!string_value()) return false;
    } else if (c == '-' || digit_q(c)) {
      if (!number()) return false;
    } else if (c == 't') {
      if (!literal("true", kTrueCell)) return false;
    } else if (c == 'f') {
      if (!literal("false", kFalseCell)) return false;
    } else if (c == 'n') {
      if (!literal("null", kNoneCell)) return false;
    } else {
      return false;
    }
    // After a value: the containers it closes, then a comma, or the end.
    for (;;) {
      skip_blanks();
      if (frames_.empty()) {
        if (pos_ != end_) return false;
        *out = values_[0];
        return true;
      }
      const bool object = frames_.back().object;
      const uint32_t d = at(pos_);
      if (d == ',') {
        pos_++;
        skip_blanks();
        if (object && !name()) return false;
        break;
      }
      if (d != (object ? '}' : ']')) return false;
      pos_++;
      if (!close()) return false;
    }
  }
}

template <class T>
bool Reader<T>::literal(const char* word, Cell value) {
  const size_t n = std::strlen(word);
  if (end_ - pos_ < n) return false;
  const T* p = text() + pos_;
  for (size_t k = 0; k < n; k++)
    if (p[k] != T(word[k])) return false;
  pos_ += uint32_t(n);
  values_.push(value);
  return true;
}

// The string at the position (its opening quote): [*start, *end) is the text
// between the quotes, *[escaped] whether it holds a backslash. False when it
// does not close, or holds a control character or an escape the grammar
// refuses.
template <class T>
bool Reader<T>::scan_string(uint32_t* start, uint32_t* end, bool* escaped) {
  const T* p = text();
  uint32_t i = pos_ + 1;
  *start = i;
  *escaped = false;
  for (;;) {
    if (i >= end_) return false;
    const uint32_t c = p[i];
    if (c == '"') break;
    if (c < 0x20) return false;
    if (c != '\\') {
      i++;
      continue;
    }
    *escaped = true;
    if (i + 1 >= end_) return false;
    const uint32_t e = p[i + 1];
    if (e == 'u') {
      if (end_ - i < 6) return false;
      for (uint32_t k = 2; k < 6; k++)
        if (hex_digit_value(p[i + k]) < 0) return false;
      i += 6;
    } else if (e == '"' || e == 't' || e == '\\' || e == '/' || e == 'n' || e == 'r' || e == 'b' ||
               e == 'f') {
      i += 2;
    } else {
      return false;
    }
  }
  *end = i;
  pos_ = i + 1;
  return true;
}

// MAY ALLOCATE. A string value: a copy of the text, its escapes undone.
template <class T>
bool Reader<T>::string_value() {
  uint32_t start, end;
  bool escaped;
  if (!scan_string(&start, &end, &escaped)) return false;
  series_copy_units(input_, int32_t(start), int32_t(end - start), scratch_);
  if (escaped && !unescape_in_place(scratch_)) return false;
  values_.push(*scratch_);
  return true;
}

// MAY ALLOCATE. A name, its colon and the blanks after it: the key is the
// word to word! makes of a name that reads as one, else the string.
template <class T>
bool Reader<T>::name() {
  if (at(pos_) != '"') return false;
  uint32_t start, end;
  bool escaped;
  if (!scan_string(&start, &end, &escaped)) return false;
  // The name's units as stored, valid until the next allocation.
  const std::string_view raw(reinterpret_cast<const char*>(text() + start), (end - start) * sizeof(T));
  const Cell* known = escaped ? nullptr : names_.find(raw);
  if (known && known->is(kTypeWord)) {
    values_.push(*known);
  } else {
    const bool keep = !escaped && !known && !names_.full();
    const std::string kept = keep ? std::string(raw) : std::string();
    series_copy_units(input_, int32_t(start), int32_t(end - start), scratch_);
    if (escaped && !unescape_in_place(scratch_)) return false;
    Cell key = *scratch_;
    // to word! raises for a text its scan refuses, and the name stays a string.
    WordScan scan;
    if (!known && word_like_q(scratch_) && scan_word_text(string_to_utf8(scratch_), &scan)) {
      StackSave save;
      Cell* type = stack_push_value(datatype_cell(kTypeWord));
      key = *action_to(type, stack_push_value(*scratch_));
    }
    if (keep) names_.add(kept, key.is(kTypeWord) ? key : kNoneCell);
    values_.push(key);
  }
  skip_blanks();
  if (at(pos_) != ':') return false;
  pos_++;
  skip_blanks();
  return true;
}

// A number: an integer! when it has neither fraction nor exponent and fits
// in 32 bits, else a float!, read by to integer!'s and to float!'s readers.
template <class T>
bool Reader<T>::number() {
  const T* p = text();
  const uint32_t start = pos_;
  uint32_t i = pos_;
  if (p[i] == '-') i++;
  if (i < end_ && p[i] == '0') {
    i++;
  } else if (i < end_ && digit_q(p[i])) {
    while (i < end_ && digit_q(p[i])) i++;
  } else {
    return false;
  }
  bool real = false;
  if (i + 1 < end_ && p[i] == '.' && digit_q(p[i + 1])) {
    real = true;
    i++;
    while (i < end_ && digit_q(p[i])) i++;
  }
  if (i < end_ && (p[i] == 'e' || p[i] == 'E')) {
    uint32_t j = i + 1;
    if (j < end_ && (p[j] == '+' || p[j] == '-')) j++;
    if (j >= end_ || !digit_q(p[j])) return false;
    while (j < end_ && digit_q(p[j])) j++;
    real = true;
    i = j;
  }
  const uint32_t length = i - start;
  if (length > kMaxNumberText) return false;
  char digits[kMaxNumberText];
  for (uint32_t k = 0; k < length; k++) digits[k] = char(p[start + k]);
  pos_ = i;
  if (!real) {
    // What to integer! reads: an optional minus and digits, within int32.
    const bool negative = digits[0] == '-';
    int64_t magnitude = 0;
    uint32_t k = negative ? 1 : 0;
    for (; k < length && magnitude <= 2147483648LL; k++) magnitude = magnitude * 10 + (digits[k] - '0');
    if (k == length && magnitude <= (negative ? 2147483648LL : 2147483647LL)) {
      values_.push(integer_cell(int32_t(negative ? -magnitude : magnitude)));
      return true;
    }
  }
  size_t remaining = 0;
  const double d = decimal_to_float(digits, digits + length, 0, &remaining);
  if (remaining != 0) return false;
  values_.push(float_cell(d));
  return true;
}

// MAY ALLOCATE. Ends the innermost container: its values go into a block of
// their own, made a map! for an object.
template <class T>
bool Reader<T>::close() {
  const Frame f = frames_.back();
  frames_.pop_back();
  const size_t n = values_.size() - f.start;
  const Node node = series_alloc_cells(uint32_t(n ? n : 1));
  if (n) std::memcpy(reserve_tail(node, uint32_t(n * sizeof(Cell))), &values_[f.start], n * sizeof(Cell));
  values_.truncate(f.start);
  if (!f.object) {
    values_.push(series_cell(kTypeBlock, node));
    return true;
  }
  values_.push(*map_make_over(scratch_, node));
  return true;
}

// ---------------------------------------------------------------- writing

// The names the encoder keeps written, by their words: no more than this.
constexpr int32_t kNamesKept = 4096;

// What emit-string writes as it stands: with /ascii the code points 32, 33,
// 35 to 91 and 93 to 127, else every one but 0 to 31, 34, 92 and the
// surrogates.
bool normal_char_q(uint32_t c, bool ascii) {
  if (c < 32 || c == '"' || c == '\\' || surrogate_q(c)) return false;
  return !ascii || c <= 127;
}

// The short escape of [c] in the encoder's table, or null.
const char* short_escape(uint32_t c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case 8: return "\\b";
    case 12: return "\\f";
    case 10: return "\\n";
    case 13: return "\\r";
    case 9: return "\\t";
    default: return nullptr;
  }
}

// Writes the JSON text of a value into the string [out] piece by piece as the
// encoder's functions append them, so that the text, and the unit the string
// widens to, are theirs: text runs from a value's own buffer, ASCII
// punctuation, the names kept in the map [names]. Every member that writes
// MAY ALLOCATE; [out], [indent] and [names] are stable cells.
class Writer {
 public:
  Writer(Cell* out, const Cell* indent, bool ascii, const Cell* names)
      : out_(out), indent_(indent), ascii_(ascii), names_(names) {}

  // MAY ALLOCATE. kiv-to-json-value: false when the encoder's functions raise
  // an error instead (an unset! value, a series or object met again inside
  // itself, nesting past the limit, a surrogate character in a text).
  bool value(Cell v);

 private:
  void put_ascii(std::string_view text);
  void put_text(const Cell* text, uint32_t from, uint32_t n);
  void put_hex4(uint32_t n);
  bool emit_string(const Cell* text);
  void emit_float(Cell* number);
  void emit_indent(int32_t change);
  bool emit_word_key(Cell word);
  bool emit_map_key(Cell key);
  bool emit_block(const Cell* block);
  bool emit_map(const Cell* map);
  bool emit_object(const Cell* object);
  bool open_members(bool empty);
  void between_members(bool first);
  void close_members();
  bool enter(const Cell& v);

  Cell* out_;
  const Cell* indent_;
  bool ascii_;
  const Cell* names_;
  int32_t level_ = 0;
  // The series and objects being written, innermost last.
  std::vector<Cell> seen_;
  // The word keys met, by symbol: where their text is in texts_, and
  // whether it is the one the map keeps (else the formed word).
  struct Name {
    int32_t symbol = -1;
    uint32_t slot = 0;
    bool kept = false;
    bool used() const { return symbol >= 0; }
    size_t hash() const { return size_t(symbol) * 0x9E3779B1u; }
  };
  const Name* name_met(int32_t symbol) const;
  void add_name(int32_t symbol, bool kept);
  OpenTable<Name> names_met_;
  RootedCells texts_;
};

// MAY ALLOCATE. append of ASCII text: the string keeps its unit.
void Writer::put_ascii(std::string_view text) { string_append_c_string(out_, text); }

// MAY ALLOCATE. emit-float: infinity and NaN have no JSON form; a whole
// number outside integer!'s range, up to 2^53 in magnitude, goes without
// the ".0" its mold ends in (mold writes such a number's digits in full);
// any other float as mold writes it.
void Writer::emit_float(Cell* number) {
  const double d = float_get(number);
  if (std::isnan(d) || std::isinf(d)) {
    put_ascii("null");
  } else if ((d < -2147483648.0 || d > 2147483647.0) && std::fabs(d) <= 9007199254740992.0 &&
             d == std::trunc(d)) {
    char digits[24];
    const int n = std::snprintf(digits, sizeof digits, "%.0f", d);
    put_ascii(std::string_view(digits, size_t(n)));
  } else {
    mold_whole(number, out_);
  }
}

// MAY ALLOCATE.
void Writer::put_text(const Cell* text, uint32_t from, uint32_t n) {
  string_append_units(out_->node(), text, from, n);
}

// "\u" and four upper-case hexadecimal digits.
void Writer::put_hex4(uint32_t n) {
  const char text[6] = {
      '\\', 'u', hex_digit_char(n >> 12), hex_digit_char(n >> 8), hex_digit_char(n >> 4), hex_digit_char(n)};
  put_ascii(std::string_view(text, 6));
}

// MAY ALLOCATE. emit-string of the text [text] (a stable cell) from its
// position: runs of the characters written as they are, from its buffer;
// the others escaped. False at a surrogate, for which emit-string raises
// an error.
bool Writer::emit_string(const Cell* text) {
  put_ascii("\"");
  const uint32_t total = uint32_t(string_total_length(text));
  const uint32_t unit = string_unit(text);
  uint32_t i = uint32_t(string_head_index(text));
  while (i < total) {
    uint32_t run = i;
    {
      const uint8_t* p = series_buffer(text->node())->head_ptr();
      while (run < total && normal_char_q(unit_get(p + size_t(run) * unit, unit), ascii_)) run++;
    }
    put_text(text, i, run - i);
    if (run == total) break;
    const uint32_t c = string_char_at(text, run);
    if (surrogate_q(c)) return false;
    if (const char* e = short_escape(c)) {
      put_ascii(e);
    } else if (c > 0xFFFF) {
      put_hex4(0xD800 + ((c - 0x10000) >> 10));
      put_hex4(0xDC00 + ((c - 0x10000) & 1023));
    } else {
      put_hex4(c);
    }
    i = run + 1;
  }
  put_ascii("\"");
  return true;
}

// MAY ALLOCATE. The level moves by [change], then the indentation text is
// written once per level.
void Writer::emit_indent(int32_t change) {
  level_ += change;
  const uint32_t n = uint32_t(string_length(indent_));
  for (int32_t k = 0; k < level_; k++) put_text(indent_, uint32_t(string_head_index(indent_)), n);
}

const Writer::Name* Writer::name_met(int32_t symbol) const {
  return names_met_.find(Name{symbol}.hash(), [symbol](const Name& n) { return n.symbol == symbol; });
}

// The key [symbol], whose text is the last of texts_.
void Writer::add_name(int32_t symbol, bool kept) {
  const Name name{symbol, uint32_t(texts_.size() - 1), kept};
  names_met_.find_or_add(
      name.hash(), [symbol](const Name& n) { return n.symbol == symbol; }, name);
}

// MAY ALLOCATE. emit-key of a word key: the name the map keeps for it, else
// the formed word, of which the map keeps a copy while it has room.
bool Writer::emit_word_key(Cell word) {
  word.set_header(kTypeWord);
  const int32_t symbol = word_symbol(&word);
  if (const Name* met = name_met(symbol)) {
    StackSave save;
    Cell* text = stack_push_value(texts_[met->slot]);
    if (met->kept)
      put_text(text, uint32_t(string_head_index(text)), uint32_t(string_length(text)));
    else
      emit_string(text);
    return true;
  }
  StackSave save;
  Cell* key = stack_push_value(word);
  Cell kept = *ActionCall(kActionSelect).arg(*names_).arg(*key).ref("case").run();
  if (kept.is(kTypeString)) {
    texts_.push(kept);
    add_name(symbol, true);
    Cell* text = stack_push_value(kept);
    put_text(text, uint32_t(string_head_index(text)), uint32_t(string_length(text)));
    return true;
  }
  const uint32_t start = uint32_t(string_total_length(out_));
  Cell* formed = form_to_new_string(key, 0);
  if (!emit_string(formed)) return false;
  if (map_pair_count(names_) < kNamesKept) {
    Cell* copy = stack_push();
    series_copy_units(out_, int32_t(start), string_total_length(out_) - int32_t(start), copy);
    ActionCall(kActionPut).arg(*names_).arg(*key).arg(*copy).ref("case").run();
    texts_.push(*copy);
    add_name(symbol, true);
  } else {
    texts_.push(*formed);
    add_name(symbol, false);
  }
  return true;
}

// MAY ALLOCATE. emit-key of a key of a map, as words-of gives it: a word, a
// string (a packed one made a string as words-of makes it), or any other
// value molded.
bool Writer::emit_map_key(Cell key) {
  if (key.is(kTypeSetWord)) return emit_word_key(key);
  StackSave save;
  Cell* k = stack_push_value(key);
  if (map_packed_key_q(&key)) {
    map_key_copy(key, k);
    return emit_string(k);
  }
  if (key.is(kTypeString)) return emit_string(k);
  Cell* molded = string_make_at(stack_push(), 16);
  mold_whole(k, molded);
  return emit_string(molded);
}

// The opening of an object's text; false (with "{}" written) when it has no
// members.
bool Writer::open_members(bool empty) {
  if (empty) {
    put_ascii("{}");
    return false;
  }
  put_ascii("{");
  if (indent_) {
    put_ascii("\n");
    emit_indent(1);
  }
  return true;
}

void Writer::between_members(bool first) {
  if (first) return;
  put_ascii(",");
  if (indent_) {
    put_ascii("\n");
    emit_indent(0);
  }
}

void Writer::close_members() {
  if (indent_) {
    put_ascii("\n");
    emit_indent(-1);
  }
  put_ascii("}");
}

bool Writer::emit_map(const Cell* map) {
  if (!open_members(map_pair_count(map) == 0)) return true;
  Cell key, v;
  bool first = true;
  for (int32_t i = map_next_pair(map, 0, &key, &v); i >= 0; i = map_next_pair(map, i + 2, &key, &v)) {
    between_members(first);
    first = false;
    if (!emit_map_key(key)) return false;
    put_ascii(indent_ ? ": " : ":");
    if (!value(v)) return false;
  }
  close_members();
  return true;
}

bool Writer::emit_object(const Cell* object) {
  const Node ctx = object_context(object);
  const uint32_t n = context_word_count(ctx);
  if (!open_members(n == 0)) return true;
  for (uint32_t i = 0; i < n; i++) {
    between_members(i == 0);
    if (!emit_word_key(context_node_word_at(ctx, int32_t(i)))) return false;
    put_ascii(indent_ ? ": " : ":");
    if (!value(*word_get_in(ctx, int32_t(i)))) return false;
  }
  close_members();
  return true;
}

bool Writer::emit_block(const Cell* block) {
  const int32_t total = block_total_length(block);
  const int32_t head = std::clamp(block->head(), 0, total);
  if (head == total) {
    put_ascii("[]");
    return true;
  }
  put_ascii("[");
  if (indent_) {
    put_ascii("\n");
    emit_indent(1);
  }
  for (int32_t i = head; i < total; i++) {
    if (i > head) {
      if (indent_) {
        put_ascii(",\n");
        emit_indent(0);
      } else {
        put_ascii(",");
      }
    }
    if (!value(*block_cell_at(block, i))) return false;
  }
  if (indent_) {
    put_ascii("\n");
    emit_indent(-1);
  }
  put_ascii("]");
  return true;
}

// enter: false for a value already being written, or one level too deep.
bool Writer::enter(const Cell& v) {
  for (const Cell& s : seen_)
    if (s.type() == v.type() && s.data1 == v.data1 && s.data2 == v.data2 && s.data3 == v.data3) return false;
  if (seen_.size() >= kMaxDepth) return false;
  seen_.push_back(v);
  return true;
}

bool Writer::value(Cell v) {
  StackSave save;
  Cell* cell = stack_push_value(v);
  const TypeId t = v.type();
  switch (t) {
    case kTypeUnset: return false;
    case kTypeString: return emit_string(cell);
    case kTypeInteger: form_whole(cell, out_); return true;
    case kTypeFloat: emit_float(cell); return true;
    case kTypeNone: put_ascii("null"); return true;
    case kTypeLogic: put_ascii(logic_get(cell) ? "true" : "false"); return true;
    case kTypePercent: {
      Cell* type = stack_push_value(datatype_cell(kTypeFloat));
      emit_float(action_to(type, cell));
      return true;
    }
    case kTypeBlock:
    case kTypeMap:
    case kTypeObject: {
      if (!enter(v)) return false;
      const bool done = t == kTypeBlock ? emit_block(cell)
                        : t == kTypeMap ? emit_map(cell)
                                        : emit_object(cell);
      seen_.pop_back();
      return done;
    }
    default: break;
  }
  if (is_any_block(t)) {
    Cell* type = stack_push_value(datatype_cell(kTypeBlock));
    Cell* block = action_to(type, cell);
    if (!enter(*block)) return false;
    const bool done = emit_block(block);
    seen_.pop_back();
    return done;
  }
  Cell* text = string_make_at(stack_push(), 16);
  if (is_any_string(t))
    form_whole(cell, text);
  else
    mold_whole(cell, text);
  return emit_string(text);
}

}  // namespace

// MAY ALLOCATE (widening). Every escape is checked before any is rewritten,
// so that a malformed one raises script invalid-data with the text as
// written.
KIV_ROUTINE(Unescape) {
  if (!unescape_in_place(a.str)) raise_error(kErrScriptInvalidData, a.str);
  return native_result(*a.str);
}

// MAY ALLOCATE. True, the document's value appended to the block out; false,
// out left as it was, for a text the decoder's grammar reads itself.
KIV_ROUTINE(LoadJsonStar) {
  if (!data_routines_q()) return native_result(kFalseCell);
  StackSave save;
  // The text's own cell without the new-line marker, which copies of it keep.
  Cell* input = stack_push_value(*a.input);
  input->clear_new_line();
  Cell* scratch = stack_push();
  Cell* value = stack_push();
  CollectorPause pause(kept_values_pause_q());
  bool ok = false;
  switch (string_unit(input)) {
    case 1: ok = Reader<uint8_t>(input, scratch).read(value); break;
    case 2: ok = Reader<uint16_t>(input, scratch).read(value); break;
    default: ok = Reader<uint32_t>(input, scratch).read(value); break;
  }
  if (ok) block_append_value(a.out, value);
  save.restore();
  return native_result(logic_cell(ok));
}

// MAY ALLOCATE. The JSON text of data as to-json writes it with the
// indentation text indent (none without /pretty) and ascii? for /ascii,
// names the map of the names it keeps; none for a value it refuses.
KIV_ROUTINE(ToJsonStar) {
  if (!data_routines_q()) return native_result(kNoneCell);
  StackSave save;
  Cell* out = string_make_at(stack_push(), 256);
  Writer writer(out, a.indent->is(kTypeString) ? a.indent : nullptr, logic_get(a.ascii_q) != 0, a.names);
  const bool ok = writer.value(*a.data);
  const Cell result = ok ? *out : kNoneCell;
  save.restore();
  return native_result(result);
}

}  // namespace kiv
