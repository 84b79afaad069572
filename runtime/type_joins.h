// The generic switches over type ids that stand outside the types' own
// units: each is a list of cases a new datatype may have to join, which no
// registration reaches. The joins column of types.def names, per type, the
// switches that have a case for it; each switch answers for itself which
// types it has a case for, and start-up (boot/type_joins.cpp) checks the two
// against each other, both ways, ending with a report that names the type
// and the switch when they differ. A type's handlers, hooks and typesets
// need no entry here: the registry and the families column hold them.
#pragma once

#include <cstdint>

#include "runtime/typesets.h"

namespace kiv {

enum TypeJoin : uint32_t {
  kJoinKivbin = 1u << 0,     // the KIVBIN encoder's records (kivbin_encodes_q, services/kivbin.h)
  kJoinPredicate = 1u << 1,  // a TYPE_PREDICATE line, `name?` (library/routines.def)
};

// The types whose joins column of types.def names [join].
constexpr Typeset typeset_joining(uint32_t join) {
  uint64_t bits = 0;
#define DEF(id, ident, lower, name, parent, families, joins) \
  if ((joins)&join) bits |= uint64_t(1) << id;
#include "runtime/types.def"
#undef DEF
  return Typeset(bits);
}

}  // namespace kiv
