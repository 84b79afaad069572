// Console output: text to standard output. On a pipe or a file the text goes
// out as UTF-8 with LF line ends, escape sequences unchanged. On a terminal
// ESC [ sequences are read by the console's own state machine and written
// again as standard terminal sequences; others print as text.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/terminal_lend.h"
#include "runtime/cell.h"

namespace kiv {

// Sends output to [fd] (standard output at start-up) and decides once
// whether it is a terminal.
void conout_init(int fd = 1);
// The descriptor output goes to.
int conout_fd();

// Both writers call the core's before_print and after_print hooks around
// the write (runtime/hooks.h): the text-mode GUI erases its drawn area first
// and draws it again below after. While a full-screen view shows on the
// alternate screen, what they write is held and comes out after the view,
// on the main screen (platform/terminal_gui.h).

// [text] (a string!) from its head; a line end after it when [newline]. It
// answers the print_output hook: print and prin end here. A pending
// interrupt, where one is taken, stops it after the piece (a buffer's worth)
// that went out last, or within a write it cut short.
void conout_write_string(const Cell* text, bool newline);
// The runtime's byte-text output: [text] as it stands (UTF-8).
const char* conout_write_cstring(const char* text);

// While it lives, a child kiv waits for or a read of the terminal's own
// lines has the terminal as kiv found it (TerminalAsFound), and what it
// writes or echoes goes where a print would: a view's drawn area makes room
// first and is drawn again below it after (the print hooks).
class ConsoleLent {
 public:
  ConsoleLent();
  ~ConsoleLent();
  ConsoleLent(const ConsoleLent&) = delete;
  ConsoleLent& operator=(const ConsoleLent&) = delete;

 private:
  // Made once the drawn area made room, gone before it is drawn again.
  std::optional<TerminalAsFound> terminal_;
};

// Where the text on standard output left off, for the console's "(halted)",
// which starts a row of its own below whatever the row holds and erases
// none of it. Every writer of text on standard output tells what it wrote:
// both writers above, the line editor, the text-mode GUI leaving its drawn
// area, write-stdout, and write-stderr where standard error reaches the
// same place. Sequences that only set a terminal's modes are no text and
// are not told. What others may have put on the row since is
// told as unknown: a child kiv waited for, whose output went where kiv's
// goes; the terminal kiv's output is on, echoing what was typed ("^C").

// Notes the [n] bytes at [bytes] as the last written on standard output.
// What is written on the alternate screen leaves with it: it is not noted.
void conout_wrote(const void* bytes, size_t n);
// Notes that the row may hold more than kiv wrote there.
void conout_row_unknown();
// Ends the output's row with a line end (text, for a pipe or a file too),
// unless kiv wrote LF there last and nothing else can have come since: in a
// halt by Ctrl-C, a terminal whose mode echoes it shows "^C". A CR is no
// line end: the row it came back to keeps its text.
void conout_fresh_row();

// Output that cannot be written is lost, and the run must not look as if it
// succeeded: a failed write to the output ends the process. EPIPE (the
// reader went away: `kiv s.kiv | head -1`) ends it at once and quietly, as
// the default action of SIGPIPE would (status 141; SIGPIPE itself stays
// ignored for child processes and sockets); any other failure (ENOSPC,
// EBADF, EIO...) with a report on standard error and status 254.
// [error] is the failed write's errno.
[[noreturn]] void conout_lost(int error);
// Writes out anything still held and checks it (conout_lost on failure):
// called once the script ends normally.
void conout_finish();

}  // namespace kiv
