// The terminal's state (terminal_state.h): the record of what kiv has set
// and what it found, the move between two states, the title, and the
// SIGTSTP, SIGCONT and SIGWINCH handlers.
//
// The handlers read the record: what the terminal shows is kept item by
// item in sig_atomic_t, each marked not known before a write changes it and
// set after, so an end that comes between the two writes that item whole.
// The holder's state and the mode found change only with SIGTSTP and
// SIGCONT held back (Held), on the one thread those reach, so a handler
// finds them whole.
#include "platform/terminal_state.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/stdio.h"
#include "platform/terminal_wake.h"

namespace kiv {

namespace {

// An item of what the terminal shows: off, on, or not known.
constexpr sig_atomic_t kNotKnown = -1;

struct Shown {
  volatile sig_atomic_t mode = sig_atomic_t(TerminalMode::kFound);
  volatile sig_atomic_t paste = 0;
  volatile sig_atomic_t mouse = 0;
  volatile sig_atomic_t alternate = 0;
  volatile sig_atomic_t cursor_hidden = 0;
};

int g_fd = -1;            // the one descriptor: open for writing on the terminal, or -1
bool g_title_ok = false;  // standard output is that terminal
bool g_installed = false;

Shown g_shown;        // what the terminal shows, as far as kiv knows
TerminalState g_now;  // what its holder needs: set, or owed from the background
bool g_rests_in_command = false;
struct termios g_found;  // the mode found, once read
volatile sig_atomic_t g_found_read = 0;
volatile sig_atomic_t g_lent = 0;                 // a child has the terminal
volatile sig_atomic_t g_lent_over_alternate = 0;  // lent from the alternate screen kiv entered
volatile sig_atomic_t g_continued = 0;            // continues so far (SIGCONT, or a stop cancelled)
volatile sig_atomic_t g_ending = 0;               // kiv ends: nothing changes from now on
// The bytes waiting when the terminal last came to rest in the command mode.
volatile sig_atomic_t g_rest_pending = 0;

constexpr char kPasteOn[] = "\x1b[?2004h";
constexpr char kPasteOff[] = "\x1b[?2004l";
constexpr char kMouseOn[] = "\x1b[?1000h\x1b[?1003h\x1b[?1015h\x1b[?1006h";
constexpr char kMouseOff[] = "\x1b[?1000l\x1b[?1003l\x1b[?1015l\x1b[?1006l";
constexpr char kAlternateOn[] = "\x1b[?1049h\x1b[2J";
constexpr char kAlternateOff[] = "\x1b[?1049l";
constexpr char kCursorHidden[] = "\x1b[?25l";
constexpr char kCursorShown[] = "\x1b[?25h";
constexpr char kTitlePush[] = "\x1b[22;0t";
constexpr char kTitlePop[] = "\x1b[23;0t";

// The title's whole sequence (OSC 0), and its length (0 while it is rewritten).
constexpr size_t kTitleMost = 4096;
char g_title[kTitleMost];
volatile sig_atomic_t g_title_size = 0;
volatile sig_atomic_t g_title_pushed = 0;  // the terminal's own title is on its stack, kiv's shows

// Writes [n] bytes to the terminal from any context, signal handlers
// included; a terminal that went away is no failure here.
void put(const char* bytes, size_t n) {
  int saved_errno = errno;
  (void)fd_write_all(g_fd, bytes, n);
  errno = saved_errno;
}

template <size_t N>
void put(const char (&sequence)[N]) {
  put(sequence, N - 1);
}

// Whether kiv is in the terminal's foreground. Only there does it set a
// mode or write a sequence: from the background a mode set stops it
// (SIGTTOU), and so does a write under `stty tostop`. A terminal that is not
// kiv's controlling terminal (setsid) has no foreground of kiv's to wait
// for: kiv holds it as a foreground would. Async-signal-safe.
bool foreground_q() {
  if (g_fd < 0) return false;
  const int saved_errno = errno;
  const pid_t group = tcgetpgrp(g_fd);
  const bool held = group == -1 ? errno == ENOTTY : group == getpgrp();
  errno = saved_errno;
  return held;
}

// Holds SIGTSTP and SIGCONT back while it lives: no handler comes between
// the steps of a change to the record.
class Held {
 public:
  Held() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
    pthread_sigmask(SIG_BLOCK, &set, &before_);
  }
  ~Held() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  sigset_t before_;
};

// Reads the mode found when it was not read yet: kiv has set no mode of its
// own, so the terminal shows it. In the foreground only: in the background
// the mode is the shell's. Async-signal-safe.
bool found_read() {
  if (g_found_read) return true;
  if (!foreground_q() || tcgetattr(g_fd, &g_found) != 0) return false;
  g_found_read = 1;
  return true;
}

// The termios of [mode], made from the mode found.
struct termios termios_of(TerminalMode mode) {
  struct termios t = g_found;
  switch (mode) {
    case TerminalMode::kFound: break;
    case TerminalMode::kCommand:
      t.c_lflag &= ~tcflag_t(ICANON | ECHO | IEXTEN);
      // A Ctrl-C drops none of what was written: the halt's row follows it.
      t.c_lflag |= NOFLSH;
      t.c_cc[VMIN] = 1;
      t.c_cc[VTIME] = 0;
      break;
    case TerminalMode::kEdit:
    case TerminalMode::kView:
      t.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
      if (mode == TerminalMode::kView) {
        // NOFLSH: a frame half written stays whole.
        t.c_lflag |= ISIG | NOFLSH;
        t.c_cc[VQUIT] = _POSIX_VDISABLE;
        t.c_cc[VSUSP] = _POSIX_VDISABLE;
      }
      t.c_iflag &= ~tcflag_t(IXON);
      t.c_cc[VMIN] = 1;
      t.c_cc[VTIME] = 0;
      break;
    case TerminalMode::kQuiet:
      t.c_lflag &= ~tcflag_t(ECHO);
      t.c_lflag |= ECHONL;
      break;
  }
  return t;
}

// Sets the termios of [to] when the terminal shows another (or none known);
// false when it refuses. Async-signal-safe.
bool set_mode(TerminalMode to) {
  if (g_shown.mode == sig_atomic_t(to)) return true;
  if (!found_read()) return to == TerminalMode::kFound;
  const sig_atomic_t was = g_shown.mode;
  g_shown.mode = kNotKnown;
  const struct termios mode = termios_of(to);
  if (tcsetattr(g_fd, TCSANOW, &mode) != 0) {
    g_shown.mode = was;
    return false;
  }
  g_shown.mode = sig_atomic_t(to);
  if (to == TerminalMode::kCommand) g_rest_pending = terminal_pending_bytes(g_fd);
  return true;
}

// The sequences a move writes, in one write.
struct Sequences {
  char bytes[160];
  size_t size = 0;
  void add(const char* text) {
    for (size_t n = std::strlen(text); n > 0 && size < sizeof bytes; n--) bytes[size++] = *text++;
  }
};

// Whether the item [shown] differs from [want]; marks it not known when so.
bool differs(volatile sig_atomic_t& shown, bool want) {
  if (shown == sig_atomic_t(want)) return false;
  shown = kNotKnown;
  return true;
}

// Writes what differs between what the terminal shows and [to], and sets
// its mode: the sequences first when the mode found comes back (what comes
// after them comes unmarked, to the terminal's own line editing), after it
// otherwise (a paste between the two is never echoed). True when anything
// was written or set; *[refused] when the terminal refused the mode.
// Async-signal-safe.
bool write_differences(const TerminalState& to, bool* refused = nullptr) {
  const bool alternate = differs(g_shown.alternate, to.alternate);
  const bool paste = differs(g_shown.paste, to.paste);
  const bool mouse = differs(g_shown.mouse, to.mouse);
  const bool cursor = differs(g_shown.cursor_hidden, to.cursor_hidden);
  Sequences out;
  if (alternate && !to.alternate) out.add(kAlternateOff);
  if (paste) out.add(to.paste ? kPasteOn : kPasteOff);
  if (mouse) out.add(to.mouse ? kMouseOn : kMouseOff);
  if (cursor) out.add(to.cursor_hidden ? kCursorHidden : kCursorShown);
  if (alternate && to.alternate) out.add(kAlternateOn);
  const bool mode_first = to.mode != TerminalMode::kFound && to.mode != TerminalMode::kQuiet;
  const bool mode_changes = g_shown.mode != sig_atomic_t(to.mode);
  bool set = true;
  if (mode_first) set = set_mode(to.mode);
  if (out.size) put(out.bytes, out.size);
  if (!mode_first) set = set_mode(to.mode);
  if (alternate) g_shown.alternate = to.alternate;
  if (paste) g_shown.paste = to.paste;
  if (mouse) g_shown.mouse = to.mouse;
  if (cursor) g_shown.cursor_hidden = to.cursor_hidden;
  if (refused) *refused = !set;
  return out.size > 0 || (mode_changes && set);
}

// Writes the title kept in g_title, the terminal's own first pushed on its
// title stack (once). Async-signal-safe.
void write_title() {
  const size_t n = size_t(g_title_size);
  if (n == 0 || !g_title_ok) return;
  if (!g_title_pushed) {
    // The flag first: an end between the two pops an empty stack, which a
    // terminal ignores.
    g_title_pushed = 1;
    put(kTitlePush);
  }
  put(g_title, n);
}

// Gives the terminal its own title back. Async-signal-safe.
void pop_title() {
  if (!g_title_pushed) return;
  put(kTitlePop);
  g_title_pushed = 0;
}

void on_winch(int) { terminal_wake(TerminalWake::kResized); }

// Once kiv is in the foreground again (SIGCONT, or a stop that a continue
// cancelled), its holder gets the state it needs, and a reader of kiv's is
// woken to draw anew. Async-signal-safe.
void come_back() {
  g_continued = g_continued + 1;
  if (g_ending || !foreground_q()) return;
  write_title();
  if (write_differences(g_now) && !g_lent) terminal_wake(TerminalWake::kContinued);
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
  // The shell gets the state found; a child's terminal is its own, but
  // for the title, which is kiv's.
  if (!g_ending && foreground_q()) {
    if (!g_lent) write_differences(kTerminalFound);
    pop_title();
  }
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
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

// SIGTSTP and SIGCONT hold each other back: neither comes between the
// steps of the other.
void set_handler(int signo, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGTSTP);
  sigaddset(&action.sa_mask, SIGCONT);
  action.sa_flags = SA_RESTART;
  sigaction(signo, &action, nullptr);
}

// The device of the terminal [fd] is open on, the terminal itself when it
// was opened as /dev/tty; 0 when [fd] is no terminal.
dev_t device_of(int fd) {
  if (!isatty(fd)) return 0;
  unsigned int device = 0;
  if (ioctl(fd, TIOCGDEV, &device) == 0) return dev_t(device);
  struct stat s;
  return fstat(fd, &s) == 0 ? s.st_rdev : 0;
}

// Whether [fd] is open for writing on the terminal whose device is [device].
bool writes_to_q(int fd, dev_t device) {
  if (device_of(fd) != device) return false;
  const int flags = fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
}

// A reader of kiv's takes the terminal in its foreground only: from the
// background kiv stops as the system stops a background reader, and goes on
// once continued in the foreground. The test and the stop are the system's
// own, made under the terminal's lock (tcdrain, which changes nothing): a
// foreground given meanwhile either comes first, or its continue cancels
// the stop. A stop that does not come (SIGTTOU ignored, an orphaned process
// group) leaves the state owed, and the read itself fails or stops. True
// when it stopped.
bool wait_for_foreground() {
  bool stopped = false;
  while (!foreground_q()) {
    const sig_atomic_t continued = g_continued;
    if (tcdrain(g_fd) != 0 && errno != EINTR) break;
    if (g_continued == continued) break;
    stopped = true;
  }
  return stopped;
}

}  // namespace

