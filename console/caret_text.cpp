// _caret-text: a name as a listing shows it. A name is data, never terminal
// control: each control character, and each stand-in of a byte that is not
// UTF-8, shows in the form mold writes it in (string_control_caret_form), so
// that no name sets the terminal's title, colours what follows or breaks a
// row. With a width, the text is fitted to that many cells of the terminal
// (char_width: a wide character takes two, a combining mark none): as wide as
// the width or wider, it is cut to the width less 4 cells, a caret form kept
// whole or dropped, and ends in "..."; then blanks fill it up to the width.
//
// console/commands.kiv (list-dir) and view/tui_helpers.kiv (the requesters'
// lists and fields) keep the routine in their own contexts; commands.kiv,
// which runs last at start-up, unsets its global word.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "console/char_width.h"
#include "datatypes/integer.h"
#include "datatypes/string.h"
#include "library/routines.h"
#include "runtime/gc_root.h"

namespace kiv {

namespace {

// A character as the terminal is to show it: itself, or its caret form,
// which a cut keeps whole or drops.
struct Shown {
  char form[kCaretFormMax];
  uint32_t code;  // when [length] is 0
  size_t length;  // of the caret form
  int32_t cells;
};

// The characters of [text] from its head as a terminal is to show them.
std::vector<Shown> shown_characters(const Cell* text) {
  std::vector<Shown> shown;
  const int32_t total = string_total_length(text);
  for (int32_t i = string_head_index(text); i < total; i++) {
    Shown s{};
    s.code = string_char_at(text, uint32_t(i));
    s.length = string_control_caret_form(s.code, s.form);
    s.cells = s.length ? int32_t(s.length) : char_width(s.code);
    shown.push_back(s);
  }
  return shown;
}

// [shown] cut to fit [width] cells, as the routine's header says; returns
// the cells it takes.
int64_t fit(std::vector<Shown>& shown, int32_t width) {
  int64_t cells = 0;
  for (const Shown& s : shown) cells += s.cells;
  if (cells < width) return cells;
  const int64_t room = int64_t(width) - 4;
  size_t kept = 0;
  cells = 0;
  while (kept < shown.size() && cells + shown[kept].cells <= room) cells += shown[kept++].cells;
  shown.resize(kept);
  for (int k = 0; k < 3; k++) shown.push_back(Shown{{}, '.', 0, 1});
  return cells + 3;
}

}  // namespace

KIV_ROUTINE(CaretText) {
  std::vector<Shown> shown = shown_characters(a.text);
  int64_t blanks = 0;
  if (a.width->is(kTypeInteger))
    blanks = std::max<int64_t>(0, integer_get(a.width) - fit(shown, integer_get(a.width)));
  Root result;
  string_make_at(result.get(), uint32_t(shown.size()));
  for (const Shown& s : shown) {
    if (s.length == 0) append_char(result->node(), s.code);
    for (size_t k = 0; k < s.length; k++) append_char(result->node(), uint8_t(s.form[k]));
  }
  for (int64_t k = 0; k < blanks; k++) append_char(result->node(), ' ');
  return native_result(*result);
}

}  // namespace kiv
