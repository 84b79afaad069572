// process_exit, the ends by signal and write_all over the POSIX calls.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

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
// Whether the waited tree was stopped and signalled since the child was
// named: what comes to this process from then on is never taken as its.
std::atomic<bool> g_tree_signalled{false};
// The end by a signal's own copy, and whether an end has claimed it.
constinit ProcessTree g_ending_tree;
std::atomic<bool> g_tree_claimed{false};
// The end found the terminal's foreground with a process of the tree.
volatile sig_atomic_t g_tree_had_foreground = 0;
// The room process_each_child reads into.
constinit ReadRoom g_each_room;

// The room a children list takes at first: 8192 children of one thread.
constexpr size_t kFirstRoom = 65536;

// Milliseconds on the monotonic clock. Async-signal-safe.
int64_t now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Sleeps [ms] milliseconds (a signal may cut it short). Async-signal-safe.
void pause_ms(int64_t ms) {
  const timespec pause = {time_t(ms / 1000), long(ms % 1000) * 1000000};
  nanosleep(&pause, nullptr);
}

// Maps [size] bytes of zeroes; null when the system refuses. Async-signal-safe.
void* map_room(size_t size) {
  void* room =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return room == MAP_FAILED ? nullptr : room;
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

// Opens /proc/[pid], then /task/[thread] when [thread] > 0, then [tail], for
// reading (a folder too); -1 when it is not there.
int open_proc(int pid, int thread, const char* tail) {
  char path[80];
  char* p = put_text(path, "/proc/");
  p = put_decimal(p, pid);
  if (thread > 0) p = put_decimal(put_text(p, "/task/"), thread);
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

// Reads the start of /proc/[pid] (/task/[thread] when > 0) [tail] into
// [text], [size] bytes at most with the 0 that ends it; the bytes read, or 0
// or less when there is no such file.
ssize_t read_proc(int pid, int thread, const char* tail, char* text, size_t size) {
  int fd = open_proc(pid, thread, tail);
  if (fd < 0) return -1;
  const ssize_t n = read_some(fd, text, size - 1);
  close(fd);
  text[n > 0 ? n : 0] = 0;
  return n;
}

// What /proc/PID/stat tells of a process, or /proc/PID/task/TID/stat of a thread.
struct Stat {
  char state = 0;
  int group = 0;
  int session = 0;
  int foreground = 0;  // the foreground process group of its controlling terminal, or -1
  int threads = 0;
  uint64_t start = 0;  // clock ticks from boot to its start
};

// Reads the stat of process [pid] (of its thread [thread] when > 0) into
// *[stat]; false when there is no such process or thread.
bool read_stat(int pid, int thread, Stat* stat) {
  char text[1024];
  const ssize_t n = read_proc(pid, thread, "/stat", text, sizeof text);
  if (n <= 0) return false;
  // The command name, in parentheses, may hold blanks and ")": the fields
  // go on after the last ")", the state (field 3) first.
  const char* p = text + n;
  while (p > text && p[-1] != ')') p--;
  if (p == text) return false;
  const char* end = text + n;
  int field = 2;
  uint64_t value = 0;
  bool negative = false;
  for (; p < end && field <= 22; p++) {
    if (*p != ' ' && *p != '\n') {
      if (field == 3) stat->state = *p;
      if (*p >= '0' && *p <= '9') value = value * 10 + uint64_t(*p - '0');
      if (*p == '-') negative = true;
      continue;
    }
    if (field == 5) stat->group = int(value);
    if (field == 6) stat->session = int(value);
    if (field == 8) stat->foreground = negative ? -1 : int(value);
    if (field == 20) stat->threads = int(value);
    if (field == 22) stat->start = value;
    field++;
    value = 0;
    negative = false;
  }
  return field > 22;
}

// Whether a thread in [state] has ended: a zombie, or dead.
bool ended_q(char state) { return state == 'Z' || state == 'X'; }

// Whether the process [stat] tells of has ended. Its first thread may have
// ended while others run: the process runs on.
bool ended_q(const Stat& stat) { return ended_q(stat.state) && stat.threads <= 1; }

// Whether the process [pid] that started at [start] still runs: a zombie
// has ended, and another process under that pid is not it.
bool same_running_q(int pid, uint64_t start) {
  Stat stat;
  return read_stat(pid, 0, &stat) && stat.start == start && !ended_q(stat);
}

// Whether thread [thread] of process [pid], found in an uninterruptible
// wait, may be waiting for a child it started with vfork, which stopped
// before it ran its program keeps it there for good: its system call is
// vfork, clone with CLONE_VFORK, or clone3 (whose flags are out of reach),
// or cannot be read. Any other such wait (a fork under memory pressure)
// ends soon, and the thread may start a child before it stops.
bool may_wait_for_vfork_q(int pid, int thread) {
  char text[256];
  const ssize_t n = read_proc(pid, thread, "/syscall", text, sizeof text);
  if (n <= 0) return true;
  // "NUMBER FIRST-ARGUMENT ...", the arguments in hexadecimal; "running"
  // or "-1 ..." when the thread is in no system call.
  const char* p = text;
  if (*p < '0' || *p > '9') return false;
  long number = 0;
  for (; *p >= '0' && *p <= '9'; p++) number = number * 10 + (*p - '0');
#ifdef SYS_vfork
  if (number == SYS_vfork) return true;
#endif
#ifdef SYS_clone3
  if (number == SYS_clone3) return true;
#endif
  if (number != SYS_clone) return false;
  // clone's flags come first on this machine's ABI.
  while (*p == ' ') p++;
  if (p[0] != '0' || p[1] != 'x') return true;
  uint64_t flags = 0;
  for (p += 2;; p++) {
    const int digit = *p >= '0' && *p <= '9' ? *p - '0' : *p >= 'a' && *p <= 'f' ? *p - 'a' + 10 : -1;
    if (digit < 0) break;
    flags = flags << 4 | uint64_t(digit);
  }
  return (flags & CLONE_VFORK) != 0;
}

// Calls [each] with the id of every thread of process [pid].
template <class Each>
void for_each_thread(int pid, Each each) {
  int tasks = open_proc(pid, 0, "/task");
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
      if (!*name && thread > 0) each(thread);
    }
  }
  close(tasks);
}

