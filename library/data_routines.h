// The routines that run the inner loops of the data library's functions
// (load-json, to-json, load-csv, to-csv, split): each does in one C++ pass
// what its Kiv function's own code does, value for value (types, string
// units, new-line markers), and answers false or none for whatever it
// leaves to that code (invalid input, errors, rare options), which then runs
// as it always did. The Kiv code is the reference: runtime-setting
// 'data-routines? false makes every one of these routines answer false or
// none, so the two can be compared (rejoin* and replace's first call of
// replace-found* too); so does KIV_FAST=off for the whole run, whatever the
// setting (it turns every speed path off: evaluator/optimiser.h).
// Design: docs/data-routines.md.
#pragma once

#include "evaluator/optimiser.h"
#include "runtime/collector.h"

namespace kiv {

// runtime-setting 'data-routines?: true (the default) while the data
// routines may do their work; false sends every call to the Kiv code.
extern bool g_data_routines;

// True while the data routines do their work: the setting is on and the
// optimiser is not switched off.
inline bool data_routines_q() { return g_data_routines && fast_enabled_q(); }

// Whether a routine that makes values nearly all kept pauses the collector
// while it makes them (CollectorPause pause(kept_values_pause_q())): a
// collection while they pile up would mark them all again and free next to
// nothing. Under the stress modes the collector runs as ever, so that they
// try the routine's rooting.
inline bool kept_values_pause_q() { return !gc_stress_move_q(); }

}  // namespace kiv
