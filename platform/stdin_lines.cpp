// Lines and bytes of standard input (stdin_lines.h).
#include "platform/stdin_lines.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/signals.h"
#include "platform/terminal_input.h"
#include "platform/terminal_keys.h"

namespace kiv {

namespace {

std::string g_ahead;  // bytes read and not yet taken, from g_taken on
size_t g_taken = 0;
bool g_ended = false;
std::u32string g_partial;  // the start of a line an interrupt cut short
bool g_in_paste = false;   // between a paste's markers, on a terminal

bool terminal_q() {
  static const bool terminal = isatty(STDIN_FILENO) == 1;
  return terminal;
}

// On a terminal, skips the paste markers at g_taken. False when the bytes
// held end inside what may still be one (more are to be read first).
bool skip_markers() {
  if (!terminal_q()) return true;
  for (;;) {
    size_t n = g_ahead.size() - g_taken;
    if (n == 0 || g_ahead[g_taken] != '\x1b') return true;
    size_t m = std::min(n, kPasteMarkerLength);
    bool start = g_ahead.compare(g_taken, m, kPasteStart, m) == 0;
    bool end = g_ahead.compare(g_taken, m, kPasteEnd, m) == 0;
    if (!start && !end) return true;
    if (m < kPasteMarkerLength) return g_ended;
    g_taken += kPasteMarkerLength;
    g_in_paste = start;
  }
}

// On a terminal, what was read and not taken goes back in front of the
// typed-ahead queue, a paste under way with its start marker again.
void give_back() {
  if (!terminal_q()) return;
  terminal_input_unread(std::move(g_ahead), g_taken, g_in_paste);
  g_ahead.clear();
  g_taken = 0;
  g_in_paste = false;
}

enum class ReadMore { kMore, kEnded, kInterrupted };

// One read of standard input into [bytes] once it has bytes, has ended or
// failed: what read gives; -1 with errno EINTR when an interrupt cut the
// wait short, or was pending before it began.
ssize_t read_stdin(void* bytes, size_t n) {
  for (;;) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    if (poll_interruptible(&fd, 1, -1) < 0 && errno == EINTR) {
      if (interrupt_pending_q()) return -1;
      continue;
    }
    // After a failed poll too: the read reports the failure.
    ssize_t got = read(STDIN_FILENO, bytes, n);
    if (got >= 0 || errno != EINTR || interrupt_pending_q()) return got;
  }
}

// Reads more bytes behind those held.
ReadMore read_more() {
  if (terminal_q()) {
    size_t from;
    bool pasting;
    std::string queued = terminal_input_take_unread(&from, &pasting);
    if (from < queued.size() || pasting) {
      if (g_taken >= g_ahead.size()) {
        // Moved in whole, without a copy.
        g_ahead = std::move(queued);
        g_taken = from;
        g_in_paste = pasting;
      } else {
        if (pasting) g_ahead += kPasteStart;
        g_ahead.append(queued, from, std::string::npos);
      }
      return ReadMore::kMore;
    }
  }
  if (g_ended) return ReadMore::kEnded;
  if (g_taken > 0) {
    g_ahead.erase(0, g_taken);
    g_taken = 0;
  }
  char buffer[4096];
  ssize_t n = read_stdin(buffer, sizeof buffer);
  if (n > 0) {
    g_ahead.append(buffer, size_t(n));
    return ReadMore::kMore;
  }
  if (n < 0 && errno == EINTR) return ReadMore::kInterrupted;
  g_ended = true;
  return ReadMore::kEnded;
}

}  // namespace

bool stdin_read_line(std::u32string* out) {
  struct GiveBack {
    ~GiveBack() { give_back(); }
  } give_back_at_the_end;
  bool any = !g_partial.empty();
  size_t start = out->size();
  out->append(g_partial);
  g_partial.clear();
  for (;;) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(g_ahead.data());
    size_t n = g_ahead.size();
    while (skip_markers() && g_taken < n) {
      uint32_t cp;
      size_t used = utf8_decode_lenient(p + g_taken, n - g_taken, g_ended, &cp);
      if (used == 0) break;  // a sequence split between reads
      g_taken += used;
      if (cp == '\n') return true;
      out->push_back(char32_t(cp));
      any = true;
    }
    ReadMore more = read_more();
    if (more == ReadMore::kInterrupted) {
      g_partial = out->substr(start);
      out->resize(start);
      return false;
    }
    if (more == ReadMore::kEnded) {
      // A sequence cut short by the end of the input.
      p = reinterpret_cast<const uint8_t*>(g_ahead.data());
      n = g_ahead.size();
      while (skip_markers() && g_taken < n) {
        uint32_t cp;
        g_taken += utf8_decode_lenient(p + g_taken, n - g_taken, true, &cp);
        out->push_back(char32_t(cp));
        any = true;
      }
      return any;
    }
  }
}

size_t stdin_read_bytes(uint8_t* bytes, size_t n) {
  if (n == 0) return 0;
  struct GiveBack {
    ~GiveBack() { give_back(); }
  } give_back_at_the_end;
  // On a terminal the bytes go through the buffer, for its markers and queue.
  if (terminal_q()) {
    for (;;) {
      bool whole = skip_markers();
      if (whole && g_taken < g_ahead.size()) break;
      if (read_more() != ReadMore::kMore) break;
    }
  }
  if (g_taken >= g_ahead.size()) {
    if (g_ended || terminal_q()) return 0;
    ssize_t got = read_stdin(bytes, n);
    if (got > 0) return size_t(got);
    if (!(got < 0 && errno == EINTR)) g_ended = true;
    return 0;
  }
  size_t k = 0;
  while (k < n && g_taken < g_ahead.size()) {
    if (g_ahead[g_taken] == '\x1b' && k > 0) {
      // A marker's start at the end waits for the next read.
      size_t before = g_taken;
      if (!skip_markers()) break;
      if (g_taken != before) continue;
    }
    bytes[k++] = uint8_t(g_ahead[g_taken++]);
  }
  return k;
}

}  // namespace kiv
