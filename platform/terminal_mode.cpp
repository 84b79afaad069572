// Raw mode, the command mode and their signals (terminal_mode.h). The saved
// mode and the flag that says it is to be put back are read by signal
// handlers: they are set before a mode of kiv's is entered and cleared after
// it is left.
#include "platform/terminal_mode.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "platform/stdio.h"
#include "platform/terminal_gui.h"
#include "platform/terminal_input.h"

namespace kiv {

namespace {

struct termios g_saved_mode;
struct termios g_raw_mode;                    // the mode set now (SIGCONT sets it again)
volatile sig_atomic_t g_raw_fd = -1;          // the terminal in a mode of kiv's, or -1
volatile sig_atomic_t g_lent_fd = -1;         // the terminal a child waited for has (TerminalLent), or -1
volatile sig_atomic_t g_stopped_raw_fd = -1;  // raw before a SIGTSTP: set again at SIGCONT
volatile sig_atomic_t g_paste = 0;            // bracketed paste is on
volatile sig_atomic_t g_title_pushed = 0;     // the terminal's own title is on its stack
int g_wake_pipe[2] = {-1, -1};
bool g_installed = false;
bool g_raw = false;     // raw mode (or echo_off) holds the terminal
int g_command_fd = -1;  // the terminal resting in the command mode while code runs, or -1
// The bytes waiting in the terminal when it came to rest in the command mode:
// keys typed ahead of the code, none of them in a paste.
int g_rest_pending = 0;

constexpr char kPasteOn[] = "\x1b[?2004h";
constexpr char kPasteOff[] = "\x1b[?2004l";
constexpr char kTitlePush[] = "\x1b[22;0t";
constexpr char kTitlePop[] = "\x1b[23;0t";

// Writes a constant sequence to standard output from any context, signal
// handlers included; a terminal that went away is no failure here.
template <size_t N>
void put(const char (&sequence)[N]) {
  int saved_errno = errno;
  (void)!write(STDOUT_FILENO, sequence, N - 1);
  errno = saved_errno;
}

void wake(TerminalWake why) {
  if (g_wake_pipe[1] < 0) return;
  char c = char(why);
  int saved_errno = errno;
  (void)!write(g_wake_pipe[1], &c, 1);  // a full pipe already holds a wake-up
  errno = saved_errno;
}

void on_winch(int) { wake(TerminalWake::kResized); }

// Whether kiv is in the foreground of the terminal [fd]: a background
// process that sets its mode is stopped (SIGTTOU). Async-signal-safe.
bool foreground_q(int fd) {
  pid_t group = tcgetpgrp(fd);
  return group != -1 && group == getpgrp();
}

void on_tstp(int) {
  int saved_errno = errno;
  if (g_paste) put(kPasteOff);
  int fd = g_raw_fd;
  if (fd >= 0) {
    tcsetattr(fd, TCSANOW, &g_saved_mode);
    g_stopped_raw_fd = fd;
    g_raw_fd = -1;
  }
  // Stop as the default action would, then carry on here at SIGCONT.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction mine {};
  sigaction(SIGTSTP, &dfl, &mine);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(SIGTSTP);
  sigaction(SIGTSTP, &mine, nullptr);
  errno = saved_errno;
}

void on_cont(int) {
  int saved_errno = errno;
  int fd = g_stopped_raw_fd;
  // Continued in the background (bg): the terminal is the shell's; the modes
  // come back when the foreground does (fg continues it again).
  if (fd >= 0 && !foreground_q(fd)) {
    errno = saved_errno;
    return;
  }
  if (g_paste) put(kPasteOn);
  if (fd >= 0) {
    g_stopped_raw_fd = -1;
    if (tcsetattr(fd, TCSANOW, &g_raw_mode) == 0) g_raw_fd = fd;
    wake(TerminalWake::kContinued);
  }
  errno = saved_errno;
}

void set_handler(int signo, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signo, &action, nullptr);
}

// Puts [fd] in [mode], remembered as the mode to put back from
// (g_saved_mode was taken first); false when the terminal refuses it.
bool mode_on(int fd, const struct termios& mode) {
  g_raw_mode = mode;
  // The flag first: a signal between the two calls puts back a mode that is
  // still the saved one, which does no harm.
  g_raw_fd = fd;
  if (tcsetattr(fd, TCSANOW, &mode) != 0) {
    g_raw_fd = -1;
    return false;
  }
  return true;
}

}  // namespace