// Calls [each] with the pid of every child the kernel lists for thread
// [thread] of process [pid] (a child belongs to the thread that started
// it), the list read whole into [room] first.
template <class Each>
void for_each_child_of_thread(int pid, int thread, ReadRoom* room, Each each) {
  int fd = open_proc(pid, thread, "/children");
  if (fd < 0) return;
  // Read short (no room for more), its last number may be cut: it is left out.
  const bool whole = room->read_whole(fd);
  close(fd);
  const char* text = room->data();
  int value = 0;
  for (size_t i = 0; i < room->size(); i++) {
    if (text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + (text[i] - '0');
    } else {
      if (value > 0) each(value);
      value = 0;
    }
  }
  if (value > 0 && whole) each(value);
}

// Calls [each] with the pid of every child of process [pid], as the kernel
// lists those of each of its threads.
template <class Each>
void for_each_child(int pid, ReadRoom* room, Each each) {
  for_each_thread(pid, [pid, room, &each](int thread) { for_each_child_of_thread(pid, thread, room, each); });
}

}  // namespace

// ---------------------------------------------------------------- room for /proc

void ReadRoom::prepare(size_t size) {
  if (capacity_ >= size) return;
  void* room = map_room(size);
  if (!room) return;
  if (data_) {
    memcpy(room, data_, size_);
    munmap(data_, capacity_);
  }
  data_ = static_cast<char*>(room);
  capacity_ = size;
}

bool ReadRoom::read_whole(int fd) {
  size_ = 0;
  for (;;) {
    if (size_ == capacity_) {
      prepare(std::max(capacity_ * 2, kFirstRoom));
      if (size_ == capacity_) return false;
    }
    ssize_t n = read_some(fd, data_ + size_, capacity_ - size_);
    if (n <= 0) return n == 0;
    size_ += size_t(n);
  }
}

// ---------------------------------------------------------------- the tree

