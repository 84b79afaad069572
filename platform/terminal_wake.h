// The terminal's wake-ups: a self-pipe that the terminal's signal handlers
// (SIGWINCH, SIGCONT: terminal_state.h) and the end of a view's child
// (terminal_lend.h) write a byte to, so that a reader waiting on the
// terminal with poll wakes up to draw anew.
#pragma once

namespace kiv {

// What woke the reader through the self-pipe.
enum class TerminalWake : char { kNone = 0, kResized = 'W', kContinued = 'C' };

// Makes the self-pipe (non-blocking at both ends), once; false when it
// cannot be made (readers then work without wake-ups).
bool terminal_wake_open();
// Writes [why] to the pipe. Async-signal-safe; a full pipe already holds a
// wake-up.
void terminal_wake(TerminalWake why);
// The read end of the self-pipe (non-blocking), or -1.
int terminal_wake_fd();
// Takes the wake-ups that arrived; kContinued wins over kResized.
TerminalWake terminal_take_wake();

}  // namespace kiv
