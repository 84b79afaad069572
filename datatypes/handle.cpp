// handle!: making handles, their text, compare and collector hooks.
#include "datatypes/handle.h"

#include "datatypes/registry.h"
#include "datatypes/string.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/murmur3.h"
#include "runtime/resources.h"
#include "runtime/stack.h"

namespace kiv {

namespace {

// Indexed by HandleKind; the null kind's entry is empty, so handle_mold writes no kind name for
// null handles.
constexpr const char* kKindNames[] = {"", "fd", "monitor", "window", "font", "rich-text"};

// Raw handles carry kHandleNoEntry in the generation word; any other generation marks a registry
// handle.
bool registry_handle_q(const Cell* handle) { return handle_generation(handle) != kHandleNoEntry; }

// A live registry handle keeps its resource; a stale one names nothing.
void handle_mark(const Cell* value) {
  if (registry_handle_q(value) && handle_live_q(value)) gc_mark_resource(handle_value(value));
}

// Kind and generation are left out of the hash, so handles that handle_compare finds equal always
// hash alike.
uint32_t handle_hash(const Cell* value) { return hash_int32(handle_value(value)); }

constexpr TypeHooks kHandleHooks{.mark = handle_mark, .hash = handle_hash};

}  // namespace

bool handle_live_q(const Cell* handle) {
  // A raw handle is always live; a registry handle is live only while its entry still has the
  // generation it recorded.
  return !registry_handle_q(handle) || resource_live_q(handle_value(handle), handle_generation(handle));
}

const char* handle_kind_name(uint32_t kind) {
  // Kinds past the table, such as 9, get "" like null.
  return kind < sizeof kKindNames / sizeof kKindNames[0] ? kKindNames[kind] : "";
}

int32_t handle_form(Cell* value, const FormArgs& args) {
  int32_t limit =
      args.limit -
      string_append_c_string(args.buffer, string_int_to_hex(int32_t(handle_value(value)), false).view());
  return limit - string_append_c_string(args.buffer, "h");
}

int32_t handle_mold(Cell* value, const MoldArgs& args) {
  // Without /all only the type name is written.
  if (!args.all) return args.limit - string_append_c_string(args.buffer, "handle!");
  int32_t limit = args.limit - string_append_c_string(args.buffer, "#[handle! ");
  FormArgs form;
  form.buffer = args.buffer;
  form.limit = limit;
  // The form continues from the budget left after the prefix.
  limit = handle_form(value, form);
  const char* name = handle_kind_name(handle_kind(value));
  if (*name) {
    limit -= string_append_c_string(args.buffer, " ");
    limit -= string_append_c_string(args.buffer, name);
  }
  return limit - string_append_c_string(args.buffer, "]");
}

int handle_compare(Cell* value, const CompareArgs& args) {
  const Cell* other = args.value2;
  if (!other->is(kTypeHandle)) return 1;
  // Read as signed, so a value of 0xFFFFFFFF counts as -1 and orders before 0.
  int32_t a = int32_t(handle_value(value)), b = int32_t(handle_value(other));
  if (a != b) return a < b ? -1 : 1;
  uint32_t ga = handle_generation(value), gb = handle_generation(other);
  // A raw handle's generation is 0xFFFFFFFF, the largest, so it orders after a registry handle
  // with the same value.
  return ga == gb ? 0 : ga < gb ? -1 : 1;
}

// Nothing is inherited from integer!, the parent.
void handle_datatype_init() {
  ActionSlots row;
  row.form = handle_form;
  row.mold = handle_mold;
  row.compare = handle_compare;
  register_datatype({kTypeHandle, kTypeInteger, "handle!", kActionCount, row, &kHandleHooks});
}

}  // namespace kiv
