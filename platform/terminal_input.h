// Reading keys from a terminal in raw mode: the decoder (terminal_keys.h) fed
// from the descriptor, the escape wait, the wake-ups of the self-pipe
// (terminal_wake.h), the cursor position query and what its readers know of
// the replies (those due, a view's query out). Shared by the line editor and
// the text-mode GUI.
//
// The reader takes no more from the terminal than the keys it uses: one byte
// a read, and a bracketed paste whole but never past its end marker. So keys
// typed past the end of a line stay in the terminal for whoever reads next,
// a child process included (nothing can be put back into a terminal).
#pragma once

#include <cstdint>
#include <string>

#include "platform/terminal_keys.h"
#include "platform/terminal_wake.h"

namespace kiv {

// How long the cursor position query waits for the terminal's reply.
inline constexpr int kPositionWaitMs = 100;
// How long the rest of a paste a reader is taking whole may keep it waiting
// between two of its bytes.
inline constexpr int kPasteWaitMs = 1000;

// Standard input's typed-ahead queue: bytes a reader took from the terminal
// and did not use when its turn ended (the line editor after the Enter that
// ends a line, a view before the question an actor asks, the question after
// its answer). Whoever reads standard input next, a TerminalInput of
// descriptor 0 or a view, takes them first, before what the terminal sends.
//
// Puts [bytes] from [from] in front of the queue: they were read before what
// it holds. [pasting]: they start inside a paste. The bytes are moved, not
// copied, into an empty queue, so that the rest of a long paste handed on at
// every line costs nothing.
void terminal_input_unread(std::string bytes, size_t from = 0, bool pasting = false);
// Takes the whole queue: the bytes from [*from], starting inside a paste when
// [*pasting].
std::string terminal_input_take_unread(size_t* from, bool* pasting);
// Takes the whole queue as the terminal sent it (a paste under way with its
// start marker again), for a reader of standard input that is no
// TerminalInput (the view's).
std::string terminal_input_take_unread();

// Cursor position replies still due to a query whose reader stopped waiting
// (it timed out, or a view handed the terminal to a question): the next
// reports to arrive are those replies, whoever reads them. A report that
// comes while no query is out and no reply is due is a key (Shift+F3) or
// nothing.
void terminal_input_reply_due();
// True, and one reply fewer due, when a report is an earlier query's reply.
bool terminal_input_take_due_reply();

// Whether a view's cursor position query is out, its reply not read yet:
// the view goes on while the reply comes, and a lend of the terminal waits
// for it before a child has the terminal, which would read it as keys
// (platform/terminal_lend.h).
void terminal_input_set_query_out(bool out);
bool terminal_input_query_out_q();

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
  // reports that arrive here answer no query: a reply due is dropped, any
  // other report is the key it stands for (F3) or nothing. [*pasted], when
  // given, says whether the key is text of a bracketed paste. Keys already
  // read come first; then a pending interrupt is kInterrupted, however close
  // to the wait it came, before the bytes not yet read.
  Result read_key(int32_t* key, bool* pasted = nullptr);

  // True when the terminal holds bytes not read yet: a query's reply would
  // come after them, and a query would read them.
  bool keys_waiting() const;

  // Asks the terminal where the cursor is (CSI 6n, written to [out_fd]) and
  // waits up to kPositionWaitMs for the reply; keys typed meanwhile stay
  // undecoded, for read_key or take_ahead, and wake-ups for read_key. The
  // 0-based column, or 0 when no reply came or an interrupt cut the wait
  // short (the reply is then due).
  int query_cursor_column(int out_fd);

  // Reads the rest of a paste under way, up to its end marker: a paste is
  // taken whole, so that the reader after this one gets none of it and no
  // marker. Gives up after kPasteWaitMs without a byte, at the end of the
  // input or at an interrupt.
  void take_whole_paste();

  // Takes the bytes read and not decoded yet, typed ahead of whoever reads
  // next; a paste under way gets its start marker again.
  std::string take_ahead();
  // Puts them in front of the typed-ahead queue (terminal_input_unread),
  // without a copy.
  void hand_on();

  // Drops the wake-ups that came before a reader's turn (a SIGCONT while
  // code ran): the reader draws from scratch anyway.
  void forget_wakes();

 private:
  // Reads what the descriptor has, no further than the decoder's read room,
  // waiting at most [timeout_ms] (-1: no limit). 1 bytes came, 0 time ran
  // out, -1 the input ended, 2 a wake-up or an interrupt, pending before the
  // wait or come during it.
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
