// split* (library/data_routines.h): split's loop (library/utils.kiv) in one
// pass. Each piece is what that loop's copy/part makes of the text (its type,
// unit and new-line marker), a delimiter is found as find finds it (a
// char! or string! with letter case folded as find folds it, a bitset! by
// its members), and a text that ends at a delimiter, or is empty, ends
// with a new empty string!, the loop's copy of "".
//
// Collector safety: the pieces go into the result, held on the stack, each
// one as it is made; the text is read through its node again after each.
// Design: docs/data-routines.md.
#include <cstdint>
#include <cstring>
#include <vector>

#include "datatypes/bitset.h"
#include "datatypes/block.h"
#include "datatypes/char.h"
#include "datatypes/logic.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "library/data_routines.h"
#include "library/routines.h"
#include "runtime/case_fold.h"
#include "runtime/stack.h"

namespace kiv {

namespace {

// A delimiter as find looks for it.
class Delimiter {
 public:
  explicit Delimiter(const Cell* dlm) {
    if (dlm->is(kTypeBitset)) {
      bitset_ = true;
      const uint8_t* bits = bitset_bits(dlm);
      bits_.assign(bits, bits + bitset_byte_count(dlm));
      complement_ = bitset_complement_q(dlm);
      for (uint32_t c = 0; c < 256; c++) low_[c] = member_q(c);
      return;
    }
    if (dlm->is(kTypeChar)) {
      units_.push_back(uint32_t(char_get(dlm)));
    } else {
      const int32_t total = string_total_length(dlm);
      for (int32_t i = string_head_index(dlm); i < total; i++)
        units_.push_back(string_char_at(dlm, uint32_t(i)));
    }
    for (uint32_t c : units_) folded_.push_back(case_map_upper(c));
  }

  // The units a match takes: split's skip after it.
  uint32_t length() const { return bitset_ ? 1 : uint32_t(units_.size()); }

  // The first match in the units [p] from [i] up to [end], or -1.
  template <class T>
  int64_t find(const T* p, uint32_t i, uint32_t end) const {
    if (bitset_) {
      for (; i < end; i++)
        if (p[i] < 256 ? low_[p[i]] : member_q(p[i])) return i;
      return -1;
    }
    const size_t n = units_.size();
    if (n == 0 || end - i < n) return -1;
    for (const uint32_t last = end - uint32_t(n); i <= last; i++) {
      size_t k = 0;
      while (k < n && same_q(p[i + k], k)) k++;
      if (k == n) return i;
    }
    return -1;
  }

 private:
  bool member_q(uint32_t c) const {
    return c / 8 < bits_.size() ? (bits_[c / 8] & (0x80u >> (c % 8))) != 0 : complement_;
  }
  bool same_q(uint32_t c, size_t k) const { return c == units_[k] || case_map_upper(c) == folded_[k]; }

  bool bitset_ = false;
  bool complement_ = false;
  std::vector<uint8_t> bits_;
  bool low_[256] = {};  // membership of the code points below 256
  std::vector<uint32_t> units_;
  std::vector<uint32_t> folded_;
};

// Calls [piece] with the absolute indexes where each piece of the text
// [series] starts and ends, in order; true when the loop's new empty string
// comes last. The text is read again after each call, which may allocate.
template <class T, class Piece>
bool cut(const Cell* series, const Delimiter& dlm, Piece piece) {
  const auto total = uint32_t(string_total_length(series));
  for (uint32_t at = uint32_t(string_head_index(series));;) {
    if (at >= total) return true;
    const int64_t found =
        dlm.find(reinterpret_cast<const T*>(series_buffer(series->node())->head_ptr()), at, total);
    const uint32_t end = found < 0 ? total : uint32_t(found);
    piece(at, end);
    if (found < 0) return false;
    at = end + dlm.length();
  }
}

// The pieces of [series], cut at [dlm]: counted first, then made into a
// block of that size, held on the stack, each as it is made.
template <class T>
Cell split_text(const Cell* series, const Delimiter& dlm) {
  size_t n = 0;
  if (cut<T>(series, dlm, [&n](uint32_t, uint32_t) { n++; })) n++;
  StackSave save;
  Cell* result = stack_push_value(series_cell(kTypeBlock, series_alloc_cells(uint32_t(n))));
  auto* cells = reinterpret_cast<Cell*>(reserve_tail(result->node(), uint32_t(n * sizeof(Cell))));
  for (size_t k = 0; k < n; k++) cells[k] = kNoneCell;
  Cell* piece = stack_push();
  size_t k = 0;
  const bool ends_empty = cut<T>(series, dlm, [&](uint32_t from, uint32_t to) {
    series_copy_units(series, int32_t(from), int32_t(to - from), piece);
    series_cells(result->node())[k++] = *piece;
  });
  if (ends_empty) {
    string_make_at(piece, 0);
    series_cells(result->node())[k] = *piece;
  }
  return *result;
}

}  // namespace

// MAY ALLOCATE. The pieces of series cut at the delimiters dlm, as split's
// loop makes them; none while the data routines are switched off.
KIV_ROUTINE(SplitStar) {
  if (!data_routines_q()) return native_result(kNoneCell);
  const Delimiter dlm(a.dlm);
  CollectorPause pause(kept_values_pause_q());
  Cell block;
  switch (string_unit(a.series)) {
    case 1: block = split_text<uint8_t>(a.series, dlm); break;
    case 2: block = split_text<uint16_t>(a.series, dlm); break;
    default: block = split_text<uint32_t>(a.series, dlm); break;
  }
  return native_result(block);
}

}  // namespace kiv
