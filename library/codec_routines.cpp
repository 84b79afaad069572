// The routines of the kivbin codec object (encode*, decode).
#include <cstdint>

#include "datatypes/actions.h"
#include "datatypes/binary.h"
#include "datatypes/block.h"
#include "datatypes/logic.h"
#include "library/routines.h"
#include "runtime/errors.h"
#include "runtime/stack.h"
#include "services/kivbin.h"

namespace kiv {

// MAY ALLOCATE. The compact form when compact? is true, else the plain one.
KIV_ROUTINE(KivbinEncode) { return native_result(*kivbin_encode(a.data, logic_get(a.compact_q) != 0)); }

// MAY ALLOCATE, MAY RUN KIV CODE (reading a URL). A binary! from its
// position, or the bytes of a file! or url!; ten bytes or fewer, or anything
// else, raise script invalid-data with the payload.
KIV_ROUTINE(KivbinDecode) {
  StackSave save;
  Cell* data = stack_push_value(*a.payload);
  if (data->is(kTypeFile) || data->is(kTypeUrl)) {
    data = ActionCall(kActionRead).arg(*a.payload).ref("binary").run();
    data = stack_push_value(*data);
  }
  if (!data->is(kTypeBinary)) raise_error(kErrScriptInvalidData, a.payload);
  const int32_t length = binary_length(data);
  if (length <= 10) raise_error(kErrScriptInvalidData, a.payload);
  Cell* out = block_push_only(1);
  // The bytes are copied before anything is decoded.
  kivbin_decode(binary_head_ptr(data), size_t(length), out, a.payload);
  const Cell result = block_total_length(out) == 1 ? *block_cell_at(out, 0) : *out;
  Cell value = result;
  value.clear_new_line();
  save.restore();
  return native_result(value);
}

}  // namespace kiv