void ProcessTree::prepare() {
  if (!map_) map_ = static_cast<std::atomic<uint64_t>*>(map_room(kPidLimit / 8));
  reserve(1);
  room_.prepare(kFirstRoom);
}

void ProcessTree::reserve(int count) {
  const int chunks = std::min((count + kChunk - 1) >> kChunkShift, kChunks);
  for (int k = 0; k < chunks; k++) {
    if (chunks_[k].load(std::memory_order_relaxed)) continue;
    void* room = map_room(sizeof(Held) * kChunk);
    if (!room) return;
    chunks_[k].store(static_cast<Held*>(room), std::memory_order_release);
  }
}

void ProcessTree::mark(int pid, bool held) {
  const uint64_t bit = uint64_t(1) << (pid & 63);
  if (held)
    map_[pid >> 6].fetch_or(bit, std::memory_order_relaxed);
  else
    map_[pid >> 6].fetch_and(~bit, std::memory_order_relaxed);
}

bool ProcessTree::holds_q(int pid) const {
  return pid > 0 && pid < kPidLimit && map_ &&
         (map_[pid >> 6].load(std::memory_order_relaxed) >> (pid & 63) & 1) != 0;
}

bool ProcessTree::add(int pid, uint64_t start) {
  if (!map_) prepare();
  const int count = count_.load(std::memory_order_relaxed);
  if (!map_ || count == kPidLimit) return false;
  reserve(count + 1);
  Held* chunk = chunks_[count >> kChunkShift].load(std::memory_order_relaxed);
  if (!chunk) return false;
  chunk[count & (kChunk - 1)] = {pid, kFound, 0, start};
  mark(pid, true);
  count_.store(count + 1, std::memory_order_release);
  return true;
}

void ProcessTree::clear() {
  const int count = count_.load(std::memory_order_relaxed);
  count_.store(0, std::memory_order_release);
  for (int i = 0; i < count; i++) mark(at(i).pid, false);
}

bool ProcessTree::hold(int pid, bool any_session) {
  if (pid <= 0 || pid >= kPidLimit || holds_q(pid)) return false;
  Stat stat;
  if (!read_stat(pid, 0, &stat) || ended_q(stat)) return false;
  if (!any_session && stat.session != g_session) return false;
  return add(pid, stat.start);
}

void ProcessTree::note(int pid) {
  if (pid > 0 && pid < kPidLimit && !holds_q(pid)) add(pid, 0);
}

void ProcessTree::grow(int from) {
  for (int i = from; i < count_.load(std::memory_order_relaxed); i++) {
    const Held& held = at(i);
    if (same_running_q(held.pid, held.start))
      for_each_child(held.pid, &room_, [this](int child) { hold(child); });
  }
}

bool ProcessTree::stop_one(int i) {
  Held& held = at(i);
  if (!same_running_q(held.pid, held.start)) {
    held.step = kStill;
    return false;
  }
  // One that cannot be stopped (another user's) has its children walked once.
  if (held.step == kFound) held.step = kill(pid_t(held.pid), SIGSTOP) == 0 ? kStopSent : kStill;
  bool stopped = true;  // each thread stopped, or ended
  bool waiting = true;  // each thread not stopped in a wait that may be a vfork's
  bool found = false;
  for_each_thread(held.pid, [&](int thread) {
    // The state first: a thread stopped then has started its last child.
    Stat stat;
    const char state = read_stat(held.pid, thread, &stat) ? stat.state : 'X';
    if (state != 'T' && state != 't' && !ended_q(state)) {
      stopped = false;
      if (state != 'D' || !may_wait_for_vfork_q(held.pid, thread)) waiting = false;
    }
    for_each_child_of_thread(held.pid, thread, &room_, [this, &found](int child) {
      if (hold(child)) found = true;
    });
  });
  if (held.step == kStill) return found;
  if (!stopped && waiting && !found) held.waits++;
  if (!waiting || found) held.waits = 0;
  if (stopped)
    held.step = kStopped;
  else if (held.waits >= 3)
    held.step = kStill;
  return found;
}

