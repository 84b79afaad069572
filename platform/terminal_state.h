// The terminal's state: what kiv has set on its terminal, kept in one record
// beside what it found there, and the one function that takes the terminal
// from the state it shows to the state its next holder needs
// (terminal_state_move), writing only the differences. This file is the only
// code that sets a termios mode or writes the sequences for bracketed paste,
// mouse reporting, the alternate screen, the cursor's visibility and the
// title stack; a view's frame (tui/) writes the cursor's visibility among its
// cells and tells the record so (terminal_state_drawn).
//
// Who holds the terminal, and the state each needs:
//   - kiv's own code: the mode found until a reader of kiv's (the line
//     editor, a view) first took the terminal, from then on the command
//     mode with bracketed paste (terminal_state_resting);
//   - the line editor: raw, bracketed paste;
//   - a hidden answer read by the terminal's own line editing (standard
//     output no terminal): its echo off but for the line end;
//   - a view: raw with Ctrl-C kept a signal, bracketed paste, and the mouse
//     reporting, the screen and the cursor it asks for;
//   - a child kiv waits for, and a read of the terminal's own lines: the
//     state found, whole (TerminalAsFound, platform/terminal_lend.h);
//   - a stop, and every end of kiv: the state found.
//
// The termios modes are set with TCSANOW, never TCSAFLUSH, so keys typed
// ahead wait for their reader. Raw mode: ICANON, ECHO, ISIG, IEXTEN and IXON
// off (Ctrl-C, Ctrl-Z and Ctrl-S arrive as bytes), one byte a read, output
// processing (OPOST) and the CR translation (ICRNL) as found: keys typed
// ahead of a child reach it as the mode found would have made them. The
// command mode: echo and line editing off, the signal keys kept, and what
// was written stays queued at a Ctrl-C (NOFLSH), so the row the halt ends
// is the row kiv wrote; a paste made while code runs shows nothing and
// reaches the next reader marked.
//
// One descriptor, open for writing on the terminal standard input reads,
// chosen once at start-up, takes every write and every mode: standard
// output or standard error when it is that terminal, else the terminal
// opened for writing. So nothing of this goes to a redirected standard
// output, nor through a descriptor that may be read-only. The title is
// written only while standard output is that terminal.
//
// Kiv sets or writes nothing from the background (`bg`, or a child that
// took the terminal's foreground): there the state its holder needs is
// owed, and set once kiv is in the foreground again (SIGCONT), with the
// reader woken to draw anew (platform/terminal_wake.h); a reader of kiv's
// waits for the foreground, stopped as a background writer is. SIGTSTP puts
// the state found back, the title included, before the process stops; a
// continue that comes before the stop cancels it. While a child has the
// terminal kiv writes nothing to it at a stop or a continue but its own
// title: the rest is the child's. The handlers of SIGTSTP, SIGCONT and SIGWINCH run on the
// interpreter's thread alone (platform/thread.h), and a move made there
// holds SIGTSTP and SIGCONT back, so no handler comes between its steps.
//
// What the terminal shows is known item by item, or not: an item is not
// known while a move writes it (so an end that comes meanwhile writes it
// whole) and once a child has had the terminal, which may have changed
// bracketed paste, mouse reporting and the cursor's visibility; the next
// move writes those whole. The alternate screen stays known: kiv leaves it
// only where it entered it, since leaving it elsewhere moves the cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kiv {

// A termios mode of kiv's terminal.
enum class TerminalMode : uint8_t {
  kFound,    // the mode found: the terminal's own line editing and echo
  kCommand,  // code runs: no echo, no line editing, the signal keys as found
  kEdit,     // the line editor: raw
  kView,     // a view: raw, Ctrl-C kept a signal (NOFLSH), Ctrl-Z and Ctrl-\ bytes
  kQuiet,    // a hidden answer: the mode found with echo off but for the line end
};

// What a holder needs of the terminal.
struct TerminalState {
  TerminalMode mode = TerminalMode::kFound;
  bool paste = false;          // bracketed paste (private mode 2004)
  bool mouse = false;          // mouse reporting (1000, 1003, 1015, 1006)
  bool alternate = false;      // the alternate screen, cleared on entry
  bool cursor_hidden = false;  // the cursor
};

