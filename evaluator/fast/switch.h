// The optimiser's switch. The general path of the interpreter (interpreter.cpp,
// parse.cpp, the loop natives) is the reference: it alone defines what code
// does. Everything under evaluator/fast/ computes the same results sooner,
// each shortcut behind guards that keep it true; with the switch off (the
// environment variable KIV_FAST=off, read at start-up) none of it runs, so a
// suspected fault of the optimiser shows as a difference between two runs.
#pragma once

namespace kiv {

// True unless the optimiser was switched off: a shortcut beside the general
// path may run. Read on hot paths, so a plain global.
extern bool g_fast_enabled;
inline bool fast_enabled_q() { return g_fast_enabled; }

// Switches the optimiser on or off; before any Kiv code runs (start-up, a
// test's fresh runtime).
void fast_set_enabled(bool on);

// Start-up: reads KIV_FAST ("on" or "off"; unset is on). Another value is
// reported on standard error and leaves the optimiser on.
void fast_switch_init();

}  // namespace kiv
