// GUI mode of the terminal (terminal_gui.h). The flags the before-exit hook
// reads are set before a sequence turns a mode on and cleared after the
// sequence that turns it off, so a signal between the two writes what is
// already true, which does no harm.
#include "platform/terminal_gui.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/stdio.h"
#include "platform/terminal_mode.h"

namespace kiv {

namespace {

volatile sig_atomic_t g_active = 0;
volatile sig_atomic_t g_mouse = 0;
volatile sig_atomic_t g_alternate = 0;
bool g_input_ended = false;
char g_exit_text[kGuiExitTextMax];
volatile sig_atomic_t g_exit_text_size = 0;  // 0 while it is rewritten
// Output held while the alternate screen shows: the older part in the file
// (-1: none yet, or none could be made), its first g_held_committed bytes,
// then the newest in memory. Both change only while the signals that end
// the process are held back (EndSignalsHeld), on the thread that prints,
// which is the thread they reach; so the before-exit hook they run finds
// the two consistent. Writing them out keeps how much of each is out, so
// an end midway goes on from there.
std::string g_held;
volatile sig_atomic_t g_held_file = -1;
volatile sig_atomic_t g_held_steady = 1;  // 0 while the held text changes (a fault then skips it)
off_t g_held_committed = 0;
off_t g_held_file_out = 0;     // of the file, the bytes already written out
size_t g_held_memory_out = 0;  // of g_held, the bytes already written out
// Lines dropped because the file failed, and the note that says so, written
// to standard error after the held text (0: none).
size_t g_held_lost_lines = 0;
char g_held_note[320];
volatile sig_atomic_t g_held_note_size = 0;
int g_held_file_error = 0;  // the errno of the file's failure: no further file is tried

constexpr char kMouseOn[] = "\x1b[?1000h\x1b[?1003h\x1b[?1015h\x1b[?1006h";
constexpr char kMouseOff[] = "\x1b[?1000l\x1b[?1003l\x1b[?1015l\x1b[?1006l";
constexpr char kAlternateOn[] = "\x1b[?1049h\x1b[2J";
constexpr char kAlternateOff[] = "\x1b[?1049l";
constexpr char kCursorShown[] = "\x1b[?25h";

// Writes a constant sequence to standard output; a terminal that went away
// is no failure here.
template <size_t N>
void put(const char (&sequence)[N]) {
  (void)fd_write_all(STDOUT_FILENO, sequence, N - 1);
}

// The folder temporary files go to: $TMPDIR when set, else /tmp.
const char* temporary_folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

// A new temporary file that has no name, open for reading and writing;
// -1 with errno when none can be made.
int open_unnamed_file() {
  const char* folder = temporary_folder();
  int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // A file system without unnamed files: a named one, unlinked at once.
  std::string path = std::string(folder) + "/kiv-held-XXXXXX";
  fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) unlink(path.c_str());
  return fd;
}

// Drops the first [n] bytes of the held text for good: counts their lines
// and says why in the note.
void drop_held(size_t n) {
  for (size_t i = 0; i < n; i++) g_held_lost_lines += g_held[i] == '\n';
  g_held.erase(0, n);
  int size = std::snprintf(g_held_note, sizeof g_held_note,
                           "kiv: %zu lines printed while the full-screen view showed are lost: no temporary "
                           "file for them in %s (%s)\n",
                           g_held_lost_lines, temporary_folder(), std::strerror(g_held_file_error));
  g_held_note_size = sig_atomic_t(std::min(size_t(size > 0 ? size : 0), sizeof g_held_note - 1));
}

// Where the held text is cut so that about its last [keep] bytes stay:
// after a line end, or else before a character's first byte.
size_t held_cut(size_t keep) {
  size_t cut = g_held.size() - keep;
  size_t line = g_held.find('\n', cut);
  if (line != std::string::npos) return line + 1;
  while (cut < g_held.size() && (uint8_t(g_held[cut]) & 0xC0) == 0x80) cut++;
  return cut;
}

// Writes [n] bytes of [data] to the held file at the end of what it holds
// committed; returns how many went (all of them, or those before the errno
// in *[error]). The bytes count only once committed.
size_t write_to_file(int fd, const char* data, size_t n, int* error) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = pwrite(fd, data + done, n - done, g_held_committed + off_t(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      *error = w < 0 ? errno : ENOSPC;
      break;
    }
    done += size_t(w);
  }
  return done;
}

