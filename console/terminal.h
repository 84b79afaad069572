// The console's terminal module: the routines that read a line for `ask`
// (_set-buffer-history, _read-input), read standard input (input-stdin,
// read-stdin), and set the console up (system/console/init).
//
// Standard input and output both terminals: each edit runs the line editor
// (console/line_editor.h) in raw mode; after the first, code runs with the
// terminal in the command mode, input-stdin and read-stdin reading it as it
// was found; the mode found comes back on every exit
// (platform/terminal_state.h). Otherwise no raw mode and no escape
// sequence: _read-input reads a UTF-8 line of standard input. When standard
// input alone is a terminal, the prompt goes to standard output as plain
// text first and the terminal's own line editing makes the line; from a pipe
// or a file the line is read with no prompt.
//
// _read-input answers true when it read a line, false when the input ended
// (or the terminal's read gave 0 bytes or failed) before one came: the line
// is then empty, and a caller that loops reads no further.
#pragma once

#include "runtime/cell.h"

namespace kiv {

// Start-up step: installs the routines' entries (library/routines.def) and
// the collector's view of the module's values.
void console_terminal_init();

// MAY RUN KIV CODE. After the library ran: when system/console is an object
// with a field init (the console engine the library's console sources make),
// that field gets its routine.
void console_objects_init();

// MAY RUN KIV CODE. system/console/init's work: the title [title] when
// standard output is a terminal (its own title comes back when the process
// ends, platform/terminal_state.h), the terminal found and its size stored in
// system/console/size (80 columns for a width of 0, 80x50 without a
// terminal).
void console_init_terminal(const Cell* title);

}  // namespace kiv
