// The terminal's input mode: raw while a line is edited (or a text-mode GUI
// runs), the command mode while code runs, the saved mode put back on every
// way out.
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
// Who holds the terminal. What is typed or pasted while kiv's own code runs
// is kiv's: it goes to kiv's next reader, never to a child nor, once kiv
// ends, to the shell. A child kiv waits for, and a read of the terminal's
// own lines, gets the terminal as found, bracketed paste off (in a view,
// mouse reporting too: TerminalLent) until it ends, then the mode of before
// comes back. Its start takes whatever came while the code ran; keys typed
// ahead of the code with nothing after them stay in the terminal, for the
// child. What is typed or pasted while the child runs is the child's, and
// what it leaves reaches kiv's next reader as typed keys.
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
// (terminal_restore_for_exit), which every exit runs: quit, an uncaught
// error, the fatal handlers, SIGINT, SIGTERM, SIGHUP, SIGQUIT; while a child
// has the terminal too, once its tree has ended. That restore runs with
// SIGTTOU held back, so it is made from the background too. SIGTSTP (kill
// -TSTP, or Ctrl-Z while a command runs) puts the mode found back before
// the process stops; a continue that comes before the stop cancels it.
// SIGCONT, once kiv is in the terminal's foreground again, sets the mode
// owed and wakes the reader so the line is drawn anew. SIGWINCH wakes it
// to read the size. The wake-ups go through a self-pipe (terminal_wake_fd).
//
// Bracketed paste (private mode 2004: the terminal marks pasted text) is on
// while a line is edited, a view is shown (terminal_gui.h) or code runs in
// the command mode. The before-exit hook turns it off, SIGTSTP too before the
// process stops, and SIGCONT on again.
#pragma once

#include <string>

namespace kiv {

// What woke the reader through the self-pipe.
enum class TerminalWake : char { kNone = 0, kResized = 'W', kContinued = 'C' };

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
// True while raw mode (or echo_off) is on.
bool raw_mode_active();

// A reader of kiv's took [fd], standard input, a terminal whose foreground
// kiv is in: from now on it rests in the command mode, bracketed paste on,
// when no raw mode holds it. Nothing when kiv runs in the background.
void command_mode_on(int fd);

// While it lives, the terminal is as it was found, bracketed paste off (and
// a view's mouse reporting): a child process kiv waits for has it, or a read
// that takes the terminal's own lines. What came while kiv's code ran is
// taken first, for kiv's next reader (above). The mode of before comes back
// at its end (once kiv is in the foreground). With no mode of kiv's on, only
// an end of kiv's meanwhile puts the mode found back. Taken with kiv in the
// background, it changes nothing: the child has the terminal as the shell
// leaves it when kiv is in the foreground again.
class TerminalLent {
 public:
  TerminalLent();
  ~TerminalLent();
  TerminalLent(const TerminalLent&) = delete;
  TerminalLent& operator=(const TerminalLent&) = delete;

 private:
  int fd_ = -1;  // the terminal whose mode comes back, or -1
  bool paste_ = false;
  bool mouse_ = false;
};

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

// The before-exit hook's share, with SIGTTOU held back: what leaving GUI
// mode writes (terminal_gui.h), bracketed paste off and the saved mode back
// when a mode of kiv's is on or a child has the terminal, then the
// terminal's own title back. Async-signal-safe.
void terminal_restore_for_exit();

// The read end of the self-pipe (non-blocking), or -1.
int terminal_wake_fd();
// Takes the wake-ups that arrived; kContinued wins over kResized.
TerminalWake terminal_take_wake();

}  // namespace kiv
