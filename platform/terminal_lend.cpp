// The lend of the terminal and the before-exit hook (terminal_lend.h).
#include "platform/terminal_lend.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/terminal_gui.h"
#include "platform/terminal_input.h"
#include "platform/terminal_keys.h"
#include "platform/terminal_wake.h"

namespace kiv {

namespace {

// Most bytes taken from it: a paste that never ends is read no further.
constexpr size_t kTakenMost = size_t(64) << 20;

// Whether [bytes] end inside a paste: its start marker came, its end not yet.
bool in_paste_q(const std::string& bytes) {
  const size_t start = bytes.rfind(kPasteStart);
  const size_t end = bytes.rfind(kPasteEnd);
  return start != std::string::npos && (end == std::string::npos || end < start);
}

// The terminal [fd], in a mode of kiv's, goes to a child or a read of the
// terminal's own lines. When more waits in it than the [typed_ahead] bytes
// that waited before kiv's code ran, something came while it ran: that is
// kiv's. A terminal's queue is read only from its front, so the whole of it
// is taken (a paste under way to its end) and goes behind kiv's own queue,
// for its next reader, a paste as a paste. Keys typed ahead with nothing
// after them stay where they are, for whoever reads the terminal next. With
// nothing typed ahead (a view, whose reader took all there was), a reply
// the terminal still owes a query of kiv's is waited for and taken too: the
// child would read it as keys.
void take_what_came(int fd, int typed_ahead) {
  const bool owed = typed_ahead == 0 && terminal_input_query_out_q();
  if (terminal_pending_bytes(fd) <= typed_ahead && !owed) return;
  std::string bytes = terminal_input_take_unread();
  // Looks for the reply owed among what is taken.
  KeyDecoder replies;
  size_t looked = 0;
  bool replied = !owed;
  auto look = [&](const char* taken, size_t n) {
    if (replied) return;
    int row, col;
    replies.feed(reinterpret_cast<const uint8_t*>(taken), n);
    replied = replies.take_position(&looked, &row, &col);
  };
  look(bytes.data(), bytes.size());
  const int64_t deadline = os_monotonic_ms() + kPositionWaitMs;
  while (bytes.size() < kTakenMost) {
    // What is there; within a paste, what comes while it goes on too; and
    // the reply owed, for as long as a query waits for one.
    int wait = 0;
    if (in_paste_q(bytes))
      wait = kPasteWaitMs;
    else if (!replied)
      wait = int(std::max<int64_t>(deadline - os_monotonic_ms(), 0));
    pollfd polled{fd, POLLIN, 0};
    if (poll(&polled, 1, wait) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, size_t(n));
    look(buffer, size_t(n));
  }
  terminal_input_unread(std::move(bytes));
}

}  // namespace

TerminalAsFound::TerminalAsFound() : before_(terminal_state_now()) {
  const int typed_ahead = terminal_state_typed_ahead();
  // Kiv's sequences go off first, in the mode it has: what comes after them
  // comes unmarked, the child's.
  TerminalState quiet = kTerminalFound;
  quiet.mode = before_.mode;
  terminal_state_move(quiet);
  if (typed_ahead >= 0 && terminal_state_foreground_q()) take_what_came(STDIN_FILENO, typed_ahead);
  terminal_state_move(kTerminalFound);
  terminal_state_lent(true, before_.alternate);
}

TerminalAsFound::~TerminalAsFound() {
  terminal_state_lent(false);
  const bool view = before_.mode == TerminalMode::kView;
  // What waits came with bracketed paste off, as the child needed: a view
  // cannot tell a paste in it from keys, which could press its buttons.
  if (view) terminal_state_drop_input();
  terminal_state_move(before_);
  if (view) terminal_wake(TerminalWake::kContinued);
}

void terminal_restore_for_exit() {
  // All of it even with kiv left in the background (a child took the
  // terminal's foreground), where a write under `stty tostop` or a mode set
  // would stop it (SIGTTOU); no stop nor continue comes between its steps.
  sigset_t held, before;
  sigemptyset(&held);
  sigaddset(&held, SIGTTOU);
  sigaddset(&held, SIGTSTP);
  sigaddset(&held, SIGCONT);
  pthread_sigmask(SIG_BLOCK, &held, &before);
  const bool ours = terminal_state_foreground_q() || process_tree_had_foreground_q();
  if (ours) terminal_gui_exit_text_out();
  terminal_state_restore_for_exit(ours, terminal_gui_held_out);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace kiv
