// The terminal's modes (terminal_mode.h): raw mode, the command mode, the
// mode found; bracketed paste and the title; the lend's share of them and
// of the restore at exit; the SIGTSTP, SIGCONT and SIGWINCH handlers. The
// saved mode, the terminals in or owed a mode of kiv's and the lent one are
// read by signal handlers: each is set before a mode of kiv's is entered
// and cleared after it is left.
#include "platform/terminal_mode.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>

#include "platform/stdio.h"
#include "platform/terminal_wake.h"

namespace kiv {

namespace {

struct termios g_saved_mode;
struct termios g_raw_mode;               // kiv's mode, set now or owed (come_back sets it)
volatile sig_atomic_t g_raw_fd = -1;     // the terminal in a mode of kiv's now, or -1
volatile sig_atomic_t g_owed_fd = -1;    // the terminal owed kiv's mode once kiv is in its foreground, or -1
volatile sig_atomic_t g_owed_paste = 0;  // and owed bracketed paste with it
volatile sig_atomic_t g_paste_fd = -1;   // the terminal with bracketed paste on, or -1
volatile sig_atomic_t g_lent_fd = -1;    // the terminal a child waited for has (TerminalLent), or -1
volatile sig_atomic_t g_lent_away = 0;   // lent with kiv in the background, not in the foreground since
volatile sig_atomic_t g_title_pushed = 0;  // the terminal's own title is on its stack
volatile sig_atomic_t g_title_due = 0;     // set in the background: written once kiv is in the foreground
bool g_installed = false;
bool g_raw = false;     // raw mode (or echo_off) holds the terminal
int g_command_fd = -1;  // the terminal resting in the command mode while code runs, or -1
// The bytes waiting in the terminal when it came to rest in the command mode:
// keys typed ahead of the code, none of them in a paste.
volatile sig_atomic_t g_rest_pending = 0;

constexpr char kPasteOn[] = "\x1b[?2004h";
constexpr char kPasteOff[] = "\x1b[?2004l";
constexpr char kTitlePush[] = "\x1b[22;0t";
constexpr char kTitlePop[] = "\x1b[23;0t";

// The title's whole sequence (OSC 0), and its length (0 while it is rewritten).
constexpr size_t kTitleMost = 4096;
char g_title[kTitleMost];
volatile sig_atomic_t g_title_size = 0;

// Writes [n] bytes to [fd] from any context, signal handlers included; a
// terminal that went away is no failure here.
void put(int fd, const char* bytes, size_t n) {
  int saved_errno = errno;
  (void)fd_write_all(fd, bytes, n);
  errno = saved_errno;
}

template <size_t N>
void put(int fd, const char (&sequence)[N]) {
  put(fd, sequence, N - 1);
}

void on_winch(int) { terminal_wake(TerminalWake::kResized); }

// Whether kiv is in the foreground of the terminal [fd]. Only there does it
// set a mode or write a sequence of its own: from the background a mode set
// stops it (SIGTTOU), and so does a write under `stty tostop`.
// Async-signal-safe.
bool foreground_q(int fd) {
  pid_t group = tcgetpgrp(fd);
  return group != -1 && group == getpgrp();
}

// Puts [fd] in [mode], remembered as the mode to put back from
// (g_saved_mode was taken first); false when the terminal refuses it.
bool mode_on(int fd, const struct termios& mode) {
  g_raw_mode = mode;
  // The flag first: a signal between the two calls puts back a mode that is
  // still the saved one, which does no harm.
  g_raw_fd = fd;
  g_owed_fd = -1;
  if (tcsetattr(fd, TCSANOW, &mode) != 0) {
    g_raw_fd = -1;
    return false;
  }
  return true;
}

// Bracketed paste on [fd] (in its foreground only), or off wherever it is
// on. The flag is set before the mode goes on and cleared after it is off:
// a signal between the two turns off what may already be off, no harm.
void paste(int fd, bool on) {
  if (on == (g_paste_fd >= 0)) return;
  if (on) {
    if (!foreground_q(fd)) return;
    g_paste_fd = fd;
    put(fd, kPasteOn);
  } else {
    const int at = g_paste_fd;
    if (foreground_q(at)) put(at, kPasteOff);
    g_paste_fd = -1;
  }
}

// Writes the title kept in g_title, the terminal's own first pushed on its
// title stack (once). Async-signal-safe.
void write_title() {
  const size_t n = size_t(g_title_size);
  if (n == 0) return;
  // The flag first: a signal between the two pops an empty stack, which a
  // terminal ignores.
  if (!g_title_pushed) {
    g_title_pushed = 1;
    put(STDOUT_FILENO, kTitlePush);
  }
  put(STDOUT_FILENO, g_title, n);
}

// Counts the keys typed ahead when [fd] has just come to rest in the
// command mode.
void rest_counted(int fd) {
  if (g_raw_fd == fd && fd == g_command_fd && !g_raw) g_rest_pending = terminal_pending_bytes(fd);
}

// Whoever holds the terminal gets its mode once kiv is in the foreground
// again (SIGCONT, or a stop that a continue cancelled): a child kiv waits
// for keeps the mode it has; kiv's own code gets the mode owed to it, and
// the reader is woken to draw anew. A title set meanwhile is written now.
// Async-signal-safe.
void come_back() {
  if (g_title_due && foreground_q(STDOUT_FILENO)) {
    g_title_due = 0;
    write_title();
  }
  if (g_lent_fd >= 0) {
    if (foreground_q(g_lent_fd)) g_lent_away = 0;
    return;
  }
  const int fd = g_owed_fd;
  if (fd < 0 || !foreground_q(fd)) return;
  const bool with_paste = g_owed_paste;
  if (!mode_on(fd, g_raw_mode)) return;
  if (with_paste) paste(fd, true);
  rest_counted(fd);
  terminal_wake(TerminalWake::kContinued);
}

void on_tstp(int) {
  int saved_errno = errno;
  // The stop is raised first and waits, held back while this handler runs:
  // a continue that comes before it is taken (a quick fg) drops it, so the
  // process never stops once it was continued.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction mine {};
  sigaction(SIGTSTP, &dfl, &mine);
  raise(SIGTSTP);
  const int fd = g_raw_fd;
  if (fd >= 0) {
    const bool with_paste = g_paste_fd >= 0;
    if (foreground_q(fd)) {
      if (with_paste) put(g_paste_fd, kPasteOff);
      tcsetattr(fd, TCSANOW, &g_saved_mode);
    }
    g_paste_fd = -1;
    g_owed_paste = with_paste;
    g_owed_fd = fd;
    g_raw_fd = -1;
  }
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  // Stopped here until SIGCONT, or not at all.
  sigaction(SIGTSTP, &mine, nullptr);
  come_back();
  errno = saved_errno;
}

void on_cont(int) {
  int saved_errno = errno;
  come_back();
  errno = saved_errno;
}

void set_handler(int signo, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signo, &action, nullptr);
}

}  // namespace

