// The natives table: every native's entry point and the argument readers.
//
// Every native's entry is made from its line of natives.def, and the
// services install those of their SERVICE_NATIVE lines from start-up
// (natives.h); a slot left empty gets an entry that raises internal
// not-done, so every id 1..kNativeCount names a callable slot and `make
// native!` accepts it.
#include "evaluator/natives.h"

#include <cstdio>

#include "datatypes/logic.h"
#include "datatypes/registry.h"
#include "platform/process.h"
#include "runtime/errors.h"
#include "runtime/fatal.h"

namespace kiv {

// ---------------------------------------------------------------- readers and rows

const NativeInfo g_natives_info[kNativeCount + 1] = {
    {NativeId(0), "", "", nullptr},
#define NATIVE(id, Ident, word, params, spec) {kNative##Ident, word, spec, native_args::k##Ident##Params},
#include "evaluator/natives.def"
};

// ---------------------------------------------------------------- filling the table

namespace {

Status native_not_done(bool, const int32_t*) { raise_error(kErrInternalNotDone); }

// The entry of each native the evaluator implements; null for a service's.
constexpr NativeEntry kOwnEntries[kNativeCount + 1] = {
    nullptr,
#define NATIVE(id, Ident, word, params, spec) \
  &native_entry_of<native_args::Ident##Args, native_##Ident, kNative##Ident>,
#define SERVICE_NATIVE(id, Ident, word, params, spec) nullptr,
#include "evaluator/natives.def"
};

// The entries installed from above, by id, and whether natives_init has run.
NativeEntry g_installed[kNativeCount + 1] = {};
bool g_table_filled = false;

}  // namespace

void native_install(NativeId id, NativeEntry entry) {
  if (registry_sealed_q()) {
    std::fprintf(stderr, "*** Native install after start-up: %s\n", g_natives_info[id].word);
    process_exit(1);
  }
  fatal_assert(id >= 1 && id <= kNativeCount && entry);
  g_installed[id] = entry;
  if (g_table_filled) native_table_set(id, entry);
}

void natives_init() {
  natives_output_init();
  for (int32_t id = 1; id <= kNativeCount; id++) {
    NativeEntry entry = g_installed[id] ? g_installed[id] : kOwnEntries[id];
    native_table_set(id, entry ? entry : native_not_done);
  }
  g_table_filled = true;
}

}  // namespace kiv