void terminal_state_init() {
  const int term = isatty(STDIN_FILENO) ? STDIN_FILENO : isatty(STDOUT_FILENO) ? STDOUT_FILENO : -1;
  const dev_t device = term < 0 ? 0 : device_of(term);
  if (device == 0) return;
  g_title_ok = writes_to_q(STDOUT_FILENO, device);
  if (g_title_ok) {
    g_fd = STDOUT_FILENO;
  } else if (writes_to_q(STDERR_FILENO, device)) {
    g_fd = STDERR_FILENO;
  } else {
    char name[256];
    if (ttyname_r(term, name, sizeof name) != 0) return;
    const int fd = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && writes_to_q(fd, device))
      g_fd = fd;
    else if (fd >= 0)
      close(fd);
  }
}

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

TerminalState terminal_state_now() { return g_now; }

TerminalState terminal_state_resting() {
  TerminalState rest;
  if (g_rests_in_command) {
    rest.mode = TerminalMode::kCommand;
    rest.paste = true;
  }
  return rest;
}

bool terminal_state_move(const TerminalState& next) {
  if (g_fd < 0 || g_ending) return false;
  if (next.mode == TerminalMode::kEdit || next.mode == TerminalMode::kView ||
      next.mode == TerminalMode::kQuiet)
    wait_for_foreground();
  Held held;
  const TerminalState before = g_now;
  g_now = next;
  if (foreground_q()) {
    found_read();
    // A title set, or taken back by a stop, while kiv was in the background.
    if (!g_title_pushed) write_title();
    bool refused = false;
    write_differences(next, &refused);
    if (refused) {
      // Nothing changed: the holder before keeps the terminal as it had it.
      g_now = before;
      write_differences(before);
      return false;
    }
  }
  // From the background it is owed, and set once kiv is in the foreground
  // again (come_back).
  if (next.mode == TerminalMode::kEdit || next.mode == TerminalMode::kView) g_rests_in_command = true;
  return true;
}

