// GUI mode of the terminal (terminal_gui.h). What the view asks of the
// terminal (its mode, mouse reporting, the alternate screen) is the
// record's (terminal_state.h); here are the reads, the waits and the output
// held.
#include "platform/terminal_gui.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/held_text.h"
#include "platform/signals.h"
#include "platform/stdio.h"
#include "platform/terminal_state.h"
#include "platform/terminal_wake.h"

namespace kiv {

namespace {

volatile sig_atomic_t g_active = 0;
bool g_input_ended = false;
char g_exit_text[kGuiExitTextMax];
volatile sig_atomic_t g_exit_text_size = 0;  // 0 while it is rewritten
// Output held while the alternate screen shows (held_text.h): made at the
// first full-screen view and kept; it changes only on the thread that
// prints, while the signals that end the process are held back, and that
// thread is the one they reach, so the before-exit hook finds it steady or
// skips it. Writing it out keeps how much of the file and of memory is out,
// so an end midway goes on from there.
HeldText* g_held = nullptr;
constexpr HeldTextLimits kGuiHeldLimits = {.spill_at = kGuiHeldMax,
                                           .keep = kGuiHeldTail,
                                           .memory_max = kGuiHeldMemoryMax,
                                           .chunk = size_t(64) << 10};
off_t g_held_file_out = 0;     // of the file, the bytes already written out
size_t g_held_memory_out = 0;  // of memory, the bytes already written out
volatile sig_atomic_t g_held_note_out = 0;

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
    const int fd = g_held->file();
    if (fd < 0 || g_held_file_out >= g_held->committed()) break;
    size_t want = size_t(std::min<off_t>(off_t(sizeof buffer), g_held->committed() - g_held_file_out));
    ssize_t n = pread(fd, buffer, want, g_held_file_out);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!put_piece(buffer, size_t(n), &g_held_file_out)) return;
  }
  size_t n;
  while (const char* piece = g_held->memory_piece(g_held_memory_out, sizeof buffer, &n))
    if (!put_piece(piece, n, &g_held_memory_out)) return;
  const char* note = g_held->note(&n);
  if (n && !g_held_note_out) {
    g_held_note_out = 1;
    (void)fd_write_all(STDERR_FILENO, note, n);
  }
}

// Writes the output held, then forgets it and closes the file.
void write_held() {
  if (!g_held || !g_held->steady_q()) return;
  {
    // Every print comes out: a Ctrl-C meanwhile stops the code after them.
    InterruptKept kept;
    write_held_out(true);
  }
  EndSignalsHeld held;
  g_held->clear();
  g_held_file_out = 0;
  g_held_memory_out = 0;
  g_held_note_out = 0;
}

}  // namespace

bool terminal_gui_enter() {
  if (g_active) return true;
  if (!stdio_are_terminals()) return false;
  terminal_signals_install();
  TerminalState view;
  view.mode = TerminalMode::kView;
  view.paste = true;
  if (!terminal_state_move(view)) return false;
  g_input_ended = false;
  g_active = 1;
  return true;
}

void terminal_gui_leave() {
  if (!g_active) return;
  g_exit_text_size = 0;
  // The output held comes out in the view's mode, whose NOFLSH keeps a
  // Ctrl-C meanwhile from dropping what the terminal has not shown yet.
  terminal_gui_alternate_screen(false);
  // Bracketed paste stays on where code runs in the command mode.
  terminal_state_move(terminal_state_resting());
  g_active = 0;
}

bool terminal_gui_active() { return g_active; }

void terminal_gui_mouse(bool on) {
  if (!g_active) return;
  TerminalState view = terminal_state_now();
  if (view.mouse == on) return;
  view.mouse = on;
  terminal_state_move(view);
}

void terminal_gui_alternate_screen(bool on) {
  if (!g_active) return;
  TerminalState view = terminal_state_now();
  if (view.alternate == on) return;
  if (on) {
    // Temporary files go to $TMPDIR, else (or when none can be made there)
    // to /tmp.
    if (!g_held) g_held = new HeldText(kGuiHeldLimits);
    const char* folder = std::getenv("TMPDIR");
    if (!folder || !*folder) folder = "/tmp";
    g_held->set_folders(folder, std::strcmp(folder, "/tmp") != 0 ? "/tmp" : nullptr);
  }
  view.alternate = on;
  terminal_state_move(view);
  if (!on) write_held();
}

void terminal_gui_hold(const char* bytes, size_t n) {
  if (g_held) g_held->append(bytes, n);
}

std::string terminal_gui_held_tail(size_t lines) { return g_held ? g_held->tail(lines) : std::string(); }

bool terminal_gui_alternate_screen_q() { return g_active && terminal_state_now().alternate; }

uint8_t terminal_gui_wait(int timeout_ms) {
  if (timeout_ms < 0) timeout_ms = 0;
  if (!g_active || g_input_ended) {
    if (timeout_ms > 0) os_sleep_ms(timeout_ms);
    return kGuiWakeNone;
  }
  // In the background the view stops, as a reader does.
  terminal_state_wait_for_foreground();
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
    // What was there may be the shell's once kiv is in the foreground.
    if (terminal_state_wait_for_foreground()) continue;
    // No more than is there: a read that waits would hold the view up.
    uint8_t buffer[4096];
    const size_t want = terminal_read_room(STDIN_FILENO, fd.revents, sizeof buffer);
    if (want == 0) return total;
    ssize_t n = read(STDIN_FILENO, buffer, want);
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

void terminal_gui_exit_text_out() {
  if (!g_active) return;
  if (size_t n = size_t(g_exit_text_size)) (void)fd_write_all(STDOUT_FILENO, g_exit_text, n);
}

void terminal_gui_held_out() {
  if (g_held && g_held->steady_q()) write_held_out(false);
}

}  // namespace kiv
