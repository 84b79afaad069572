// unset!: the absence of a value. make and to give unset; form is empty.
#include "datatypes/logic.h"
#include "datatypes/registry.h"
#include "datatypes/string.h"
#include "runtime/memory.h"
#include "runtime/stack.h"

namespace kiv {

// Pushes a copy of kUnsetCell onto the data stack and returns what stack_push_value gives back.
Cell* push_unset() { return stack_push_value(kUnsetCell); }

namespace {

// make and to ignore both the prototype and the spec; the result is a newly pushed unset, not the
// proto cell.
Cell* unset_make(Cell*, const MakeArgs& args) { return push_unset(); }

// form writes nothing, so the limit comes back unchanged.
int32_t unset_form(Cell*, const FormArgs& args) {
  int32_t limit = args.limit;
  return limit;
}

int32_t unset_mold(Cell*, const MoldArgs& args) {
  // The characters written are subtracted from the limit: "#(unset)" under /all, otherwise
  // "unset".
  return args.limit - string_append_c_string(args.buffer, args.all ? "#(unset)" : "unset");
}

int unset_compare(Cell*, const CompareArgs& args) {
  if (!args.value2->is(kTypeUnset)) return kNotComparable;
  // Any two unsets are equal under the equality and sort ops; any other op is not comparable.
  if (!equality_or_sort_op_q(args.op)) return kNotComparable;
  return 0;
}

}  // namespace

namespace {

// Every unset hashes alike, matching compare's answer that all unsets are equal.
constexpr TypeHooks kUnsetHooks{.hash = [](const Cell*) { return uint32_t(-2); }};

}  // namespace

void unset_datatype_init() {
  register_datatype({kTypeUnset,
                     kTypeNil,
                     "unset!",
                     kActionCount,
                     {.make = unset_make,
                      .to = unset_make,
                      .form = unset_form,
                      .mold = unset_mold,
                      .compare = unset_compare},
                     &kUnsetHooks});
}

}  // namespace kiv