bool ProcessTree::resumed_q(int i) const {
  const Held& held = at(i);
  if (held.step != kStopped || !same_running_q(held.pid, held.start)) return false;
  bool resumed = false;
  for_each_thread(held.pid, [&](int thread) {
    Stat stat;
    const char state = read_stat(held.pid, thread, &stat) ? stat.state : 'X';
    if (state != 'T' && state != 't' && !ended_q(state)) resumed = true;
  });
  return resumed;
}

void ProcessTree::stop(bool (*adopt)(ProcessTree* tree)) {
  for (int i = 0; i < count_.load(std::memory_order_relaxed); i++) {
    at(i).step = kFound;
    at(i).waits = 0;
  }
  // A round that finds nothing new waits a moment for the processes asked
  // to stop; a thousand such rounds in a row end the walk whatever is left.
  for (int quiet = 0; quiet < 1000;) {
    bool found = false, still = true;
    for (int i = 0; i < count_.load(std::memory_order_relaxed); i++) {
      if (at(i).step == kStill || at(i).step == kStopped) continue;
      if (stop_one(i)) found = true;
      if (at(i).step != kStill && at(i).step != kStopped) still = false;
    }
    if (adopt && adopt(this)) found = true;
    if (found) {
      quiet = 0;
      continue;
    }
    // All settled: those a SIGCONT from within the tree woke are stopped
    // again. Once all are stopped at once, none of them can wake another.
    if (still)
      for (int i = 0; i < count_.load(std::memory_order_relaxed); i++)
        if (resumed_q(i)) {
          at(i).step = kFound;
          still = false;
        }
    if (still) return;
    quiet++;
    pause_ms(1);
  }
}

bool ProcessTree::group_q(int group) const {
  const int count = count_.load(std::memory_order_acquire);
  for (int i = 0; i < count; i++) {
    Stat stat;
    if (read_stat(at(i).pid, 0, &stat) && stat.start == at(i).start && !ended_q(stat) && stat.group == group)
      return true;
  }
  return false;
}

void ProcessTree::signal(int signo) const {
  const int count = count_.load(std::memory_order_acquire);
  for (int i = 0; i < count; i++)
    if (same_running_q(at(i).pid, at(i).start)) kill(pid_t(at(i).pid), signo);
}

bool ProcessTree::wait_ended(int timeout_ms) {
  const int64_t deadline = now_ms() + timeout_ms;
  int64_t next_walk = now_ms() + 10;
  for (int first = 0;;) {
    // Those seen ended stay ended: each round starts at the first that ran.
    const int count = count_.load(std::memory_order_relaxed);
    while (first < count && !same_running_q(at(first).pid, at(first).start)) first++;
    if (first == count) return true;
    const int64_t now = now_ms();
    if (now >= deadline) return false;
    if (now >= next_walk) {
      grow(first);
      // At least 20 times as long as the walk took before the next one.
      next_walk = now_ms() + std::max<int64_t>(10, (now_ms() - now) * 20);
      continue;
    }
    pause_ms(std::min<int64_t>({deadline - now, next_walk - now, 10}));
  }
}

void ProcessTree::take(const ProcessTree& other) {
  clear();
  const int count = other.count_.load(std::memory_order_acquire);
  for (int i = 0; i < count; i++)
    if (!add(other.at(i).pid, other.at(i).start)) break;
}

namespace {

// Notes this process's children but [child] in the list of g_noted not in
// force, and puts it in force unless [ending_q] holds once it is done.
template <class EndingQ>
void note_children(int child, EndingQ ending_q) {
  const int now = g_noted_now.load();
  ProcessTree& next = g_noted[1 - now];
  next.clear();
  for_each_child(int(getpid()), &next.room(), [&next, child](int pid) {
    if (pid != child) next.note(pid);
  });
  if (!ending_q()) g_noted_now.store(1 - now);
}

// Holds in [tree] this process's children that the last look did not note
// (nor is the waited child): re-parented to it since. True when one was
// held now.
bool hold_adopted(ProcessTree* tree) {
  const ProcessTree& noted = g_noted[g_noted_now.load()];
  bool found = false;
  for_each_child(int(getpid()), &tree->room(), [tree, &noted, &found](int child) {
    if (child != g_waited_child && !noted.holds_q(child) && tree->hold(child)) found = true;
  });
  return found;
}

// Room for the end by a signal's copy of the waited tree, and a chunk more,
// mapped by the thread that waits.
void reserve_ending() { g_ending_tree.reserve(g_waited_tree.count() + 1024); }

}  // namespace