// Start-up: names the terminal (standard input's, else standard output's)
// and the descriptor every write goes through. Nothing when neither is a
// terminal.
void terminal_state_init();

// Installs the SIGTSTP, SIGCONT and SIGWINCH handlers and makes the wake
// pipe; once, and only worth doing when standard input is a terminal. False
// when the pipe cannot be made (readers then work without wake-ups).
bool terminal_signals_install();

// The state the terminal's holder needs now: set, or owed from the background.
TerminalState terminal_state_now();
// The state kiv's own code rests in (above).
TerminalState terminal_state_resting();
// The state found: the mode found, and nothing of kiv's.
inline constexpr TerminalState kTerminalFound{};

// Hands the terminal to a holder that needs [next]: in the foreground it is
// set now, writing only what differs from what the terminal shows; from the
// background it is owed. A reader of kiv's (the editor's, a view's or a
// hidden answer's mode) takes the terminal in the foreground only: from the
// background kiv stops first (terminal_state_wait_for_foreground). The mode
// found is read first, when it was not read yet; moving to the editor's or
// a view's mode makes the command mode the one kiv's code rests in from
// then on. False when there is no terminal or it refuses the mode (nothing
// of the mode changed then).
bool terminal_state_move(const TerminalState& next);

// A view's frame is about to write the cursor's visibility among its cells,
// [cursor_hidden] at its end: the holder's state says so, and the record
// does not know what the terminal shows until then.
void terminal_state_drawn(bool cursor_hidden);

// The lend of the terminal (TerminalAsFound): while [lent], the terminal is
// a child's, and a stop or a continue writes nothing to it but the title.
// [over_alternate]: it was lent from the alternate screen kiv had entered,
// which an end meanwhile leaves whatever the child did. The lend's end
// leaves bracketed paste, mouse reporting and the cursor's visibility not
// known.
void terminal_state_lent(bool lent, bool over_alternate = false);
// Drops what waits to be read in the terminal, in its foreground.
void terminal_state_drop_input();
// A halt by Ctrl-C: in the command mode, which keeps at a Ctrl-C what was
// written (NOFLSH), what waits to be read is dropped here, as a terminal's
// own Ctrl-C drops it in the other modes.
void terminal_state_halted();
// The bytes that waited when the terminal last came to rest in the command
// mode: keys typed ahead of the code that runs.
int terminal_state_typed_ahead();
// How many bytes wait in the terminal [fd] to be read (0 when it cannot
// tell). Async-signal-safe.
int terminal_pending_bytes(int fd);
// How much a read of the terminal [fd], which polled with [revents], takes
// without waiting: what waits, at most [most]; 0 when nothing does. A
// hang-up or an error is read at once: [most].
size_t terminal_read_room(int fd, short revents, size_t most);

// Whether kiv is in its terminal's foreground. Async-signal-safe.
bool terminal_state_foreground_q();
// A reader of kiv's about to wait for the terminal or read it: from the
// background kiv stops first, as the system stops a background process that
// would change the terminal (SIGTTOU), and goes on once continued in the
// foreground. So a reader put in the background stops at once, as one that
// reads does, and `fg` continues it (a job `fg` finds running gets no
// SIGCONT). True when it stopped so: what was there to read before may be
// the shell's by then, and the reader looks again. False when it did not
// (no terminal, in the foreground already, no stop came).
bool terminal_state_wait_for_foreground();

// Sets the title of the terminal to [title] (UTF-8, no control character,
// cut past 4 KB), its own title first pushed on the terminal's title stack
// (once); a stop and the end pop it. From the background it is written once
// kiv is in the foreground.
void terminal_title_set(const std::string& title);

// Every end of kiv: when [ours] (the end found the terminal's foreground
// with kiv or with the tree it waited for), the state found, whatever is
// not known written whole, and the terminal's own title back. [on_main]
// runs once the main screen shows, before the mode found comes back: what
// it writes goes out in kiv's mode (a view's NOFLSH keeps a Ctrl-C from
// dropping it). From then on neither a stop nor a continue changes
// anything. The caller holds SIGTTOU back. Async-signal-safe, and so must
// [on_main] be.
void terminal_state_restore_for_exit(bool ours, void (*on_main)());

}  // namespace kiv
