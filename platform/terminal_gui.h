// The text-mode GUI's side of the terminal while it shows a view: its input,
// read raw and every byte pending at once; its waits, with poll on standard
// input and the wake pipe (terminal_wake.h); the output held while a
// full-screen view shows; and what takes the cursor below the drawn area at
// an end. What the view asks of the terminal (the view's mode, mouse
// reporting, the alternate screen) is set through the record of the
// terminal's state (terminal_state.h), which puts it all back on leaving
// and on every other way out (platform/terminal_lend.h).
//
// GUI mode is entered only when standard input and standard output are both
// terminals; otherwise nothing here touches the terminal or standard input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/terminal_keys.h"

namespace kiv {

// Enters GUI mode: the view's mode (raw input with Ctrl-C kept as SIGINT,
// an interrupt even while an actor runs), bracketed paste on, the signal
// handlers of terminal_state.h. False (nothing changed) when standard input
// or output is no terminal.
bool terminal_gui_enter();
// Leaves GUI mode: mouse reporting off, main screen, cursor shown, the state
// kiv's code rests in (terminal_state_resting), then the output held while
// the alternate screen showed. Nothing when GUI mode is off.
void terminal_gui_leave();
// True while GUI mode is on.
bool terminal_gui_active();

// Mouse reporting on or off; nothing when GUI mode is off.
void terminal_gui_mouse(bool on);
// Switches to the alternate screen and clears it, or back, where the output
// held meanwhile is written.
void terminal_gui_alternate_screen(bool on);
bool terminal_gui_alternate_screen_q();

// Output while the alternate screen shows (a full-screen view): held, and
// written in order once the main screen is back, by leaving the alternate
// screen or by the before-exit hook (platform/held_text.h). The newest of
// it stays in memory; past kGuiHeldMax bytes the older part goes to a
// temporary file, created unlinked in $TMPDIR, else in /tmp, at the first
// need and closed once the text is written. What no file takes stays in
// memory, up to kGuiHeldMemoryMax bytes; past that the oldest lines there
// are dropped, and a note on standard error after the held text tells
// which and why.
inline constexpr size_t kGuiHeldMax = size_t(1) << 20;
inline constexpr size_t kGuiHeldMemoryMax = size_t(64) << 20;
void terminal_gui_hold(const char* bytes, size_t n);
// The last [lines] lines of the output held (an unfinished last line counts
// as one), as far as memory keeps them: at least the last kGuiHeldTail
// bytes, from a line's start.
inline constexpr size_t kGuiHeldTail = size_t(64) << 10;
std::string terminal_gui_held_tail(size_t lines);

// What a wait saw.
enum TerminalGuiWake : uint8_t {
  kGuiWakeNone = 0,
  kGuiWakeInput = 1,    // bytes are there to read
  kGuiWakeResized = 2,  // SIGWINCH came
  kGuiWakeEnded = 4,    // the input ended (0 bytes, EIO): never read again
};

// Waits up to [timeout_ms] (0: just looks) for input or a SIGWINCH, EINTR
// retried with the time left. GUI mode off: sleeps [timeout_ms].
uint8_t terminal_gui_wait(int timeout_ms);
// Reads every byte standard input has pending into [decoder], without
// blocking. The number of bytes read.
size_t terminal_gui_read(KeyDecoder& decoder);
// Reads and drops every byte pending.
void terminal_gui_discard();

// Sets the bytes the before-exit hook writes first while GUI mode is on (at
// most kGuiExitTextMax; null or longer: none): what moves the cursor below
// the drawn area, so the shell's prompt gets a row of its own.
inline constexpr size_t kGuiExitTextMax = 32;
void terminal_gui_set_exit_text(const char* text, size_t n);

// The before-exit hook's shares (terminal_restore_for_exit), async-signal-safe:
// the exit text, while GUI mode is on, before the state found comes back;
// the output held, once the main screen shows.
void terminal_gui_exit_text_out();
void terminal_gui_held_out();

}  // namespace kiv