bool terminal_signals_install() {
  if (g_installed) return terminal_wake_fd() >= 0;
  g_installed = true;
  const bool woken = terminal_wake_open();
  set_handler(SIGWINCH, on_winch);
  // A shell without job control leaves SIGTSTP ignored: so it stays.
  struct sigaction previous {};
  if (sigaction(SIGTSTP, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
    set_handler(SIGTSTP, on_tstp);
  set_handler(SIGCONT, on_cont);
  return woken;
}

bool raw_mode_on(int fd, bool interrupt_key) {
  if (g_raw) return true;
  struct termios mode;
  if (tcgetattr(fd, &mode) != 0) return false;
  // Over the command mode (or with a mode of kiv's owed), the mode found is
  // the one to start from and to put back.
  if (g_raw_fd >= 0 || g_owed_fd >= 0)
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

// Kiv's [mode] on [fd], bracketed paste on when [with_paste]. In the
// background nothing is set nor written: it is owed, and set once kiv is in
// the foreground again (come_back). False when the terminal refuses it.
bool own_mode(int fd, const struct termios& mode, bool with_paste) {
  if (!foreground_q(fd)) {
    g_raw_mode = mode;
    g_owed_paste = with_paste;
    g_owed_fd = fd;
    g_raw_fd = -1;
    return true;
  }
  if (!mode_on(fd, mode)) return false;
  if (with_paste) paste(fd, true);
  rest_counted(fd);
  return true;
}

// The mode found on [fd], bracketed paste off: nothing of kiv's is on it
// nor owed. In the background the terminal is left as it is.
void found_mode(int fd) {
  g_owed_fd = -1;
  if (foreground_q(fd)) {
    paste(fd, false);
    tcsetattr(fd, TCSANOW, &g_saved_mode);
  }
  g_paste_fd = -1;
  g_raw_fd = -1;
}

// The terminal [fd] in the mode it rests in: the command mode with bracketed
// paste, or the mode found without.
void rest(int fd) {
  if (g_command_fd == fd && own_mode(fd, command_mode(), true)) return;
  found_mode(fd);
}

}  // namespace

void raw_mode_off() {
  if (!g_raw) return;
  const int fd = g_raw_fd >= 0 ? g_raw_fd : g_owed_fd;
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
  if (!g_raw) own_mode(fd, command_mode(), true);
}

int terminal_pending_bytes(int fd) {
  int pending = 0;
  return ioctl(fd, FIONREAD, &pending) == 0 ? pending : 0;
}

TerminalLend terminal_lend_begin() {
  TerminalLend lend;
  const int fd = g_raw_fd >= 0 ? g_raw_fd : g_owed_fd;
  if (fd < 0) {
    // No mode of kiv's holds the terminal (a script that never read it):
    // what an end of kiv's puts back while the child has it is the mode
    // found, taken now when kiv never took it. In the background there is
    // nothing of kiv's to put back.
    const int terminal = g_command_fd >= 0 ? g_command_fd : STDIN_FILENO;
    if (foreground_q(terminal) && (g_command_fd >= 0 || tcgetattr(terminal, &g_saved_mode) == 0))
      g_lent_fd = terminal;
    return lend;
  }
  lend.fd = fd;
  lend.paste = g_paste_fd >= 0 || (g_owed_fd == fd && g_owed_paste);
  lend.here = foreground_q(fd);
  if (!lend.here) {
    // Nothing is set nor written: the terminal stays as the shell left it
    // until the foreground comes back, and the child has it then as it is
    // (come_back).
    g_lent_away = 1;
    g_lent_fd = fd;
    g_owed_fd = -1;
    g_raw_fd = -1;
    g_paste_fd = -1;
    return lend;
  }
  paste(fd, false);
  // In a view nothing waits for the code that runs: the view reads all
  // there is before it runs any.
  if (fd == g_command_fd) lend.typed_ahead = g_raw ? 0 : g_rest_pending;
  return lend;
}

void terminal_lend_hand_over(const TerminalLend& lend) {
  if (!lend.here) return;
  // Named lent before the mode found comes back: an end between the two
  // puts that mode back all the same.
  g_lent_fd = lend.fd;
  g_owed_fd = -1;
  tcsetattr(lend.fd, TCSANOW, &g_saved_mode);
  g_raw_fd = -1;
}

bool terminal_lend_end(const TerminalLend& lend) {
  if (lend.fd < 0) {
    g_lent_fd = -1;
    return false;
  }
  // Kiv's own mode back, or owed to it from the background; then the lend
  // ends. A continue between the two finds the child's still: the mode is
  // set here once more when kiv is in the foreground by then.
  const bool here = own_mode(lend.fd, g_raw_mode, lend.paste);
  g_lent_fd = -1;
  g_lent_away = 0;
  if (g_owed_fd == lend.fd) come_back();
  return here && g_raw_fd == lend.fd;
}

void bracketed_paste(int fd, bool on) { paste(fd, on); }

void terminal_title_set(const std::string& title) {
  g_title_due = 0;
  std::string text = "\x1b]0;" + title + "\a";
  if (text.size() > kTitleMost) {
    // Cut within the title, at the start of a character.
    size_t n = kTitleMost - 1;
    while (n > 4 && (uint8_t(text[n]) & 0xC0) == 0x80) n--;
    text.resize(n);
    text += '\a';
  }
  g_title_size = 0;
  text.copy(g_title, text.size());
  g_title_size = sig_atomic_t(text.size());
  // From the background it is written once kiv is in the foreground.
  if (foreground_q(STDOUT_FILENO))
    write_title();
  else
    g_title_due = 1;
}

void terminal_title_restore() {
  if (!g_title_pushed) return;
  put(STDOUT_FILENO, kTitlePop);
  g_title_pushed = 0;
}

void terminal_mode_restore_for_exit() {
  // A child that had the terminal may have turned bracketed paste on; one
  // lent it from the background and never in its foreground had nothing
  // of kiv's, and the terminal is the shell's.
  const int lent = g_lent_away ? -1 : int(g_lent_fd);
  const int paste_fd = g_paste_fd >= 0 ? int(g_paste_fd) : lent;
  if (paste_fd >= 0) {
    put(paste_fd, kPasteOff);
    g_paste_fd = -1;
  }
  const int fd = g_raw_fd >= 0 ? int(g_raw_fd) : lent;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &g_saved_mode);
  terminal_title_restore();
}

}  // namespace kiv
