// process_exit, the ends by signal and write_all over the POSIX calls.
#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace kiv {

namespace {
void (*g_before_exit)() = nullptr;
volatile sig_atomic_t g_exiting = 0;
volatile sig_atomic_t g_waited_child = 0;
}  // namespace

void process_set_waited_child(int pid) { g_waited_child = pid; }

namespace {

// Appends the decimal digits of [n] (> 0) at [out]; returns the end.
char* put_decimal(char* out, int n) {
  char digits[12];
  int k = 0;
  for (; n > 0; n /= 10) digits[k++] = char('0' + n % 10);
  while (k > 0) *out++ = digits[--k];
  return out;
}

// Adds the children of [pid]'s main thread to [found] (holding [*count] of
// [room]), from /proc/PID/task/PID/children: pids separated by blanks.
void add_children(int pid, int* found, size_t* count, size_t room) {
  char path[64] = "/proc/";
  char* p = put_decimal(path + 6, pid);
  const char kTask[] = "/task/";
  for (const char* c = kTask; *c; c++) *p++ = *c;
  p = put_decimal(p, pid);
  const char kChildren[] = "/children";
  for (const char* c = kChildren; *c; c++) *p++ = *c;
  *p = 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[4096];
  int value = 0;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; i++) {
      if (buffer[i] >= '0' && buffer[i] <= '9') {
        value = value * 10 + (buffer[i] - '0');
      } else {
        if (value > 0 && *count < room) found[(*count)++] = value;
        value = 0;
      }
    }
  }
  if (value > 0 && *count < room) found[(*count)++] = value;
  close(fd);
}

}  // namespace

void process_signal_tree(int pid, int signo) {
  if (pid <= 0) return;
  constexpr size_t kMost = 512;
  int found[kMost];
  size_t count = 0;
  found[count++] = pid;
  for (size_t i = 0; i < count && count < kMost; i++) add_children(found[i], found, &count, kMost);
  for (size_t i = 0; i < count; i++) kill(pid_t(found[i]), signo);
}

void process_mark_exiting() { g_exiting = 1; }

bool process_exiting_q() { return g_exiting != 0; }

void process_set_before_exit(void (*before_exit)()) { g_before_exit = before_exit; }

void process_run_before_exit() {
  if (g_before_exit) g_before_exit();
}

void process_exit(int status) {
  process_mark_exiting();
  process_run_before_exit();
  std::fflush(nullptr);
  _exit(status & 0xFF);
}

void process_exit_unflushed(int status) { _exit(status & 0xFF); }

namespace {

// Waits, for 200 ms at the most, for the child [pid] that had SIGKILL to end,
// and reaps it: a kill only marks the signal, so without this the child could
// outlive the process by a moment. Async-signal-safe.
void reap_killed_child(int pid) {
  if (pid <= 0) return;
  const struct timespec pause = {0, 2'000'000};
  for (int k = 0; k < 100; k++) {
    const pid_t got = waitpid(pid_t(pid), nullptr, WNOHANG);
    if (got != 0) return;  // reaped here, or by the thread that waits for it
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

void process_end_by_signal(int signo) {
  if (signo == SIGINT) {
    const int child = g_waited_child;
    process_signal_tree(child, SIGKILL);
    reap_killed_child(child);
  }
  process_run_before_exit();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signo, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signo);
  // Blocked in this thread (a handler's mask) or not, it is delivered here.
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signo);
  _exit((128 + signo) & 0xFF);
}

void process_hold_standard_fds() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int held = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

bool write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

}  // namespace kiv
