// Who holds the terminal: kiv's own code, a child kiv waits for, or the
// shell after kiv. This file lends the terminal (TerminalLent) and holds the
// before-exit hook that puts it back (terminal_restore_for_exit); the modes
// themselves are terminal_mode.h's, the view's mouse and screen
// terminal_gui.h's, the keys kiv took terminal_input.h's.
//
// What is typed or pasted while kiv's own code runs is kiv's: it goes to
// kiv's next reader, never to a child nor, once kiv ends, to the shell. A
// child kiv waits for, and a read of the terminal's own lines, gets the
// terminal as found, bracketed paste off (in a view, mouse reporting too)
// until it ends, then the mode of before comes back. Its start takes
// whatever came while the code ran; keys typed ahead of the code with
// nothing after them stay in the terminal, for the child. What is typed or
// pasted while the child runs is the child's, and what it leaves reaches
// kiv's next reader as typed keys.
#pragma once

#include "platform/terminal_mode.h"

namespace kiv {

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
  TerminalLend lend_;
  bool mouse_ = false;  // a view's mouse reporting was on
};

// The before-exit hook, which every exit runs (quit, an uncaught error, the
// fatal handlers, SIGINT, SIGTERM, SIGHUP, SIGQUIT; while a child has the
// terminal, once its tree has ended), with SIGTTOU held back so that it is
// made from the background too: what leaving GUI mode writes
// (terminal_gui.h), then the modes' share (terminal_mode.h).
// Async-signal-safe.
void terminal_restore_for_exit();

}  // namespace kiv