void terminal_state_drawn(bool cursor_hidden) {
  Held held;
  g_now.cursor_hidden = cursor_hidden;
  g_shown.cursor_hidden = kNotKnown;
}

void terminal_state_lent(bool lent, bool over_alternate) {
  Held held;
  if (lent) {
    found_read();
    g_lent_over_alternate = over_alternate;
    g_lent = 1;
    return;
  }
  g_lent = 0;
  // What the child may have changed is written whole by the next move.
  g_shown.paste = kNotKnown;
  g_shown.mouse = kNotKnown;
  g_shown.cursor_hidden = kNotKnown;
}

void terminal_state_drop_input() {
  if (foreground_q()) tcflush(g_fd, TCIFLUSH);
}

void terminal_state_halted() {
  if (g_now.mode == TerminalMode::kCommand && !g_lent) terminal_state_drop_input();
}

int terminal_state_typed_ahead() {
  switch (g_now.mode) {
    case TerminalMode::kCommand: return g_rest_pending;
    case TerminalMode::kEdit:
    case TerminalMode::kView: return 0;  // nothing waits for the code that runs: it read all there was
    case TerminalMode::kFound:
    case TerminalMode::kQuiet: break;
  }
  return -1;
}

int terminal_pending_bytes(int fd) {
  int pending = 0;
  return ioctl(fd, FIONREAD, &pending) == 0 ? pending : 0;
}

