// Waits that an interrupt cuts short, begun with the interrupt already
// pending: SIGINT came between the caller's last look at the pending flag
// and the blocking call, which then waited as if nothing had come. A FIFO's
// ends are such waits too (platform/files.h).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/stdin_lines.h"

namespace kiv {
namespace {

// An interrupt pending for the life of this guard.
struct PendingInterrupt {
  PendingInterrupt() { interrupt_request(); }
  ~PendingInterrupt() { interrupt_clear(); }
  PendingInterrupt(const PendingInterrupt&) = delete;
  PendingInterrupt& operator=(const PendingInterrupt&) = delete;
};

// A sleep slept its whole time (a `wait` of minutes after the Ctrl-C).
TEST(InterruptedWaits, ASleepEndsAtOnce) {
  ASSERT_FALSE(interrupt_pending_q());
  PendingInterrupt pending;
  auto start = std::chrono::steady_clock::now();
  os_sleep_ms(60'000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// Standard input replaced by a pipe for one test.
class PipedStdin : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    saved_ = dup(STDIN_FILENO);
    ASSERT_GE(saved_, 0);
    ASSERT_EQ(dup2(fds_[0], STDIN_FILENO), STDIN_FILENO);
  }
  void TearDown() override {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  int fds_[2] = {-1, -1};
  int saved_ = -1;
};

// A read of standard input waited for the next line. The bytes the wait
// did not take are read afterwards.
TEST_F(PipedStdin, AReadEndsAtOnceAndLeavesTheInputForLater) {
  ASSERT_FALSE(interrupt_pending_q());
  ASSERT_EQ(write(fds_[1], "line\n", 5), 5);
  // The end after it: a read that waited on would not hang here.
  close(fds_[1]);
  fds_[1] = -1;
  {
    PendingInterrupt pending;
    std::u32string text;
    EXPECT_FALSE(stdin_read_line(&text));
    uint8_t byte;
    EXPECT_EQ(stdin_read_bytes(&byte, 1), 0u);
  }
  std::u32string text;
  EXPECT_TRUE(stdin_read_line(&text));
  EXPECT_EQ(text, U"line");
}

// A FIFO no process has open, in a folder of its own; a wait that never
// ends fails the test by SIGALRM.
class LoneFifo : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/kiv-fifo-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    alarm(60);
  }
  void TearDown() override {
    alarm(0);
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_;
  std::string path_;
};

// The read of a FIFO no one writes waited for a writer, and the open for
// writing of one no one reads waited for a reader. The open for reading
// does not wait: its read does.
TEST_F(LoneFifo, AReadAndAnOpenForWritingEndAtOnce) {
  ASSERT_FALSE(interrupt_pending_q());
  PendingInterrupt pending;
  int64_t size = 0;
  const int fd = os_open_for_read(path_, &size, interrupt_pending_q);
  ASSERT_GE(fd, 0);
  std::string bytes;
  errno = 0;
  EXPECT_FALSE(os_read_from(fd, size, 0, -1, &bytes, interrupt_pending_q));
  EXPECT_EQ(errno, EINTR);
  os_close(fd);
  errno = 0;
  EXPECT_EQ(os_open_for_write(path_, false, false, 0, interrupt_pending_q), -1);
  EXPECT_EQ(errno, EINTR);
}

}  // namespace
}  // namespace kiv
