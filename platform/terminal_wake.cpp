// The terminal's self-pipe of wake-ups (terminal_wake.h).
#include "platform/terminal_wake.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kiv {

namespace {
int g_wake_pipe[2] = {-1, -1};
// Set even when pipe2 fails, so the pipe is tried only once and a later call returns the same
// answer.
bool g_opened = false;
}  // namespace

bool terminal_wake_open() {
  if (g_opened) return g_wake_pipe[0] >= 0;
  g_opened = true;
  if (pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_wake_pipe[0] = g_wake_pipe[1] = -1;
  return g_wake_pipe[0] >= 0;
}

void terminal_wake(TerminalWake why) {
  if (g_wake_pipe[1] < 0) return;
  char c = char(why);
  // Called from signal handlers: errno is put back so a failed write (a full pipe) leaves the
  // interrupted code's errno as it was.
  int saved_errno = errno;
  (void)!write(g_wake_pipe[1], &c, 1);
  errno = saved_errno;
}

int terminal_wake_fd() { return g_wake_pipe[0]; }

TerminalWake terminal_take_wake() {
  if (g_wake_pipe[0] < 0) return TerminalWake::kNone;
  TerminalWake result = TerminalWake::kNone;
  char buffer[64];
  for (;;) {
    // Reads until the non-blocking pipe is empty (-1 with EAGAIN), so every wake-up waiting is
    // taken at once.
    ssize_t n = read(g_wake_pipe[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Any byte other than 'C' counts as a resize: "WCW" gives kContinued, "WW" gives kResized.
    for (ssize_t i = 0; i < n; i++) {
      if (buffer[i] == char(TerminalWake::kContinued))
        result = TerminalWake::kContinued;
      else if (result == TerminalWake::kNone)
        result = TerminalWake::kResized;
    }
  }
  return result;
}

}  // namespace kiv