size_t terminal_read_room(int fd, short revents, size_t most) {
  if (revents & (POLLHUP | POLLERR)) return most;
  return std::min(most, size_t(std::max(terminal_pending_bytes(fd), 0)));
}

bool terminal_state_foreground_q() { return foreground_q(); }

bool terminal_state_wait_for_foreground() { return g_fd >= 0 && wait_for_foreground(); }

void terminal_title_set(const std::string& title) {
  std::string text = "\x1b]0;" + title + "\a";
  if (text.size() > kTitleMost) {
    // Cut within the title, at the start of a character.
    size_t n = kTitleMost - 1;
    while (n > 4 && (uint8_t(text[n]) & 0xC0) == 0x80) n--;
    text.resize(n);
    text += '\a';
  }
  Held held;
  g_title_size = 0;
  text.copy(g_title, text.size());
  g_title_size = sig_atomic_t(text.size());
  // From the background it is written once kiv is in the foreground.
  if (foreground_q()) write_title();
}

void terminal_state_restore_for_exit(bool ours, void (*on_main)()) {
  g_ending = 1;
  if (g_fd < 0 || !ours) {
    on_main();
    return;
  }
  if (g_lent) {
    // The child's: whatever it set is written over whole, and the
    // alternate screen too where kiv had entered it.
    g_shown.mode = kNotKnown;
    g_shown.paste = kNotKnown;
    g_shown.mouse = kNotKnown;
    g_shown.cursor_hidden = kNotKnown;
    if (g_lent_over_alternate) g_shown.alternate = kNotKnown;
  }
  // From the background too: the foreground was that of a child whose tree
  // has ended.
  TerminalState main = kTerminalFound;
  if (g_shown.mode != kNotKnown) main.mode = TerminalMode(g_shown.mode);
  write_differences(main);
  on_main();
  write_differences(kTerminalFound);
  pop_title();
}

}  // namespace kiv
