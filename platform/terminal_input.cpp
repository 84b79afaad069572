// The key reader over a terminal descriptor (terminal_input.h).
#include "platform/terminal_input.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>

#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/stdio.h"
#include "platform/terminal_state.h"
#include "platform/terminal_wake.h"

namespace kiv {

namespace {

// terminal_input_unread's bytes, not yet taken: those from [from] on.
struct Unread {
  std::string bytes;
  size_t from = 0;
  bool pasting = false;  // they start inside a paste
  bool empty() const { return from >= bytes.size() && !pasting; }
};
Unread g_unread;
// Replies due; a terminal that answers no query leaves no more than this many.
int g_replies_due = 0;
constexpr int kRepliesDueMax = 2;
bool g_query_out = false;

// [bytes] from [from] as the terminal sent them.
std::string as_sent(const std::string& bytes, size_t from, bool pasting) {
  std::string sent = pasting ? kPasteStart : "";
  if (from < bytes.size()) sent.append(bytes, from, std::string::npos);
  return sent;
}

}  // namespace

void terminal_input_unread(std::string bytes, size_t from, bool pasting) {
  if (from >= bytes.size() && !pasting) return;
  if (g_unread.empty()) {
    g_unread = {std::move(bytes), from, pasting};
    return;
  }
  std::string joined =
      as_sent(bytes, from, pasting) + as_sent(g_unread.bytes, g_unread.from, g_unread.pasting);
  g_unread = {std::move(joined), 0, false};
}

std::string terminal_input_take_unread(size_t* from, bool* pasting) {
  Unread taken = std::move(g_unread);
  g_unread = {};
  *from = taken.from;
  *pasting = taken.pasting;
  return std::move(taken.bytes);
}

std::string terminal_input_take_unread() {
  size_t from;
  bool pasting;
  std::string bytes = terminal_input_take_unread(&from, &pasting);
  return from == 0 && !pasting ? bytes : as_sent(bytes, from, pasting);
}

void terminal_input_reply_due() { g_replies_due = std::min(g_replies_due + 1, kRepliesDueMax); }

bool terminal_input_take_due_reply() {
  if (g_replies_due == 0) return false;
  g_replies_due--;
  return true;
}

void terminal_input_set_query_out(bool out) { g_query_out = out; }

bool terminal_input_query_out_q() { return g_query_out; }

bool TerminalInput::take_unread() {
  if (fd_ != STDIN_FILENO || g_unread.empty()) return false;
  size_t from;
  bool pasting;
  std::string bytes = terminal_input_take_unread(&from, &pasting);
  decoder_.adopt(std::move(bytes), from, pasting);
  return true;
}

int TerminalInput::fill(int timeout_ms) {
  if (take_unread()) return 1;
  if (ended_) return -1;
  // In the background the reader stops before it waits; continued in the
  // foreground, it has the continue's wake-up first.
  if (terminal_state_wait_for_foreground()) return 2;
  pollfd fds[2] = {{fd_, POLLIN, 0}, {terminal_wake_fd(), POLLIN, 0}};
  nfds_t count = fds[1].fd >= 0 ? 2 : 1;
  int ready = poll_interruptible(fds, count, timeout_ms);
  if (ready < 0) return errno == EINTR ? 2 : -1;
  if (ready == 0) return 0;
  if (count == 2 && (fds[1].revents & POLLIN)) return 2;
  // Put in the background while it waited: what was there may be the
  // shell's once kiv is continued in the foreground.
  if (terminal_state_wait_for_foreground()) return 2;
  // No more than is there: a read that waits would miss the wake-ups.
  uint8_t buffer[16];
  const size_t want = terminal_read_room(fd_, fds[0].revents, std::min(decoder_.read_room(), sizeof buffer));
  if (want == 0) return 0;
  ssize_t n = read(fd_, buffer, want);
  if (n > 0) {
    decoder_.feed(buffer, size_t(n));
    return 1;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 1;
  ended_ = true;  // 0 bytes, EIO or any other failure: never read in a loop again
  return -1;
}

TerminalInput::Result TerminalInput::read_key(int32_t* key, bool* pasted) {
  bool ignored;
  if (!pasted) pasted = &ignored;
  for (;;) {
    if (held_wake_ != TerminalWake::kNone) {
      TerminalWake why = held_wake_;
      held_wake_ = TerminalWake::kNone;
      return why == TerminalWake::kContinued ? Result::kContinued : Result::kResized;
    }
    int row, col;
    KeyDecoder::Event e = decoder_.next(false, key, &row, &col, pasted);
    if (e == KeyDecoder::Event::kKey) return Result::kKey;
    if (e == KeyDecoder::Event::kPosition) {
      if (!terminal_input_take_due_reply() && *key != kKeyOther) return Result::kKey;
      continue;
    }
    bool waiting = !decoder_.empty();
    int got = fill(waiting ? kEscapeWaitMs : -1);
    if (got == 0 || (got == -1 && waiting)) {
      e = decoder_.next(true, key, &row, &col, pasted);
      if (e == KeyDecoder::Event::kKey) return Result::kKey;
      if (e == KeyDecoder::Event::kPosition && !terminal_input_take_due_reply() && *key != kKeyOther)
        return Result::kKey;
      continue;
    }
    if (got == -1) return Result::kEnd;
    if (got == 2 && interrupt_pending_q()) return Result::kInterrupted;
    if (got == 2) {
      TerminalWake why = terminal_take_wake();
      if (why == TerminalWake::kContinued) return Result::kContinued;
      if (why == TerminalWake::kResized) return Result::kResized;
    }
  }
}

bool TerminalInput::keys_waiting() const {
  pollfd fd = {fd_, POLLIN, 0};
  return !ended_ && poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN);
}

void TerminalInput::take_whole_paste() {
  size_t from = 0;
  while (decoder_.pasting() && !decoder_.paste_end_held(&from)) {
    int got = fill(kPasteWaitMs);
    if (got == 2 && !interrupt_pending_q()) {
      // A wake-up: kept for the reader.
      TerminalWake why = terminal_take_wake();
      if (why == TerminalWake::kContinued || held_wake_ == TerminalWake::kNone) held_wake_ = why;
      continue;
    }
    if (got != 1) return;
  }
}

void TerminalInput::forget_wakes() {
  held_wake_ = TerminalWake::kNone;
  (void)terminal_take_wake();
}

std::string TerminalInput::take_ahead() {
  std::string bytes = decoder_.pasting() ? kPasteStart : "";
  return bytes + decoder_.take();
}

void TerminalInput::hand_on() {
  const bool pasting = decoder_.pasting();
  size_t from;
  std::string bytes = decoder_.take(&from);
  terminal_input_unread(std::move(bytes), from, pasting);
}

int TerminalInput::query_cursor_column(int out_fd) {
  static const char kQuery[] = "\x1b[6n";
  take_unread();
  if (fd_write_all(out_fd, kQuery, sizeof kQuery - 1) != 0) return 0;
  // Bytes read before the query cannot answer it (a late reply to an
  // earlier one is read_key's to drop).
  size_t from = decoder_.held();
  int64_t deadline = os_monotonic_ms() + kPositionWaitMs;
  for (;;) {
    int row, col;
    if (decoder_.take_position(&from, &row, &col)) {
      if (terminal_input_take_due_reply()) continue;  // an earlier query's
      return col > 0 ? col - 1 : 0;
    }
    // Once the time is up, what has come already is still looked at: a
    // process that ran late finds a reply waiting.
    int64_t left = std::max<int64_t>(deadline - os_monotonic_ms(), 0);
    int got = fill(int(left));
    if (got == -1) return 0;
    if (got == 2 && interrupt_pending_q()) {
      terminal_input_reply_due();
      return 0;
    }
    if (got == 2) {
      // A wake-up during the query: kept for the reader.
      TerminalWake why = terminal_take_wake();
      if (why == TerminalWake::kContinued || held_wake_ == TerminalWake::kNone) held_wake_ = why;
    }
    if (left == 0 && got == 0) {
      terminal_input_reply_due();
      return 0;
    }
  }
}

}  // namespace kiv
