// Standard output as a file descriptor (stdio.h).
#include "platform/stdio.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace kiv {

bool fd_is_terminal(int fd) { return isatty(fd) == 1; }

bool stdin_is_terminal() { return fd_is_terminal(0); }

// Both descriptors 0 and 1 must be terminals, so redirecting either one gives false.
bool stdio_are_terminals() { return fd_is_terminal(0) && fd_is_terminal(1); }

bool terminal_echoes_ctrl_c_q(int fd) {
  termios mode{};
  // Both ECHO and ECHOCTL must be set; a tcgetattr that fails, as on a non-terminal, gives false.
  return tcgetattr(fd, &mode) == 0 && (mode.c_lflag & (ECHO | ECHOCTL)) == (ECHO | ECHOCTL);
}

int fd_write_all(int fd, const void* bytes, size_t n, bool (*stop)(), size_t* written) {
  const char* p = static_cast<const char*>(bytes);
  size_t unused = 0;
  // The count goes to *written when given, else to a local, and starts at 0.
  size_t& done = written ? *written : unused;
  done = 0;
  while (n > 0) {
    ssize_t k = write(fd, p, n);
    // An EINTR leaves k negative and skips the advance, so the same bytes are retried.
    if (k < 0 && errno != EINTR) return errno;
    if (k == 0) return EIO;  // a write that takes nothing would never end
    if (k > 0) {
      p += k;
      n -= size_t(k);
      done += size_t(k);
    }
    // stop is asked only while bytes remain, so a complete write never calls it.
    if (n > 0 && stop && stop()) return 0;
  }
  return 0;
}

}  // namespace kiv
