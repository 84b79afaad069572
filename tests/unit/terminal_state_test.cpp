// The record of the terminal's state (platform/terminal_state.h) and the
// lend (platform/terminal_lend.h), on a pseudo-terminal: what each change of
// hands writes. Each case runs in a child process whose controlling terminal
// is the slave side, standard input, output and error on it, so the record
// starts fresh and kiv is in the terminal's foreground; the master side
// reads what was written, step by step.
#include "platform/terminal_state.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/terminal_lend.h"

namespace kiv {
namespace {

const std::string kPasteOn = "\x1b[?2004h";
const std::string kPasteOff = "\x1b[?2004l";
const std::string kMouseOn = "\x1b[?1000h\x1b[?1003h\x1b[?1015h\x1b[?1006h";
const std::string kMouseOff = "\x1b[?1000l\x1b[?1003l\x1b[?1015l\x1b[?1006l";
const std::string kAlternateOn = "\x1b[?1049h\x1b[2J";
const std::string kAlternateOff = "\x1b[?1049l";
const std::string kCursorHidden = "\x1b[?25l";
const std::string kCursorShown = "\x1b[?25h";

TerminalState state(TerminalMode mode, bool paste, bool mouse = false, bool alternate = false) {
  TerminalState s;
  s.mode = mode;
  s.paste = paste;
  s.mouse = mouse;
  s.alternate = alternate;
  return s;
}

void exit_ours() {
  terminal_state_restore_for_exit(true, [] {});
}

// Runs [steps] in a child on a fresh pseudo-terminal, "|" written between
// two; at the end "=" when the terminal has the mode it had at the start,
// "!" when not. What the master side read.
std::string run(const std::vector<std::function<void()>>& steps) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pseudo-terminal";
  const std::string slave_name = ptsname(master);
  pid_t child = fork();
  if (child == 0) {
    setsid();
    int slave = open(slave_name.c_str(), O_RDWR);
    if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(2);
    for (int fd = 0; fd <= 2; fd++) dup2(slave, fd);
    termios found;
    tcgetattr(0, &found);
    terminal_state_init();
    for (size_t i = 0; i < steps.size(); i++) {
      if (i > 0) (void)!write(1, "|", 1);
      steps[i]();
    }
    termios now;
    tcgetattr(0, &now);
    const bool same = now.c_lflag == found.c_lflag && now.c_iflag == found.c_iflag &&
                      now.c_cc[VMIN] == found.c_cc[VMIN] && now.c_cc[VSUSP] == found.c_cc[VSUSP];
    (void)!write(1, same ? "=" : "!", 1);
    _exit(0);
  }
  std::string bytes;
  char chunk[4096];
  for (;;) {
    pollfd ready = {master, POLLIN, 0};
    if (poll(&ready, 1, 5000) <= 0) break;
    ssize_t n = read(master, chunk, sizeof chunk);
    if (n <= 0) break;  // EIO once the child's end closed the slave side
    bytes.append(chunk, size_t(n));
    if (bytes.back() == '=' || bytes.back() == '!') break;
  }
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  return bytes;
}

TEST(TerminalState, EachMoveWritesOnlyWhatDiffers) {
  std::string got = run({
      [] { terminal_state_move(state(TerminalMode::kEdit, true)); },
      [] { terminal_state_move(state(TerminalMode::kEdit, true)); },
      [] { terminal_state_move(terminal_state_resting()); },
      [] { terminal_state_move(state(TerminalMode::kView, true, true)); },
      [] { terminal_state_move(state(TerminalMode::kView, true, true, true)); },
      [] {
        TerminalState asking = terminal_state_now();
        asking.mouse = false;
        terminal_state_move(asking);
      },
      exit_ours,
  });
  EXPECT_EQ(got, kPasteOn + "|" + "|" + "|" + kMouseOn + "|" + kAlternateOn + "|" + kMouseOff + "|" +
                     kAlternateOff + kPasteOff + "=");
}

TEST(TerminalState, AChildHasTheStateFoundAndWhatItMayHaveChangedIsWrittenWhole) {
  // A full-screen view lends the terminal: the main screen, a shown cursor,
  // paste and mouse off; after it, the view's own state, paste, mouse and
  // cursor written whole, the alternate screen entered again and cleared.
  std::string got = run({
      [] { terminal_state_move(state(TerminalMode::kView, true, true, true)); },
      [] { terminal_state_drawn(true); },
      [] {
        TerminalAsFound lent;
        (void)!write(1, "*", 1);
        // the child turns paste on and leaves the mode raw
        (void)!write(1, "\x1b[?2004h", 8);
        termios raw;
        tcgetattr(0, &raw);
        cfmakeraw(&raw);
        tcsetattr(0, TCSANOW, &raw);
        (void)!write(1, "*", 1);
      },
      exit_ours,
  });
  EXPECT_EQ(got, kPasteOn + kMouseOn + kAlternateOn + "|" + "|" + kAlternateOff + kPasteOff + kMouseOff +
                     kCursorShown + "*" + kPasteOn + "*" + kPasteOn + kMouseOn + kCursorHidden +
                     kAlternateOn + "|" + kAlternateOff + kPasteOff + kMouseOff + kCursorShown + "=");
}

TEST(TerminalState, AScriptThatNeverTookTheTerminalPutsBackWhatAChildSet) {
  // Nothing of kiv's: the lend writes nothing; its end, and an end of
  // kiv's during the next one, write paste, mouse and cursor whole, and
  // the end the mode found over the child's.
  std::string got = run({
      [] { TerminalAsFound lent; },
      [] {
        new TerminalAsFound;  // kiv ends while the child has the terminal
        termios raw;
        tcgetattr(0, &raw);
        cfmakeraw(&raw);
        tcsetattr(0, TCSANOW, &raw);
      },
      exit_ours,
  });
  EXPECT_EQ(got,
            kPasteOff + kMouseOff + kCursorShown + "|" + "|" + kPasteOff + kMouseOff + kCursorShown + "=");
}

TEST(TerminalState, TheTitleIsPushedOnceAndPoppedAtTheEnd) {
  std::string got = run({
      [] { terminal_title_set("one"); },
      [] { terminal_title_set("two"); },
      [] { terminal_state_move(state(TerminalMode::kEdit, true)); },
      exit_ours,
  });
  EXPECT_EQ(got, "\x1b[22;0t\x1b]0;one\a|\x1b]0;two\a|" + kPasteOn + "|" + kPasteOff + "\x1b[23;0t=");
}

TEST(TerminalState, AnEndThatFoundTheTerminalAnothersChangesNothing) {
  std::string got = run({
      [] { terminal_state_move(state(TerminalMode::kView, true, true, true)); },
      [] { terminal_state_restore_for_exit(false, [] { (void)!write(1, "held", 4); }); },
  });
  EXPECT_EQ(got, kPasteOn + kMouseOn + kAlternateOn + "|held!");
}

}  // namespace
}  // namespace kiv