void process_note_children_before_child() {
  g_waited_child = 0;
  for (ProcessTree* tree : {&g_waited_tree, &g_ending_tree, &g_noted[0], &g_noted[1]}) tree->prepare();
  // Whatever is pending: the child does not run yet, so nothing of its tree
  // has been re-parented to this process.
  note_children(0, [] { return false; });
}

void process_set_waited_child(int pid) {
  g_waited_child = 0;
  for (ProcessTree* tree : {&g_waited_tree, &g_ending_tree, &g_noted[0], &g_noted[1]}) tree->prepare();
  g_waited_tree.clear();
  g_session = int(getsid(0));
  // The child may have left the session already: it is held all the same.
  // One that has ended already is not: what it left is this process's
  // child by now, and not noted.
  g_waited_tree.hold(pid, true);
  reserve_ending();
  g_tree_signalled.store(false);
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
  // The first time, what came to this process since the last look came
  // from the tree: the signal that stopped the wait may have ended part of
  // it before this look.
  g_waited_tree.stop(g_tree_signalled.load() ? nullptr : hold_adopted);
  g_tree_signalled.store(true);
  g_waited_tree.signal(signo);
  if (signo != SIGKILL) g_waited_tree.resume();
  reserve_ending();
}

void process_grow_waited_tree() {
  g_waited_tree.grow();
  reserve_ending();
}

bool process_waited_tree_ended(int timeout_ms) {
  const bool ended = g_waited_tree.wait_ended(timeout_ms);
  reserve_ending();
  return ended;
}

void process_each_child(void (*each)(int pid)) { for_each_child(int(getpid()), &g_each_room, each); }

void process_mark_exiting() { g_exiting = 1; }

bool process_exiting_q() { return g_exiting != 0; }

WaitedChildNow process_waited_child_now() {
  const int child = g_waited_child;
  if (child <= 0) return WaitedChildNow::kNone;
  // Looked at without reaping it: the thread that waits does that.
  siginfo_t info{};
  if (waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == child)
    return WaitedChildNow::kEnded;
  return getpgid(child) == getpgrp() ? WaitedChildNow::kInGroup : WaitedChildNow::kOutside;
}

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
  // The terminal's foreground as the end begins: once the tree has ended,
  // a group of its is empty.
  Stat self;
  const int foreground = read_stat(int(getpid()), 0, &self) ? self.foreground : -1;
  // A copy: the end may have come while the thread that waits grew the tree.
  ProcessTree& tree = g_ending_tree;
  g_taking.fetch_add(1);
  tree.take(g_waited_tree);
  tree.stop(g_tree_signalled.load() ? nullptr : hold_adopted);
  g_taking.fetch_sub(1);
  if (foreground > 0 && tree.group_q(foreground)) g_tree_had_foreground = 1;
  g_tree_signalled.store(true);
  tree.signal(first);
  if (first != SIGKILL) {
    tree.resume();
    if (tree.wait_ended(kTreeGraceMs)) {
      waitpid(pid_t(child), nullptr, WNOHANG);
      return;
    }
    // What still runs, and what it started meanwhile.
    tree.stop();
    tree.signal(SIGKILL);
  }
  tree.wait_ended(kKilledWaitMs);
  waitpid(pid_t(child), nullptr, WNOHANG);
}

}  // namespace

void process_end_waited_tree() { end_waited_tree(SIGTERM); }

bool process_tree_had_foreground_q() { return g_tree_had_foreground != 0; }

void process_end_by_signal(int signo) {
  process_mark_exiting();
  end_waited_tree(signo == SIGINT ? SIGKILL : SIGTERM);
  process_run_before_exit();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signo, &action, nullptr);
  // A request to end leaves no core behind (SIGQUIT's default makes one).
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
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
