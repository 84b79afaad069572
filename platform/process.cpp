// process_exit, the ends by signal and write_all over the POSIX calls.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform/signals.h"
#include "platform/stdio.h"

namespace kiv {

namespace {
void (*g_before_exit)() = nullptr;
volatile sig_atomic_t g_exiting = 0;
volatile sig_atomic_t g_waited_child = 0;
// The session of this process, read when a child is named.
volatile sig_atomic_t g_session = 0;
// The waited child and what was found under it; written only by the thread
// that waits, taken by the ends by a signal.
constinit ProcessTree g_waited_tree;
// This process's children but the waited one at the last look:
// g_noted[g_noted_now] is the one in force, the other the one the next look
// fills. Written only by the thread that waits. The signals that end the
// process reach that thread alone (run_on_large_stack), so a handler only
// ever interrupts a writer; one on another thread (a fault's) is counted in
// g_taking, and no look starts while it reads.
constinit ProcessTree g_noted[2];
std::atomic<int> g_noted_now{0};
std::atomic<int> g_taking{0};
// The end by a signal's own copy, and whether an end has claimed it.
constinit ProcessTree g_ending_tree;
std::atomic<bool> g_tree_claimed{false};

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

// Opens /proc/[pid][tail] for reading (a folder too); -1 when it is not there.
int open_proc(int pid, const char* tail) {
  char path[64];
  char* p = put_text(path, "/proc/");
  p = put_decimal(p, pid);
  *put_text(p, tail) = 0;
  return open(path, O_RDONLY | O_CLOEXEC);
}

// read(2) again after EINTR.
ssize_t read_some(int fd, char* buffer, size_t size) {
  ssize_t n;
  do {
    n = read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// What /proc/PID/stat tells of a process.
struct Stat {
  char state = 0;
  int session = 0;
  uint64_t start = 0;  // clock ticks from boot to its start
};

// Reads /proc/[pid]/stat into *[stat]; false when there is no such process.
bool read_stat(int pid, Stat* stat) {
  int fd = open_proc(pid, "/stat");
  if (fd < 0) return false;
  char text[1024];
  ssize_t n = read_some(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  // The command name, in parentheses, may hold blanks and ")": the fields
  // go on after the last ")", the state (field 3) first.
  const char* p = text + n;
  while (p > text && p[-1] != ')') p--;
  if (p == text) return false;
  const char* end = text + n;
  int field = 2;
  uint64_t value = 0;
  for (; p < end && field <= 22; p++) {
    if (*p != ' ' && *p != '\n') {
      if (field == 3) stat->state = *p;
      if (*p >= '0' && *p <= '9') value = value * 10 + uint64_t(*p - '0');
      continue;
    }
    if (field == 6) stat->session = int(value);
    if (field == 22) stat->start = value;
    field++;
    value = 0;
  }
  return field > 22;
}

// Whether the process [pid] that started at [start] still runs: a zombie
// has ended, and another process under that pid is not it.
bool same_running_q(int pid, uint64_t start) {
  Stat stat;
  return read_stat(pid, &stat) && stat.start == start && stat.state != 'Z' && stat.state != 'X';
}

// Calls [each] with the pid of every child of process [pid], as the kernel
// lists those of each of its threads (a child belongs to the thread that
// started it). The lists are read in pieces into fixed buffers: a number
// may run on from one piece into the next.
template <class Each>
void for_each_child(int pid, Each each) {
  int tasks = open_proc(pid, "/task");
  if (tasks < 0) return;
  alignas(8) char entries[1024];
  for (;;) {
    long n;
    do {
      n = syscall(SYS_getdents64, tasks, entries, sizeof entries);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) break;
    for (long k = 0; k < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(entries + k);
      k += entry->d_reclen;
      int thread = 0;
      const char* name = entry->d_name;
      for (; *name >= '0' && *name <= '9'; name++) thread = thread * 10 + (*name - '0');
      if (*name || thread <= 0) continue;
      char tail[48];
      char* p = put_text(tail, "/task/");
      p = put_decimal(p, thread);
      *put_text(p, "/children") = 0;
      int fd = open_proc(pid, tail);
      if (fd < 0) continue;
      char buffer[512];
      int value = 0;
      for (;;) {
        ssize_t got = read_some(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; i++) {
          if (buffer[i] >= '0' && buffer[i] <= '9') {
            value = value * 10 + (buffer[i] - '0');
          } else {
            if (value > 0) each(value);
            value = 0;
          }
        }
      }
      if (value > 0) each(value);
      close(fd);
    }
  }
  close(tasks);
}

}  // namespace

ProcessTree::Held* ProcessTree::next_free() {
  const int count = count_.load(std::memory_order_relaxed);
  if (count == kChunk * kChunks) return nullptr;
  std::atomic<Held*>& chunk = chunks_[count >> kChunkShift];
  if (!chunk.load(std::memory_order_relaxed)) {
    void* room =
        mmap(nullptr, sizeof(Held) * kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) return nullptr;
    chunk.store(static_cast<Held*>(room), std::memory_order_release);
  }
  return &at(count);
}

void ProcessTree::hold(int pid, bool any_session) {
  Held* held = pid > 0 && !holds_q(pid) ? next_free() : nullptr;
  Stat stat;
  if (!held || !read_stat(pid, &stat) || stat.state == 'Z' || stat.state == 'X') return;
  if (!any_session && stat.session != g_session) return;
  held->pid = pid;
  held->start = stat.start;
  count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

bool ProcessTree::holds_q(int pid) const {
  const int count = count_.load(std::memory_order_acquire);
  for (int i = 0; i < count; i++)
    if (at(i).pid == pid) return true;
  return false;
}

void ProcessTree::grow() {
  for (int i = 0; i < count_.load(std::memory_order_relaxed); i++) {
    const Held& held = at(i);
    if (same_running_q(held.pid, held.start)) for_each_child(held.pid, [this](int child) { hold(child); });
  }
}

void ProcessTree::signal(int signo) const {
  const int count = count_.load(std::memory_order_acquire);
  for (int i = 0; i < count; i++)
    if (same_running_q(at(i).pid, at(i).start)) kill(pid_t(at(i).pid), signo);
}

bool ProcessTree::wait_ended(int timeout_ms) const {
  const int64_t deadline = now_ms() + timeout_ms;
  const int count = count_.load(std::memory_order_acquire);
  for (int first = 0;;) {
    // Those seen ended stay ended: each round starts at the first that ran.
    while (first < count && !same_running_q(at(first).pid, at(first).start)) first++;
    if (first == count) return true;
    const int64_t left = deadline - now_ms();
    if (left <= 0) return false;
    const timespec pause = {0, long(std::min<int64_t>(left, 10)) * 1000000};
    nanosleep(&pause, nullptr);
  }
}

void ProcessTree::take(const ProcessTree& other) {
  clear();
  const int count = other.count_.load(std::memory_order_acquire);
  for (int i = 0; i < count; i++) {
    Held* held = next_free();
    if (!held) break;
    *held = other.at(i);
    count_.store(i + 1, std::memory_order_release);
  }
}

namespace {

// Notes this process's children but [child] in the list of g_noted not in
// force, and puts it in force unless [ending_q] holds once it is done.
template <class EndingQ>
void note_children(int child, EndingQ ending_q) {
  const int now = g_noted_now.load();
  ProcessTree& next = g_noted[1 - now];
  next.clear();
  for_each_child(int(getpid()), [&next, child](int pid) {
    if (pid != child) next.hold(pid, true);
  });
  if (!ending_q()) g_noted_now.store(1 - now);
}

// Holds in [tree] this process's children that the last look did not note
// (nor is the waited child): re-parented to it since.
void hold_adopted(ProcessTree* tree) {
  const ProcessTree& noted = g_noted[g_noted_now.load()];
  for_each_child(int(getpid()), [tree, &noted](int child) {
    if (child != g_waited_child && !noted.holds_q(child)) tree->hold(child);
  });
}

}  // namespace

void process_set_waited_child(int pid) {
  g_waited_child = 0;
  g_waited_tree.clear();
  g_session = int(getsid(0));
  // The child may have left the session already: it is held all the same.
  g_waited_tree.hold(pid, true);
  g_noted[0].clear();
  g_noted[1].clear();
  g_noted_now.store(0);
  // Whatever is pending: nothing has been re-parented to this process yet
  // by an end of what the child started.
  if (pid > 0) note_children(pid, [] { return false; });
  g_waited_child = pid;
}

void process_note_children() {
  const int child = g_waited_child;
  // Interrupted or ending: what was noted last is what ran before.
  auto ending_q = [] { return interrupt_pending_q() || process_exiting_q(); };
  if (child <= 0 || ending_q() || g_taking.load() != 0) return;
  // In force only when no signal came during the look (its handler runs on
  // this thread, at the latest when a read returns): a process re-parented
  // by what the signal ended is never noted.
  note_children(child, ending_q);
}

void process_signal_waited_tree(int signo) {
  g_waited_tree.grow();
  // After the walk: one that was under a process that ended meanwhile is
  // this process's child by now.
  hold_adopted(&g_waited_tree);
  g_waited_tree.grow();
  g_waited_tree.signal(signo);
}

bool process_waited_tree_ended(int timeout_ms) { return g_waited_tree.wait_ended(timeout_ms); }

void process_each_child(void (*each)(int pid)) { for_each_child(int(getpid()), each); }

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
// child is reaped unless the thread that waits for it did. Once only: an end
// that comes while one runs (a fault within it) leaves it. Async-signal-safe.
void end_waited_tree(int first) {
  const int child = g_waited_child;
  if (child <= 0 || g_tree_claimed.exchange(true)) return;
  // A copy: the end may have come while the thread that waits grew the tree.
  ProcessTree& tree = g_ending_tree;
  g_taking.fetch_add(1);
  tree.take(g_waited_tree);
  tree.grow();
  hold_adopted(&tree);
  g_taking.fetch_sub(1);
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

void process_end_waited_tree() { end_waited_tree(SIGTERM); }

void process_end_by_signal(int signo) {
  process_mark_exiting();
  end_waited_tree(signo == SIGINT ? SIGKILL : SIGTERM);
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

bool write_all(int fd, const void* data, size_t size) { return fd_write_all(fd, data, size) == 0; }

}  // namespace kiv
