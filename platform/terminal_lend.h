// Who holds the terminal: kiv's own code, a child kiv waits for, or the
// shell after kiv. This file hands the terminal to a child and back
// (TerminalAsFound), taking first what came while kiv's code ran, and holds
// the before-exit hook that puts the terminal back at every end
// (terminal_restore_for_exit). The states themselves and the one function
// that moves between them are the record's (terminal_state.h); the view's
// input and held output are terminal_gui.h's; the keys kiv took are
// terminal_input.h's.
//
// What is typed or pasted while kiv's own code runs is kiv's: it goes to
// kiv's next reader, never to a child nor, once kiv ends, to the shell. A
// child kiv waits for, and a read of the terminal's own lines, gets the
// state found, whole (main screen, cursor shown, mouse reporting and
// bracketed paste off, the mode found) until it ends; then its holder before
// gets its state back, and what the child may have changed is written whole.
// Its start takes whatever came while the code ran; keys typed ahead of the
// code with nothing after them stay in the terminal, for the child. What is
// typed or pasted while the child runs is the child's; what it leaves
// reaches kiv's next reader as typed keys, but for a view's: a view cannot
// tell a paste the child left from keys, so it is dropped.
#pragma once

#include "platform/terminal_state.h"

namespace kiv {

// While it lives, the terminal is as kiv found it: a child kiv waits for has
// it, or a read that takes the terminal's own lines. What came while kiv's
// code ran is taken first, for kiv's next reader (above). The holder before
// has its state back at its end; a view is woken to draw anew. Taken with
// kiv in the background, it writes nothing: the state found is owed, and
// the child has it once kiv is in the foreground again.
class TerminalAsFound {
 public:
  TerminalAsFound();
  ~TerminalAsFound();
  TerminalAsFound(const TerminalAsFound&) = delete;
  TerminalAsFound& operator=(const TerminalAsFound&) = delete;

 private:
  TerminalState before_;
};

// The before-exit hook, which every exit runs (quit, an uncaught error, the
// fatal handlers, SIGINT, SIGTERM, SIGHUP, SIGQUIT; while a child has the
// terminal, once its tree has ended), with SIGTTOU held back so that it is
// made from the background too. The terminal is kiv's to put back only when
// its foreground was kiv's, or that of a process of the tree the end found
// (platform/process.h): then the cursor goes below a view's drawn area
// (terminal_gui.h) and the state found comes back (terminal_state.h); never
// while the shell or another job holds it. The output a full-screen view
// held comes out either way. Async-signal-safe.
void terminal_restore_for_exit();

}  // namespace kiv
