// The optimiser's switch (see switch.h).
#include "evaluator/fast/switch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kiv {

// Starts on, so code that runs before fast_switch_init, or without calling it, finds the optimiser
// enabled.
bool g_fast_enabled = true;

void fast_set_enabled(bool on) { g_fast_enabled = on; }

void fast_switch_init() {
  const char* text = std::getenv("KIV_FAST");
  // The comparison is exact and case-sensitive, so "On" or "on " falls through to the report below
  // and still leaves the optimiser on.
  if (!text || std::strcmp(text, "on") == 0) {
    g_fast_enabled = true;
  } else if (std::strcmp(text, "off") == 0) {
    g_fast_enabled = false;
  } else {
    std::fprintf(stderr, "KIV_FAST: expected on or off, not %s\n", text);
    g_fast_enabled = true;
  }
}

}  // namespace kiv