// The held text passed kGuiHeldMax: all but its last kGuiHeldTail bytes go
// to the file. When the file cannot be made or written, what it took stays
// in it and the oldest of the rest is dropped, down to kGuiHeldMax. The
// bytes are written while an end may come (it writes the file as committed
// and the whole text in memory); they are committed, and taken from memory,
// while ends are held back.
void spill_held() {
  if (!g_held_file_error) {
    int fd = g_held_file;
    if (fd < 0) {
      fd = open_unnamed_file();
      if (fd < 0) g_held_file_error = errno;
      g_held_file = fd;
    }
    if (fd >= 0) {
      size_t cut = held_cut(kGuiHeldTail);
      int error = 0;
      size_t written = write_to_file(fd, g_held.data(), cut, &error);
      EndSignalsHeld held;
      g_held_steady = 0;
      g_held_committed += off_t(written);
      g_held.erase(0, written);
      g_held_steady = 1;
      if (error == 0) return;
      g_held_file_error = error;
    }
  }
  if (g_held.size() > kGuiHeldMax) {
    EndSignalsHeld held;
    g_held_steady = 0;
    drop_held(held_cut(kGuiHeldMax));
    g_held_steady = 1;
  }
}

// Writes out what is held and not yet out, from where the last write of it
// stopped: the file's committed bytes, then memory, then the note. Each
// piece goes out while ends are held back when [one_piece_each] (the way
// out after a view), and counts as out at once, so an end that comes
// between two pieces goes on from the next. The before-exit hook runs this
// too, with a buffer on the stack (it may run on a signal's stack).
void write_held_out(bool one_piece_each) {
  // Writes one piece to standard output and adds its length to *[out];
  // false when standard output fails.
  auto put_piece = [one_piece_each](const char* data, size_t n, auto* out) {
    std::optional<EndSignalsHeld> held;
    if (one_piece_each) held.emplace();
    if (fd_write_all(STDOUT_FILENO, data, n) != 0) return false;
    *out += n;
    return true;
  };
  char buffer[4096];
  for (;;) {
    const int fd = g_held_file;
    if (fd < 0 || g_held_file_out >= g_held_committed) break;
    size_t want = size_t(std::min<off_t>(off_t(sizeof buffer), g_held_committed - g_held_file_out));
    ssize_t n = pread(fd, buffer, want, g_held_file_out);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!put_piece(buffer, size_t(n), &g_held_file_out)) return;
  }
  while (g_held_memory_out < g_held.size()) {
    size_t n = std::min(g_held.size() - g_held_memory_out, sizeof buffer);
    if (!put_piece(g_held.data() + g_held_memory_out, n, &g_held_memory_out)) return;
  }
  if (size_t n = size_t(g_held_note_size)) {
    g_held_note_size = 0;
    (void)fd_write_all(STDERR_FILENO, g_held_note, n);
  }
}

// Writes the output held, then forgets it and closes the file.
void write_held() {
  if (!g_held_steady) return;
  {
    // Every print comes out: a Ctrl-C meanwhile stops the code after them.
    InterruptKept kept;
    write_held_out(true);
  }
  EndSignalsHeld held;
  g_held_steady = 0;
  const int fd = g_held_file;
  g_held_file = -1;
  if (fd >= 0) close(fd);
  g_held.clear();
  g_held.shrink_to_fit();
  g_held_committed = 0;
  g_held_file_out = 0;
  g_held_memory_out = 0;
  g_held_note_size = 0;
  g_held_lost_lines = 0;
  g_held_file_error = 0;
  g_held_steady = 1;
}

}  // namespace

bool terminal_gui_enter() {
  if (g_active) return true;
  if (!stdio_are_terminals()) return false;
  terminal_signals_install();
  if (!raw_mode_on(STDIN_FILENO, true)) return false;
  g_input_ended = false;
  g_active = 1;
  bracketed_paste(true);
  return true;
}

void terminal_gui_leave() {
  if (!g_active) return;
  g_exit_text_size = 0;
  terminal_gui_mouse(false);
  terminal_gui_alternate_screen(false);
  // Frames may hide the cursor: it is shown again on the way out.
  put(kCursorShown);
  bracketed_paste(false);
  raw_mode_off();
  g_active = 0;
}

