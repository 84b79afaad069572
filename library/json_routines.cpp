// The JSON codec's routines (library/json.kiv): unescape, which undoes the
// backslash escapes of a string in place, and load-json*, which reads a
// whole well-formed document in one pass into the values the decoder's
// grammar makes of it (library/data_routines.h).
//
// load-json* reads a subset of what the grammar accepts, never more: any
// text it does not read to the end (invalid JSON, a malformed escape, a
// number past 312 characters, nesting past the depth limit) is left to the
// grammar, which gives the error value or raises, as it always did. What it
// makes is what the grammar's actions make: a string is a copy of the text
// between its quotes (the input's unit) with its escapes undone in place by
// the same unescaper, a number is read by the same readers as to integer!
// and to float!, a name that reads as a word is the word to word! makes, an
// object is the map! made over its names and values, and an array a block.
//
// Collector safety: the values read wait in a RootedCells until their
// container closes, which copies them into a block of its own; the input
// is read through its node again after every allocation.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datatypes/actions.h"
#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/map.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "library/data_routines.h"
#include "library/routines.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/float_text.h"
#include "runtime/gc_root.h"
#include "runtime/stack.h"

namespace kiv {

namespace {

// ---------------------------------------------------------------- unescaping

// The value of the hexadecimal digit [c], or -1.
int32_t hex_value(uint32_t c) {
  if (c >= '0' && c <= '9') return int32_t(c - '0');
  if (c >= 'a' && c <= 'f') return int32_t(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return int32_t(c - 'A' + 10);
  return -1;
}

// The UTF-16 unit of the four hexadecimal digits at absolute [at] of the text
// [node] (whose total length is [total]), or -1 when fewer remain or one is
// not a digit.
int32_t hex_unit(Node node, int32_t at, int32_t total) {
  if (at > total - 4) return -1;
  int32_t unit = 0;
  for (int32_t k = 0; k < 4; k++) {
    int32_t d = hex_value(string_char_at_node(node, uint32_t(at + k)));
    if (d < 0) return -1;
    unit = unit << 4 | d;
  }
  return unit;
}

// The character of the escape whose letter (after the backslash) is at
// absolute [r] of the text [node] of total length [total]: moves [r] past
// the escape, or gives false for a malformed one (a high surrogate must be
// followed by the escape of a low one).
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
// the word a name makes, or none for a name that stays a string. Open
// addressing over a table twice the size of what it keeps, the texts in one
// arena; it keeps kNameCacheMax names at most.
class NameCache {
 public:
  // The key kept for [text], or null.
  const Cell* find(std::string_view text) const {
    if (entries_.empty()) return nullptr;
    const uint64_t h = hash(text);
    for (uint32_t i = uint32_t(h) & kMask;; i = (i + 1) & kMask) {
      const Entry& e = entries_[i];
      if (e.length == kFree) return nullptr;
      if (e.hash == h && e.length == text.size() &&
          std::memcmp(arena_.data() + e.offset, text.data(), e.length) == 0)
        return &e.key;
    }
  }
  bool full() const { return count_ >= kNameCacheMax; }
  // Keeps [key] for [text], which find did not find; nothing once full.
  void add(std::string_view text, Cell key) {
    if (full()) return;
    if (entries_.empty()) entries_.assign(kSlots, Entry{});
    const uint64_t h = hash(text);
    uint32_t i = uint32_t(h) & kMask;
    while (entries_[i].length != kFree) i = (i + 1) & kMask;
    entries_[i] = Entry{h, uint32_t(arena_.size()), uint32_t(text.size()), key};
    arena_.append(text);
    count_++;
  }

 private:
  static constexpr uint32_t kSlots = 2 * kNameCacheMax;
  static constexpr uint32_t kMask = kSlots - 1;
  static constexpr uint32_t kFree = 0xFFFFFFFFu;
  struct Entry {
    uint64_t hash = 0;
    uint32_t offset = 0;
    uint32_t length = kFree;
    Cell key{};
  };
  static uint64_t hash(std::string_view text) {
    uint64_t h = 0xCBF29CE484222325ull ^ text.size();
    for (unsigned char c : text) h = (h ^ c) * 0x100000001B3ull;
    return h ^ (h >> 29);
  }
  std::vector<Entry> entries_;
  std::string arena_;
  size_t count_ = 0;
};
static_assert((2 * kNameCacheMax & (2 * kNameCacheMax - 1)) == 0, "the name table's size is a power of two");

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
        if (hex_value(p[i + k]) < 0) return false;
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
  values_.push(*map_make_at(scratch_, node, int32_t(n)));
  return true;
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
  if (!g_data_routines) return native_result(kFalseCell);
  StackSave save;
  // The text's own cell without the new-line marker, which copies of it keep.
  Cell* input = stack_push_value(*a.input);
  input->clear_new_line();
  Cell* scratch = stack_push();
  Cell* value = stack_push();
  // Nearly every value read is kept: a collection while they pile up would
  // mark them all again and free next to nothing. Under the stress modes the
  // collector runs as ever, so that they try this code's rooting.
  std::optional<CollectorPause> pause;
  if (!gc_stress_move_q()) pause.emplace();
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

}  // namespace kiv