bool terminal_signals_install() {
  if (g_installed) return g_wake_pipe[0] >= 0;
  g_installed = true;
  if (pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_wake_pipe[0] = g_wake_pipe[1] = -1;
  }
  set_handler(SIGWINCH, on_winch);
  // A shell without job control leaves SIGTSTP ignored: so it stays.
  struct sigaction previous {};
  if (sigaction(SIGTSTP, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
    set_handler(SIGTSTP, on_tstp);
  set_handler(SIGCONT, on_cont);
  return g_wake_pipe[0] >= 0;
}

bool raw_mode_on(int fd, bool interrupt_key) {
  if (g_raw) return true;
  struct termios mode;
  if (tcgetattr(fd, &mode) != 0) return false;
  // Over the command mode, the mode found is the one to start from and to
  // put back.
  if (g_raw_fd >= 0)
    mode = g_saved_mode;
  else
    g_saved_mode = mode;
  mode.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
  if (interrupt_key) {
    // NOFLSH: a frame half written stays whole.
    mode.c_lflag |= ISIG | NOFLSH;
    mode.c_cc[VQUIT] = _POSIX_VDISABLE;
    mode.c_cc[VSUSP] = _POSIX_VDISABLE;
  }
  mode.c_iflag &= ~tcflag_t(IXON);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (!mode_on(fd, mode)) return false;
  g_raw = true;
  return true;
}

bool echo_off(int fd) {
  if (g_raw_fd >= 0) return false;
  struct termios mode;
  if (tcgetattr(fd, &mode) != 0) return false;
  g_saved_mode = mode;
  mode.c_lflag &= ~tcflag_t(ECHO);
  mode.c_lflag |= ECHONL;
  if (!mode_on(fd, mode)) return false;
  g_raw = true;
  return true;
}

namespace {

// The command mode made from the mode found: no echo, no line editing, the
// signal keys as they were.
struct termios command_mode() {
  struct termios mode = g_saved_mode;
  mode.c_lflag &= ~tcflag_t(ICANON | ECHO | IEXTEN);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

// How many bytes wait in the terminal [fd] to be read (0 when it cannot tell).
int pending_bytes(int fd) {
  int pending = 0;
  return ioctl(fd, FIONREAD, &pending) == 0 ? pending : 0;
}

// The command mode with bracketed paste on [fd], from now on.
void paste_rest(int fd) {
  g_rest_pending = pending_bytes(fd);
  bracketed_paste(true);
}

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
// after them stay where they are, for whoever reads the terminal next.
void take_what_came(int fd, int typed_ahead) {
  if (pending_bytes(fd) <= typed_ahead) return;
  std::string bytes = terminal_input_take_unread();
  while (bytes.size() < kTakenMost) {
    // What is there; within a paste, what comes while it goes on too.
    pollfd polled{fd, POLLIN, 0};
    if (poll(&polled, 1, in_paste_q(bytes) ? kPasteWaitMs : 0) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, size_t(n));
  }
  terminal_input_unread(std::move(bytes));
}

// The terminal [fd] in the mode it rests in: the command mode with bracketed
// paste, or the mode found without.
void rest(int fd) {
  if (g_command_fd == fd && foreground_q(fd) && mode_on(fd, command_mode())) {
    paste_rest(fd);
    return;
  }
  bracketed_paste(false);
  tcsetattr(fd, TCSANOW, &g_saved_mode);
  g_raw_fd = -1;
}

}  // namespace

void raw_mode_off() {
  int fd = g_raw_fd;
  if (!g_raw) return;
  g_raw = false;
  if (fd >= 0) rest(fd);
}

void command_mode_on(int fd) {
  if (g_command_fd >= 0 || !foreground_q(fd)) return;
  if (g_raw_fd < 0) {
    if (tcgetattr(fd, &g_saved_mode) != 0) return;
  } else if (g_raw_fd != fd) {
    return;
  }
  g_command_fd = fd;
  if (!g_raw && mode_on(fd, command_mode())) paste_rest(fd);
}

TerminalLent::TerminalLent() {
  paste_ = g_paste;
  mouse_ = terminal_gui_mouse_q();
  terminal_gui_mouse(false);
  bracketed_paste(false);
  const int fd = g_raw_fd;
  if (fd < 0) {
    // No mode of kiv's holds the terminal (a script that never read it, or
    // kiv was in the background when it came to rest): what an end of kiv's
    // puts back while the child has it is the mode found, taken now when kiv
    // never took it.
    const int terminal = g_command_fd >= 0 ? g_command_fd : STDIN_FILENO;
    if (!foreground_q(terminal) || (g_command_fd < 0 && tcgetattr(terminal, &g_saved_mode) != 0)) return;
    g_lent_fd = terminal;
    return;
  }
  // In a view nothing waits for the code that runs: the view reads all
  // there is before it runs any.
  if (fd == g_command_fd) take_what_came(fd, g_raw ? 0 : g_rest_pending);
  // Named lent before the mode found comes back: an end between the two
  // puts that mode back all the same.
  g_lent_fd = fd;
  tcsetattr(fd, TCSANOW, &g_saved_mode);
  g_raw_fd = -1;
  fd_ = fd;
}

TerminalLent::~TerminalLent() {
  if (fd_ >= 0 && foreground_q(fd_)) {
    mode_on(fd_, g_raw_mode);
  } else if (fd_ >= 0) {
    // In the background now: the mode found stays; the next mode set after
    // this asks again.
    g_raw = false;
  }
  g_lent_fd = -1;
  if (g_raw_fd < 0) return;
  if (paste_) paste_rest(g_raw_fd);
  if (mouse_) terminal_gui_mouse(true);
}

bool raw_mode_active() { return g_raw; }

void bracketed_paste(bool on) {
  if (bool(g_paste) == on) return;
  // The flag is set before the mode goes on and cleared after it is off: a
  // signal between the two turns off what may already be off, no harm.
  if (on) {
    g_paste = 1;
    put(kPasteOn);
  } else {
    put(kPasteOff);
    g_paste = 0;
  }
}

void terminal_title_set(const std::string& title) {
  // The flag first: a signal between the two pops an empty stack, which a
  // terminal ignores.
  if (!g_title_pushed) {
    g_title_pushed = 1;
    put(kTitlePush);
  }
  std::string text = "\x1b]0;" + title + "\a";
  (void)fd_write_all(STDOUT_FILENO, text.data(), text.size());  // a title that cannot be set is no failure
}

void terminal_title_restore() {
  if (!g_title_pushed) return;
  put(kTitlePop);
  g_title_pushed = 0;
}

void terminal_restore_for_exit() {
  terminal_gui_restore_for_exit();
  const int lent = g_lent_fd;
  // A child that had the terminal may have turned bracketed paste on.
  if (g_paste || lent >= 0) {
    put(kPasteOff);
    g_paste = 0;
  }
  const int fd = g_raw_fd >= 0 ? g_raw_fd : lent;
  if (fd >= 0) {
    // A child that took the terminal's foreground left kiv in the
    // background, where setting the mode would stop it (SIGTTOU).
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &before);
    tcsetattr(fd, TCSANOW, &g_saved_mode);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  terminal_title_restore();
}

int terminal_wake_fd() { return g_wake_pipe[0]; }

TerminalWake terminal_take_wake() {
  if (g_wake_pipe[0] < 0) return TerminalWake::kNone;
  TerminalWake result = TerminalWake::kNone;
  char buffer[64];
  for (;;) {
    ssize_t n = read(g_wake_pipe[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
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
