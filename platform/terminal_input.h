// Reading keys from a terminal in raw mode: the decoder (terminal_keys.h) fed
// from the descriptor, the escape wait, the wake-ups of the self-pipe
// (terminal_mode.h) and the cursor position query. Shared by the line editor
// and the text-mode GUI.
#pragma once

#include <cstdint>
#include <string>

#include "platform/terminal_keys.h"
#include "platform/terminal_mode.h"

namespace kiv {

// How long the cursor position query waits for the terminal's reply.
inline constexpr int kPositionWaitMs = 100;

// Standard input's typed-ahead queue: bytes a reader took from the terminal
// and did not use when its turn ended (the line editor after the Enter that
// ends a line, a view before the question an actor asks, the question after
// its answer). Whoever reads standard input next, a TerminalInput of
// descriptor 0 or a view, takes them first, before what the terminal sends.
//
// Puts [bytes] in front of the queue: they were read before what it holds.
void terminal_input_unread(const std::string& bytes);
// Takes the whole queue, for a reader of standard input that is no
// TerminalInput (the view's).
std::string terminal_input_take_unread();

class TerminalInput {
 public:
  enum class Result : uint8_t {
    kKey,          // a key in *key
    kEnd,          // the input ended: a read gave 0 bytes or failed (EIO)
    kResized,      // SIGWINCH: the size may have changed
    kContinued,    // SIGCONT after a stop: raw mode is on again, draw anew
    kInterrupted,  // an interrupt (platform/signals.h) is pending: SIGINT came
  };

  explicit TerminalInput(int fd) : fd_(fd) {}

  // Waits for the next key (a lone ESC for kEscapeWaitMs). Cursor position
  // reports that arrive here answer no query: they are dropped. [*pasted],
  // when given, says whether the key is text of a bracketed paste. Keys
  // already read come first; then a pending interrupt is kInterrupted, however
  // close to the wait it came, before the bytes not yet read.
  Result read_key(int32_t* key, bool* pasted = nullptr);

  // Asks the terminal where the cursor is (CSI 6n, written to [out_fd]) and
  // waits up to kPositionWaitMs for the reply; keys typed meanwhile stay
  // undecoded, for read_key or take_ahead, and wake-ups for read_key. The
  // 0-based column, or 0 when no reply came or an interrupt cut the wait
  // short.
  int query_cursor_column(int out_fd);

  // Takes the bytes read and not decoded yet, typed ahead of whoever reads
  // next; a paste under way gets its start marker again.
  std::string take_ahead();

 private:
  // Reads what the descriptor has, waiting at most [timeout_ms] (-1: no
  // limit). 1 bytes came, 0 time ran out, -1 the input ended, 2 a wake-up
  // or an interrupt, pending before the wait or come during it.
  int fill(int timeout_ms);
  // Moves the typed-ahead queue behind the bytes held, when this reads
  // standard input; false when there was nothing to move.
  bool take_unread();

  int fd_;
  KeyDecoder decoder_;
  TerminalWake held_wake_ = TerminalWake::kNone;  // came while a position query waited
  bool ended_ = false;
};

}  // namespace kiv
