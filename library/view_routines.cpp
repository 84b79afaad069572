// The routines of system/view/platform that need no widget and no cell
// widths: the terminal's size, and those that text mode answers without the
// back end (most of them do nothing there). view/view.kiv moves each from
// its global word into the platform object. Also the view layer's global
// helpers send-event-os and find-flag?.
//
// A face read here is any object: a field it lacks reads as none, so an
// object that is no face changes nothing.
#include <unistd.h>

#include <algorithm>

#include "datatypes/actions.h"
#include "datatypes/block.h"
#include "datatypes/handle.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "library/routines.h"
#include "platform/terminal_size.h"
#include "runtime/gc_root.h"
#include "runtime/stack.h"

namespace kiv {

namespace {

constexpr int kDefaultColumns = 80;
constexpr int kDefaultRows = 24;

// The change flag of a face's state block that marks its paragraph changed.
constexpr int32_t kChangePara = 0x40000;

// MAY ALLOCATE. The field [name] of [object], copied (none when absent).
Cell field(const Cell* object, const char* name) {
  Root word(load_word(name));
  return *object_field_by_word(object, word.get());
}

}  // namespace

// The size of the terminal standard output (else standard input) is on, read
// again at each call; 80x24 when neither is a terminal or it reports no size.
KIV_ROUTINE(GetScreenSize) {
  int columns = 0, rows = 0;
  bool known = terminal_size(STDOUT_FILENO, &columns, &rows) || terminal_size(STDIN_FILENO, &columns, &rows);
  if (!known || columns <= 0 || rows <= 0) {
    columns = kDefaultColumns;
    rows = kDefaultRows;
  }
  return native_result(pair_cell(columns, rows));
}

KIV_ROUTINE(MakeNullHandle) { return native_result(handle_cell(0, 0)); }

KIV_ROUTINE(FetchAllScreens) { return native_result(kNoneCell); }

KIV_ROUTINE(UpdateText) { return native_result(kNoneCell); }

// MAY RUN KIV CODE (the font's on-change*). The changes of flags 0 to 3 and
// 5 (name, size, style, angle, anti-alias?) make another font: the state of
// the one made goes, as a set-path would set it.
KIV_ROUTINE(UpdateFont) {
  const int32_t flags = integer_get(a.flags);
  if (flags >= 0 && flags <= 5 && flags != 4) {
    Cell state = load_word("state");
    if (object_field_index(a.font, &state) >= 0)
      ActionCall(kActionPut).arg(*a.font).arg(state).arg(kNoneCell).run();
  }
  return native_result(kNoneCell);
}

// MAY RUN KIV CODE (the owner's on-deep-change*). Of a face whose type is a
// word and whose state block holds its change flags second, the flags gain
// the paragraph's bit, poked as a set-path would.
KIV_ROUTINE(UpdatePara) {
  if (!field(a.face, "type").is(kTypeWord)) return native_result(kNoneCell);
  Root state(field(a.face, "state"));
  if (!state->is(kTypeBlock) || block_length_q(state.get()) < 2) return native_result(kNoneCell);
  const Cell flags = block_head_cell(state.get())[1];
  if (flags.is(kTypeInteger))
    ActionCall(kActionPoke)
        .arg(*state)
        .arg(integer_cell(2))
        .arg(integer_cell(integer_get(&flags) | kChangePara))
        .run();
  return native_result(kNoneCell);
}

// MAY RUN KIV CODE (the owner's on-deep-change*): as modify's owned none.
KIV_ROUTINE(DetachImage) {
  ActionCall(kActionModify).arg(*a.img).arg(load_word("owned")).arg(kNoneCell).run();
  return native_result(kNoneCell);
}

KIV_ROUTINE(DrawFace) { return native_result(kNoneCell); }

KIV_ROUTINE(RequestFont) { return native_result(*a.font); }

KIV_ROUTINE(UpdateScroller) { return native_result(kNoneCell); }

KIV_ROUTINE(SetDarkMode) { return native_result(kNoneCell); }

KIV_ROUTINE(SupportDarkModeQ) { return native_result(kFalseCell); }

KIV_ROUTINE(ToggleGpu) { return native_result(kNoneCell); }

KIV_ROUTINE(SendEventOs) { return native_result(integer_cell(0)); }

// A word facet is the flag, or a block holds it as a word or a lit-word:
// the same name, letter case ignored, as = compares words.
KIV_ROUTINE(FindFlagQ) {
  const int32_t flag = word_symbol(a.flag);
  const auto flag_q = [flag](const Cell* c) {
    return (c->is(kTypeWord) || c->is(kTypeLitWord)) && symbol_same_name_q(word_symbol(c), flag);
  };
  if (a.facet->is(kTypeWord)) return native_result(logic_cell(flag_q(a.facet)));
  if (!a.facet->is(kTypeBlock)) return native_result(kFalseCell);
  const int32_t total = block_total_length(a.facet);
  for (int32_t i = std::clamp(a.facet->head(), 0, total); i < total; i++)
    if (flag_q(block_cell_at(a.facet, i))) return native_result(kTrueCell);
  return native_result(kFalseCell);
}

}  // namespace kiv
