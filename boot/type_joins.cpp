// The start-up check of the joins column of types.def (runtime/type_joins.h):
// every generic switch named there answers which types it has a case for,
// and the answer must be the column's, type by type. A type added to the
// list but not to a switch its line names, or added to a switch its line
// does not name, ends start-up with a report naming both, before any
// value of the type can take the wrong branch.
#include "boot/type_joins.h"

#include <cstdio>
#include <cstring>

#include "datatypes/registry.h"
#include "library/routines.h"
#include "platform/process.h"
#include "runtime/type_joins.h"
#include "services/kivbin.h"

namespace kiv {

namespace {

struct Switch {
  TypeJoin join;
  const char* name;  // the switch and where its cases are
  bool (*has_case)(TypeId t);
};

constexpr Switch kSwitches[] = {
    {kJoinKivbin, "kJoinKivbin (the KIVBIN encoder's records, services/kivbin_encode.cpp)", kivbin_encodes_q},
    {kJoinPredicate, "kJoinPredicate (a TYPE_PREDICATE line, library/routines.def)",
     [](TypeId t) { return kTypesWithPredicates.has(t); }},
};

}  // namespace

const char* type_joins_mismatch(TypeId t, bool (*has_case)(TypeId), TypeJoin join, const char* name,
                                char* text, size_t size) {
  bool listed = typeset_joining(join).has(t);
  if (listed == has_case(t)) return nullptr;
  std::snprintf(text, size,
                listed
                    ? "*** Datatype Error: %s joins %s by its line in runtime/types.def, but the switch has "
                      "no case for it\n"
                    : "*** Datatype Error: %s has a case in %s, but its line in runtime/types.def does not "
                      "join it\n",
                type_name(t), name);
  return text;
}

void type_joins_check() {
  char text[320];
  for (int t = 1; t <= kMaxTypeId; t++)
    for (const Switch& s : kSwitches)
      if (type_joins_mismatch(TypeId(t), s.has_case, s.join, s.name, text, sizeof text)) {
        write_all(1, text, std::strlen(text));
        process_exit(1);
      }
}

}  // namespace kiv
