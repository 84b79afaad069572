// The terminal's modes: raw while a line is edited (or a text-mode GUI
// runs), the command mode while code runs, the mode found put back on every
// way out; bracketed paste and the title; and what of them a lend of the
// terminal changes (the lend itself, and who holds the terminal:
// platform/terminal_lend.h).
//
// Modes are set with tcsetattr(TCSANOW), never TCSAFLUSH, so keys typed
// ahead wait for their reader. Raw mode: ICANON, ECHO, ISIG, IEXTEN and IXON
// off (Ctrl-C, Ctrl-Z and Ctrl-S arrive as bytes), one byte a read, output
// processing (OPOST) and the CR translation (ICRNL) as found: keys typed
// ahead of a child process reach it as the mode found would have made them,
// a line end as a line feed. The GUI's raw mode keeps Ctrl-C a signal.
//
// The command mode (command_mode_on) is where the terminal rests between
// kiv's own readers once one of them (a line edited, a view) has read it,
// while code runs with kiv in the terminal's foreground: echo and line
// editing off, the signal keys kept, and bracketed paste on. So a paste
// made while a command runs shows nothing and reaches the next reader
// marked as a paste (a view takes it as text, never as keys).
//
// Kiv sets a mode or writes a sequence of its own (bracketed paste, the
// title) only while it is in the terminal's foreground, and only to the
// terminal itself, through that terminal's descriptor, never to a standard
// output that is another file. From the background (`bg`, or a child that
// took the terminal's foreground) what it would set is owed instead, and
// set once it is in the foreground again (SIGCONT): whoever holds the
// terminal then gets its mode, a child kiv waits for the mode it has, kiv's
// own code the mode owed to it.
//
// The saved mode comes back at raw_mode_off when code does not run in the
// command mode, and from the process's before-exit hook
// (terminal_restore_for_exit, platform/terminal_lend.h), which every exit
// runs. SIGTSTP (kill -TSTP, or Ctrl-Z while a command runs) puts the mode
// found back before the process stops; a continue that comes before the
// stop cancels it. SIGCONT, once kiv is in the terminal's foreground again,
// sets the mode owed and wakes the reader so the line is drawn anew.
// SIGWINCH wakes it to read the size. The wake-ups go through a self-pipe
// (platform/terminal_wake.h).
//
// Bracketed paste (private mode 2004: the terminal marks pasted text) is on
// while a line is edited, a view is shown (terminal_gui.h) or code runs in
// the command mode. The before-exit hook turns it off, SIGTSTP too before the
// process stops, and SIGCONT on again.
#pragma once

#include <string>

namespace kiv {

// Installs the SIGTSTP, SIGCONT and SIGWINCH handlers and makes the
// self-pipe; once, and only worth doing when standard input is a terminal.
// False when the pipe cannot be made (the editor then works without wake-ups).
bool terminal_signals_install();

// Saves the mode of [fd] (unless the command mode holds it) and makes it
// raw. False when [fd] is no terminal or the mode cannot be set (nothing
// changed then). With [interrupt_key], ISIG stays on with only the interrupt
// character (Ctrl-C gives SIGINT, which reaches code that runs meanwhile:
// the text-mode GUI's actors); Ctrl-Z and Ctrl-\ stay bytes. Raw mode
// already on is left as it is.
bool raw_mode_on(int fd, bool interrupt_key = false);
// Saves the mode of [fd] and turns its echo off but for the line end
// (ECHONL): the terminal's line editing and signals stay. Undone as raw mode
// is: raw_mode_off, and every exit. False when [fd] is no terminal, its mode
// cannot be set, or raw mode is on.
bool echo_off(int fd);
// When raw mode (or echo_off) is on: the command mode comes back with
// bracketed paste, or the saved mode without it.
void raw_mode_off();

// A reader of kiv's took [fd], standard input, a terminal whose foreground
// kiv is in: from now on it rests in the command mode, bracketed paste on,
// when no raw mode holds it. Nothing when kiv runs in the background.
void command_mode_on(int fd);

// How many bytes wait in the terminal [fd] to be read (0 when it cannot
// tell). Async-signal-safe.
int terminal_pending_bytes(int fd);

// The modes' share of a lend of the terminal to a child kiv waits for, or
// to a read of the terminal's own lines (TerminalLent,
// platform/terminal_lend.h). What the signal handlers and the restore at
// exit read of it (the terminal lent, the mode found) stays here.
struct TerminalLend {
  int fd = -1;           // the terminal whose mode of kiv's comes back at the end, or -1
  bool paste = false;    // and bracketed paste with it
  bool here = false;     // kiv is in that terminal's foreground: the terminal is handed over
  int typed_ahead = -1;  // resting in the command mode: the keys typed ahead of the code; else -1
};
// Begins a lend: names the terminal that a mode of kiv's holds (or is owed
// to), and turns bracketed paste off on it when kiv is in its foreground.
// With no mode of kiv's, the mode found is taken for an end of kiv's
// meanwhile (when kiv never took it). From the background nothing is set
// nor written: the child has the terminal as the shell leaves it when kiv
// is in the foreground again.
TerminalLend terminal_lend_begin();
// Hands the terminal of [lend] over: named lent, then in the mode found.
// Nothing from the background.
void terminal_lend_hand_over(const TerminalLend& lend);
// Ends [lend]: kiv's mode back, with bracketed paste as it was, or owed to
// it from the background. True when kiv's mode is on again.
bool terminal_lend_end(const TerminalLend& lend);

// Bracketed paste on or off, written to the terminal [fd] while kiv is in
// its foreground; nothing when it already is so.
void bracketed_paste(int fd, bool on);

// Sets the title of the terminal on standard output to [title] (UTF-8, no
// control character, cut past 4 KB), its own title first pushed on the
// terminal's title stack (once, however often it is set);
// terminal_title_restore pops it. From the background it is set once kiv
// is in the terminal's foreground.
void terminal_title_set(const std::string& title);
// Gives the terminal its own title back, when terminal_title_set changed it.
// Async-signal-safe.
void terminal_title_restore();

// The modes' share of the before-exit hook (terminal_restore_for_exit):
// bracketed paste off and the saved mode back when a mode of kiv's is on or
// a child has the terminal, then the terminal's own title back. The caller
// holds SIGTTOU back. Async-signal-safe.
void terminal_mode_restore_for_exit();

}  // namespace kiv
