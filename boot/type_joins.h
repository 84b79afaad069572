// The start-up check that the generic switches over type ids and the joins
// column of types.def agree (runtime/type_joins.h).
#pragma once

#include <cstddef>

#include "runtime/cell.h"
#include "runtime/type_joins.h"

namespace kiv {

// Start-up step, after the datatypes registered: for every type and every
// switch, the column and the switch's own answer must agree; the first
// disagreement writes its report (type_joins_mismatch) and ends the process
// with 1.
void type_joins_check();

// The report when the switch [name], whose answer is [has_case] and whose
// column bit is [join], disagrees with the column about type [t], written
// into [text] (of [size] bytes) and returned; null when they agree.
const char* type_joins_mismatch(TypeId t, bool (*has_case)(TypeId), TypeJoin join, const char* name,
                                char* text, size_t size);

}  // namespace kiv