bool terminal_gui_active() { return g_active; }

void terminal_gui_mouse(bool on) {
  if (!g_active || bool(g_mouse) == on) return;
  if (on) {
    g_mouse = 1;
    put(kMouseOn);
  } else {
    put(kMouseOff);
    g_mouse = 0;
  }
}

void terminal_gui_alternate_screen(bool on) {
  if (!g_active || bool(g_alternate) == on) return;
  if (on) {
    g_alternate = 1;
    put(kAlternateOn);
  } else {
    put(kAlternateOff);
    g_alternate = 0;
    write_held();
  }
}

void terminal_gui_hold(const char* bytes, size_t n) {
  {
    EndSignalsHeld held;
    g_held_steady = 0;
    g_held.append(bytes, n);
    g_held_steady = 1;
  }
  if (g_held.size() > kGuiHeldMax) spill_held();
}

std::string terminal_gui_held_tail(size_t lines) {
  if (lines == 0 || g_held.empty()) return {};
  size_t start = g_held.size();
  // An unfinished last line is one of them; a finished one ends at its LF.
  if (g_held.back() == '\n') start--;
  while (start > 0) {
    size_t line = g_held.rfind('\n', start - 1);
    if (line == std::string::npos) {
      start = 0;
      break;
    }
    if (--lines == 0) {
      start = line + 1;
      break;
    }
    start = line;
  }
  return g_held.substr(start);
}

bool terminal_gui_alternate_screen_q() { return g_alternate; }

uint8_t terminal_gui_wait(int timeout_ms) {
  if (timeout_ms < 0) timeout_ms = 0;
  if (!g_active || g_input_ended) {
    if (timeout_ms > 0) os_sleep_ms(timeout_ms);
    return kGuiWakeNone;
  }
  int64_t deadline = os_monotonic_ms() + timeout_ms;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {terminal_wake_fd(), POLLIN, 0}};
    nfds_t count = fds[1].fd >= 0 ? 2 : 1;
    int ready = poll(fds, count, timeout_ms);
    if (ready < 0 && errno == EINTR) {
      if (interrupt_pending_q()) return kGuiWakeNone;
      timeout_ms = int(deadline - os_monotonic_ms());
      if (timeout_ms < 0) timeout_ms = 0;
      continue;
    }
    if (ready <= 0) return kGuiWakeNone;
    uint8_t woke = kGuiWakeNone;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) woke |= kGuiWakeInput;
    if (count == 2 && (fds[1].revents & POLLIN)) {
      // A SIGCONT wake-up: raw mode is on again, and the frame is drawn anew
      // as after a resize.
      if (terminal_take_wake() != TerminalWake::kNone) woke |= kGuiWakeResized;
    }
    return woke;
  }
}

size_t terminal_gui_read(KeyDecoder& decoder) {
  size_t total = 0;
  if (!g_active || g_input_ended) return 0;
  for (;;) {
    pollfd fd = {STDIN_FILENO, POLLIN, 0};
    int ready = poll(&fd, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(fd.revents & (POLLIN | POLLHUP | POLLERR))) return total;
    uint8_t buffer[4096];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      g_input_ended = true;  // never polled in a loop again
      return total;
    }
    decoder.feed(buffer, size_t(n));
    total += size_t(n);
  }
}

void terminal_gui_discard() {
  KeyDecoder dropped;
  terminal_gui_read(dropped);
}

void terminal_gui_set_exit_text(const char* text, size_t n) {
  g_exit_text_size = 0;
  if (!text || n > kGuiExitTextMax) return;
  for (size_t i = 0; i < n; i++) g_exit_text[i] = text[i];
  g_exit_text_size = sig_atomic_t(n);
}

void terminal_gui_restore_for_exit() {
  if (!g_active) return;
  if (size_t n = size_t(g_exit_text_size)) (void)fd_write_all(STDOUT_FILENO, g_exit_text, n);
  if (g_mouse) put(kMouseOff);
  if (g_alternate) put(kAlternateOff);
  put(kCursorShown);
  if (g_held_steady) write_held_out(false);
}

}  // namespace kiv
