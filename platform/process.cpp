// process_exit, the ends by signal and write_all over the POSIX calls.
#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

namespace kiv {

namespace {
void (*g_before_exit)() = nullptr;
volatile sig_atomic_t g_exiting = 0;
volatile sig_atomic_t g_waited_child = 0;
// The waited child and what was found under it; written only by the thread
// that waits, taken by the ends by a signal.
constinit ProcessTree g_waited_tree;

// Milliseconds on the monotonic clock. Async-signal-safe.
int64_t now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Appends the decimal digits of [n] (> 0) at [out]; returns the end.
char* put_decimal(char* out, int n) {
  char digits[12];
  int k = 0;
  for (; n > 0; n /= 10) digits[k++] = char('0' + n % 10);
  while (k > 0) *out++ = digits[--k];
  return out;
}

// Appends the text [text] at [out]; returns the end.
char* put_text(char* out, const char* text) {
  while (*text) *out++ = *text++;
  return out;
}

// Opens /proc/[pid][tail] for reading; -1 when it is not there.
int open_proc(int pid, const char* tail) {
  char path[64];
  char* p = put_text(path, "/proc/");
  p = put_decimal(p, pid);
  *put_text(p, tail) = 0;
  return open(path, O_RDONLY | O_CLOEXEC);
}

// Reads [pid]'s state letter and start time (clock ticks from boot) from
// /proc/PID/stat; false when there is no such process.
bool read_stat(int pid, char* state, uint64_t* start) {
  int fd = open_proc(pid, "/stat");
  if (fd < 0) return false;
  char text[1024];
  ssize_t n;
  do {
    n = read(fd, text, sizeof text - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return false;
  // The command name, in parentheses, may hold blanks and ")": the fields
  // go on after the last ")": the state, then 18 more before the start time.
  const char* p = text + n;
  while (p > text && p[-1] != ')') p--;
  if (p == text) return false;
  const char* end = text + n;
  int field = 0;
  uint64_t value = 0;
  for (; p < end; p++) {
    if (*p == ' ') {
      if (field == 20) break;
      field++;
      value = 0;
    } else if (field == 1) {
      *state = *p;
    } else if (field == 20 && *p >= '0' && *p <= '9') {
      value = value * 10 + uint64_t(*p - '0');
    }
  }
  if (field != 20) return false;
  *start = value;
  return true;
}

// Whether the process [pid] that started at [start] still runs: a zombie
// has ended, and another process under that pid is not it.
bool same_running_q(int pid, uint64_t start) {
  char state = 0;
  uint64_t now = 0;
  return read_stat(pid, &state, &now) && now == start && state != 'Z' && state != 'X';
}

}  // namespace

void ProcessTree::hold(int pid) {
  const int count = count_.load(std::memory_order_relaxed);
  if (pid <= 0 || count == kMost) return;
  for (int i = 0; i < count; i++)
    if (pids_[i] == pid) return;
  char state = 0;
  if (!read_stat(pid, &state, &starts_[count]) || state == 'Z' || state == 'X') return;
  pids_[count] = pid;
  count_.store(count + 1, std::memory_order_release);
}

void ProcessTree::grow() {
  // The list of children, pids separated by blanks, is read in pieces: a
  // number may run on from one into the next.
  for (int i = 0; i < count_.load(std::memory_order_relaxed); i++) {
    if (!same_running_q(pids_[i], starts_[i])) continue;
    char path[48];
    char* p = put_text(path, "/task/");
    p = put_decimal(p, pids_[i]);
    *put_text(p, "/children") = 0;
    int fd = open_proc(pids_[i], path);
    if (fd < 0) continue;
    char buffer[512];
    int value = 0;
    for (;;) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t k = 0; k < n; k++) {
        if (buffer[k] >= '0' && buffer[k] <= '9') {
          value = value * 10 + (buffer[k] - '0');
        } else {
          hold(value);
          value = 0;
        }
      }
    }
    hold(value);
    close(fd);
  }
}

void ProcessTree::signal(int signo) const {
  const int count = count_.load(std::memory_order_acquire);
  for (int i = 0; i < count; i++)
    if (same_running_q(pids_[i], starts_[i])) kill(pid_t(pids_[i]), signo);
}

bool ProcessTree::wait_ended(int timeout_ms) const {
  const int64_t deadline = now_ms() + timeout_ms;
  const int count = count_.load(std::memory_order_acquire);
  for (int first = 0;;) {
    // Those seen ended stay ended: each round starts at the first that ran.
    while (first < count && !same_running_q(pids_[first], starts_[first])) first++;
    if (first == count) return true;
    const int64_t left = deadline - now_ms();
    if (left <= 0) return false;
    const timespec pause = {0, long(std::min<int64_t>(left, 10)) * 1000000};
    nanosleep(&pause, nullptr);
  }
}

void ProcessTree::take(const ProcessTree& other) {
  const int count = other.count_.load(std::memory_order_acquire);
  for (int i = 0; i < count; i++) {
    pids_[i] = other.pids_[i];
    starts_[i] = other.starts_[i];
  }
  count_.store(count, std::memory_order_release);
}

void process_set_waited_child(int pid) {
  g_waited_child = 0;
  g_waited_tree.clear();
  g_waited_tree.hold(pid);
  g_waited_child = pid;
}

void process_signal_waited_tree(int signo) {
  g_waited_tree.grow();
  g_waited_tree.signal(signo);
}

bool process_waited_tree_ended(int timeout_ms) { return g_waited_tree.wait_ended(timeout_ms); }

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

// Ends the waited child's tree, when there is one: SIGKILL at once, or
// [first] and then SIGKILL to those still running after kTreeGraceMs. The
// child is reaped unless the thread that waits for it did. Async-signal-safe.
void end_waited_tree(int first) {
  const int child = g_waited_child;
  if (child <= 0) return;
  // A copy: the end may have come while the thread that waits grew it.
  ProcessTree tree;
  tree.take(g_waited_tree);
  tree.grow();
  if (first != SIGKILL) {
    tree.signal(first);
    if (tree.wait_ended(kTreeGraceMs)) {
      waitpid(pid_t(child), nullptr, WNOHANG);
      return;
    }
    tree.grow();  // what was started meanwhile
  }
  tree.signal(SIGKILL);
  tree.wait_ended(kKilledWaitMs);
  waitpid(pid_t(child), nullptr, WNOHANG);
}

}  // namespace

void process_end_by_signal(int signo) {
  process_mark_exiting();
  if (signo == SIGTERM || signo == SIGHUP)
    end_waited_tree(SIGTERM);
  else if (signo == SIGINT)
    end_waited_tree(SIGKILL);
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
