// Running other programs (child_process.h).
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

#include "platform/process.h"
#include "platform/signals.h"

extern char** environ;

namespace kiv {

namespace {

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool open_q() const { return fd_ >= 0; }
  void set(int fd) {
    reset();
    fd_ = fd;
  }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The spawn attributes and file actions of one start, destroyed with it.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
    // Every signal at its default action and none blocked: this process
    // ignores SIGPIPE and SIGXFSZ and may block others on its interpreter
    // thread. A signal this process found ignored when it started stays
    // ignored, so a child of `nohup kiv` outlives a hangup as kiv does.
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    for (int signo = 1; signo < NSIG; signo++)
      if (signal_ignored_at_start_q(signo)) sigdelset(&defaults, signo);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attr_, &mask);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }

  // Child descriptor [target] becomes a copy of [fd] / /dev/null / stays as it is.
  void dup_to(int fd, int target) { posix_spawn_file_actions_adddup2(&actions_, fd, target); }
  void null_to(int target) {
    posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Closes every descriptor from 3 up in the child.
  void close_the_rest() { posix_spawn_file_actions_addclosefrom_np(&actions_, 3); }

  // Starts [argv]; 0 and *[pid], or the errno.
  int spawn(const std::vector<std::string>& argv, bool search_path, pid_t* pid) {
    if (argv.empty()) return ENOENT;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const char* path = std::getenv("PATH");
    if (search_path && option_like_q(argv[0]) && argv[0].find('/') == std::string::npos && path)
      return spawn_from_path(path, argv[0], args.data(), pid);
    return search_path ? posix_spawnp(pid, args[0], &actions_, &attr_, args.data(), environ)
                       : posix_spawn(pid, args[0], &actions_, &attr_, args.data(), environ);
  }

 private:
  // Starts [name], looked up in [path] as posix_spawnp does, but with each
  // place it tries named so that it starts with neither "-" nor "+": an
  // empty entry (the current folder) gives "./name", not "name", which the
  // kernel would hand to a script's interpreter as its options.
  int spawn_from_path(const char* path, const std::string& name, char* const* args, pid_t* pid) {
    int failed = ENOENT;
    for (const char* p = path;; p++) {
      const char* end = p;
      while (*end && *end != ':') end++;
      std::string place(p, end);
      if (place.empty() || option_like_q(place)) place.insert(0, place.empty() ? "." : "./");
      place += "/" + name;
      int error = posix_spawn(pid, place.c_str(), &actions_, &attr_, args, environ);
      if (error == 0) return 0;
      // As the lookup of posix_spawnp: a place that does not hold it is
      // passed over; one that refuses is reported unless a later one serves.
      if (error == EACCES)
        failed = EACCES;
      else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV &&
               error != ETIMEDOUT)
        return error;
      if (!*end) return failed;
      p = end;
    }
  }

  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

// The children started and not waited for, and those adopted while a wait
// ran, until they are reaped. A map of one bit per pid says which are
// remembered; the SIGCHLD handler reads it without a lock. The pids are also
// kept in slots (0 is free) in chunks that are never freed, for the rare look
// at all of them; a slot whose pid is no longer remembered is free too.
struct UnwaitedChunk {
  std::atomic<pid_t> pids[256];
  std::atomic<UnwaitedChunk*> next;
};
constinit UnwaitedChunk g_unwaited{};
// Where the next search for a free slot starts: after the last one taken;
// and how many chunks there are. Read and written only by the thread that
// starts children.
UnwaitedChunk* g_free_chunk = &g_unwaited;
int g_free_slot = 0;
int g_chunks = 1;
// How many slots hold a pid.
std::atomic<int> g_slots_used{0};
// 4194304 bits: no system has more pids.
constexpr int kPidLimit = 1 << 22;
std::atomic<uint64_t>* g_remembered = nullptr;
// The child call/wait waits for, while it does (0: none): children that
// end meanwhile and are neither it nor remembered were adopted, and are
// reaped at once.
std::atomic<pid_t> g_waited{0};
// Steps the remembering and reaping took (child_reaping_steps).
std::atomic<uint64_t> g_reaping_steps{0};

void count_step() { g_reaping_steps.fetch_add(1, std::memory_order_relaxed); }

bool remembered_q(pid_t pid) {
  return pid > 0 && pid < kPidLimit && g_remembered &&
         (g_remembered[pid >> 6].load(std::memory_order_acquire) >> (pid & 63) & 1) != 0;
}

// Marks [pid] as remembered, or not.
void mark_remembered(pid_t pid, bool remembered) {
  if (pid <= 0 || pid >= kPidLimit || !g_remembered) return;
  const uint64_t bit = uint64_t(1) << (pid & 63);
  if (remembered)
    g_remembered[pid >> 6].fetch_or(bit, std::memory_order_release);
  else
    g_remembered[pid >> 6].fetch_and(~bit, std::memory_order_release);
}

// Reaps [pid], a child that has ended or is about to be looked at, when it
// has ended: true when it is gone (reaped now, or by another context).
// Async-signal-safe.
bool reap(pid_t pid) {
  count_step();
  int status;
  pid_t done = waitpid(pid, &status, WNOHANG);
  return done == pid || (done < 0 && errno == ECHILD);
}

// Looks at every slot: reaps each remembered child that has ended, and frees
// the slots of those no longer remembered. Async-signal-safe.
void reap_all_slots() {
  for (UnwaitedChunk* chunk = &g_unwaited; chunk; chunk = chunk->next.load(std::memory_order_acquire)) {
    for (std::atomic<pid_t>& slot : chunk->pids) {
      pid_t pid = slot.load(std::memory_order_acquire);
      if (pid == 0) continue;
      count_step();
      if (remembered_q(pid)) {
        if (!reap(pid)) continue;
        mark_remembered(pid, false);
      }
      if (slot.compare_exchange_strong(pid, 0)) g_slots_used.fetch_sub(1, std::memory_order_relaxed);
    }
  }
}

// Reaps the children that have ended and are this side's to reap: the
// remembered ones, and while call/wait waits those adopted meanwhile; never
// the waited child, nor one some other code waits for. One look per child
// that ended: the kernel names an ended child without reaping it, and that
// child is reaped when it is this side's; when it is another's, it hides
// those behind it, and every slot is looked at, unless it is the waited
// child, whose reaping looks again (WaitedChild::ended). Async-signal-safe.
void reap_ended() {
  const int saved_errno = errno;
  for (;;) {
    siginfo_t info{};
    count_step();
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) break;
    const pid_t pid = info.si_pid;
    const pid_t waited = g_waited.load(std::memory_order_acquire);
    if (pid == waited) break;
    if ((remembered_q(pid) || waited > 0) && reap(pid)) {
      mark_remembered(pid, false);
      continue;
    }
    reap_all_slots();
    break;
  }
  errno = saved_errno;
}

void on_child_ended(int) { reap_ended(); }

// Installs the SIGCHLD handler, once.
void install_reaper() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = on_child_ended;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    return sigaction(SIGCHLD, &action, nullptr) == 0;
  }();
  (void)installed;
}

// Remembers [pid], started and not waited for (or adopted), so that it is
// reaped when it ends. The search for a free slot goes on from the last one
// taken, and a new chunk comes rather than another round once half the
// slots are taken, so n children take about n steps.
void remember_unwaited(pid_t pid) {
  install_reaper();
  if (!g_remembered) {
    void* room = mmap(nullptr, kPidLimit / 8, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // Without it the child stays a zombie until this process ends.
    if (room == MAP_FAILED) return;
    g_remembered = static_cast<std::atomic<uint64_t>*>(room);
  }
  mark_remembered(pid, true);
  for (int passed = 0;; passed++) {
    // Every slot passed over and no room for another chunk: the child
    // stays a zombie until this process ends.
    if (passed > g_chunks * 256) {
      mark_remembered(pid, false);
      return;
    }
    count_step();
    std::atomic<pid_t>& slot = g_free_chunk->pids[g_free_slot];
    pid_t held = slot.load(std::memory_order_acquire);
    // A slot whose pid is no longer remembered is free.
    const bool taken = (held == 0 || !remembered_q(held)) && slot.compare_exchange_strong(held, pid);
    if (taken && held == 0) g_slots_used.fetch_add(1, std::memory_order_relaxed);
    if (++g_free_slot == 256) {
      g_free_slot = 0;
      UnwaitedChunk* next = g_free_chunk->next.load(std::memory_order_acquire);
      if (!next && g_slots_used.load(std::memory_order_relaxed) * 2 >= g_chunks * 256) {
        next = new (std::nothrow) UnwaitedChunk{};
        if (next) {
          g_free_chunk->next.store(next, std::memory_order_release);
          g_chunks++;
        }
      }
      g_free_chunk = next ? next : &g_unwaited;
    }
    if (taken) break;
  }
  // It may have ended before it was remembered, its SIGCHLD handled already.
  if (reap(pid)) mark_remembered(pid, false);
}

// Remembers [pid], a child this process did not start (one re-parented to
// it), when it is not remembered already.
void remember_adopted(int pid) {
  if (!remembered_q(pid_t(pid))) remember_unwaited(pid_t(pid));
}

// This process as a child subreaper while this lives, when [on]: a process
// under it whose parent ends becomes its child, not init's, and one found
// that was not its child when this began came from the waited child's tree
// (process_note_children_before_child). Those adopted so
// that end while the child is waited for are reaped at once (reap_ended);
// at the end, those left are remembered like children not waited for,
// reaped when they end.
class Subreaper {
 public:
  explicit Subreaper(bool on) : on_(on) {
    if (!on_) return;
    install_reaper();
    if (prctl(PR_GET_CHILD_SUBREAPER, &already_) == 0 && !already_) prctl(PR_SET_CHILD_SUBREAPER, 1);
    process_note_children_before_child();
  }
  Subreaper(const Subreaper&) = delete;
  Subreaper& operator=(const Subreaper&) = delete;
  ~Subreaper() {
    if (!on_) return;
    if (!already_) prctl(PR_SET_CHILD_SUBREAPER, 0);
    process_each_child(remember_adopted);
    reap_ended();
  }

 private:
  bool on_;
  int already_ = 0;  // this process was one before
};

// The status a shell gives for the waitpid [status]: the exit status, or 128
// + the signal that ended the child.
int32_t status_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Whether a pending interrupt stops the wait for a child: one the terminal
// sent (Ctrl-C) while the child ran in this process's group reached it as
// well, and the child decides (an interactive one may go on); one sent to
// this process alone (kill, a supervisor, or the terminal once the child
// left the group or ended) stops it.
bool wait_stopped_q() { return interrupt_pending_q() && !interrupt_from_terminal_q(); }

// Milliseconds on the monotonic clock.
int64_t now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// When the waiting thread looks at this process's children again
// (process_note_children), or at the waited tree in its grace time
// (process_grow_waited_tree): soon after the start, then at pauses that
// double up to kMostMs, and never sooner than 20 times as long as the last
// look took after it, so that many processes cost little.
class ChildrenWatch {
 public:
  static constexpr int kMostMs = 50;
  explicit ChildrenWatch(void (*look)() = process_note_children) : look_(look) {}
  // Milliseconds until the next look (0: due), at most [limit_ms] (-1: none).
  int due_in(int limit_ms) const {
    int due = int(std::clamp<int64_t>(next_ms_ - now_ms(), 0, kMostMs));
    return limit_ms < 0 ? due : std::min(due, limit_ms);
  }
  // Looks when due.
  void tick() {
    const int64_t start = now_ms();
    if (start < next_ms_) return;
    look_();
    const int64_t end = now_ms();
    pause_ms_ = std::min(pause_ms_ * 2, kMostMs);
    next_ms_ = end + std::max<int64_t>(pause_ms_, (end - start) * 20);
  }

 private:
  void (*look_)();
  int64_t next_ms_ = now_ms() + 1;
  int pause_ms_ = 1;
};

// A child started and waited for: its pid, and a descriptor that polls
// readable once it has ended (-1 where the system has none; waiting then
// looks again every few milliseconds).
class WaitedChild {
 public:
  explicit WaitedChild(pid_t pid) : pid_(pid) {
    process_set_waited_child(int(pid));
    g_waited.store(pid, std::memory_order_release);
    pidfd_ = int(syscall(SYS_pidfd_open, pid, 0));
  }
  WaitedChild(const WaitedChild&) = delete;
  WaitedChild& operator=(const WaitedChild&) = delete;
  ~WaitedChild() {
    if (pidfd_ >= 0) close(pidfd_);
    g_waited.store(0, std::memory_order_release);
    process_set_waited_child(0);
  }

  // Reaps the child if it has ended: true, with its status in *[status].
  bool ended(int32_t* status) {
    int raw = 0;
    pid_t done;
    do {
      done = waitpid(pid_, &raw, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == 0) return false;
    *status = done == pid_ ? status_of(raw) : -1;
    signalled_ = done == pid_ && WIFSIGNALED(raw);
    // Children that ended while it waited to be reaped were hidden behind it.
    reap_ended();
    return true;
  }

  // Whether the child, once ended, died of a signal.
  bool signalled() const { return signalled_; }

  // Waits until the child ends, up to [timeout_ms] (-1: no limit), cut short
  // by an interrupt when [interruptible], this process's children looked at
  // as [watch] says (when given). True when it ended, its status in *[status].
  bool wait(int32_t* status, int timeout_ms, bool interruptible, ChildrenWatch* watch = nullptr) {
    const int64_t deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
    int pause_ms = 1;
    for (;;) {
      if (ended(status)) return true;
      int left = deadline < 0 ? -1 : int(std::max<int64_t>(deadline - now_ms(), 0));
      if (left == 0) return false;
      pollfd polled{pidfd_, POLLIN, 0};
      // Without a descriptor the child is looked at again after a pause that
      // doubles up to 50 ms.
      int slice = pidfd_ >= 0 ? left : (left < 0 ? pause_ms : std::min(left, pause_ms));
      pause_ms = std::min(pause_ms * 2, 50);
      if (watch) slice = watch->due_in(slice);
      int ready = interruptible ? poll_interruptible(&polled, pidfd_ >= 0 ? 1 : 0, slice, wait_stopped_q)
                                : poll(&polled, pidfd_ >= 0 ? 1 : 0, slice);
      if (ready < 0 && interruptible && wait_stopped_q()) return false;
      if (watch) watch->tick();
    }
  }

 private:
  pid_t pid_;
  int pidfd_ = -1;
  bool signalled_ = false;
};

// Makes a pipe; the end this process keeps in *[ours], the child's in *[theirs].
bool make_pipe(bool child_reads, Fd* ours, Fd* theirs) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  ours->set(child_reads ? fds[1] : fds[0]);
  theirs->set(child_reads ? fds[0] : fds[1]);
  return true;
}

// Reads what is there on [fd] into [into]; false at the end of the stream,
// or when [into] takes no more (it is then cut).
bool read_some(int fd, ChildBytes* into) {
  for (;;) {
    if (!into->reserve_more(65536)) {
      into->mark_cut();
      return false;
    }
    ssize_t n = read(fd, into->free_space(), into->free_room());
    if (n > 0) {
      into->grew(size_t(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

// How serve_pipes ends.
enum class Served {
  kClosed,       // every pipe closed (or was cut)
  kInterrupted,  // an interrupt is pending; the pipes still open stay so
  kTimedOut,     // the deadline passed
};

// Serves the pipes until every one has closed: writes [input] (from byte
// *[written]) to [in] while the child takes it, and reads [out] and [err]
// into their buffers. A child that stops reading its input (EPIPE, or its end
// closed) ends only the input. A stream cut closes every pipe: what the child
// writes after that is not read by anyone, and reading on would never end for
// a child that never stops. With [interruptible] a pending interrupt ends the
// service; with [deadline_ms] >= 0 (now_ms) so does that time. This
// process's children are looked at as [watch] says, when given.
Served serve_pipes(Fd* in, std::string_view input, size_t* written, Fd* out, ChildBytes* out_bytes, Fd* err,
                   ChildBytes* err_bytes, bool interruptible, int64_t deadline_ms = -1,
                   ChildrenWatch* watch = nullptr) {
  if (in->open_q()) {
    if (input.size() == *written)
      in->reset();
    else
      fcntl(in->get(), F_SETFL, fcntl(in->get(), F_GETFL) | O_NONBLOCK);
  }
  Fd* fds[3] = {in, out, err};
  ChildBytes* into[3] = {nullptr, out_bytes, err_bytes};
  for (;;) {
    pollfd polled[3];
    int which[3];
    int count = 0;
    for (int i = 0; i < 3; i++) {
      if (!fds[i]->open_q()) continue;
      polled[count] = {fds[i]->get(), short(i == 0 ? POLLOUT : POLLIN), 0};
      which[count++] = i;
    }
    if (count == 0) return Served::kClosed;
    int timeout = -1;
    if (deadline_ms >= 0) {
      timeout = int(std::max<int64_t>(deadline_ms - now_ms(), 0));
      if (timeout == 0) return Served::kTimedOut;
    }
    if (watch) timeout = watch->due_in(timeout);
    int ready = interruptible ? poll_interruptible(polled, nfds_t(count), timeout, wait_stopped_q)
                              : poll(polled, nfds_t(count), timeout);
    if (watch) watch->tick();
    if (ready < 0) {
      if (errno == EINTR) {
        if (interruptible && wait_stopped_q()) return Served::kInterrupted;
        continue;
      }
      for (Fd* fd : fds) fd->reset();
      return Served::kClosed;
    }
    for (int k = 0; k < count; k++) {
      short revents = polled[k].revents;
      if (!revents) continue;
      int i = which[k];
      if (i == 0) {
        ssize_t n =
            write(in->get(), input.data() + *written, std::min<size_t>(input.size() - *written, 1 << 20));
        if (n > 0) {
          *written += size_t(n);
          if (*written == input.size()) in->reset();
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
          in->reset();  // EPIPE: the child closed its input
        }
      } else if (!read_some(fds[i]->get(), into[i])) {
        if (into[i]->cut()) {
          for (Fd* fd : fds) fd->reset();
          return Served::kClosed;
        }
        fds[i]->reset();
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- captured bytes

ChildBytes::ChildBytes(ChildBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      most_(other.most_),
      cut_(std::exchange(other.cut_, false)),
      short_of_memory_(std::exchange(other.short_of_memory_, false)) {}

ChildBytes& ChildBytes::operator=(ChildBytes&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    most_ = other.most_;
    cut_ = std::exchange(other.cut_, false);
    short_of_memory_ = std::exchange(other.short_of_memory_, false);
  }
  return *this;
}

ChildBytes::~ChildBytes() { std::free(data_); }

bool ChildBytes::reserve_more(size_t room) {
  if (capacity_ - size_ >= room) return true;
  if (size_ >= most_) return false;
  size_t wanted = std::min(std::max({capacity_ * 2, size_ + room, size_t(1) << 16}), most_);
  auto* grown = static_cast<uint8_t*>(std::realloc(data_, wanted));
  if (!grown) {
    short_of_memory_ = true;
    return false;
  }
  data_ = grown;
  capacity_ = wanted;
  return true;
}

// ---------------------------------------------------------------- starting and waiting

ChildResult child_run(const ChildRequest& request) {
  ChildResult result;
  SpawnSetup setup;
  Fd in_ours, in_child, out_ours, out_child, err_ours, err_child;

  switch (request.in) {
    case ChildStream::kNull: setup.null_to(0); break;
    case ChildStream::kInherit: break;
    case ChildStream::kPipe:
      if (!make_pipe(true, &in_ours, &in_child)) return result;
      setup.dup_to(in_child.get(), 0);
      break;
    case ChildStream::kFile:
      in_child.set(open(request.in_path.c_str(), O_RDONLY | O_CLOEXEC));
      if (!in_child.open_q()) return result;
      setup.dup_to(in_child.get(), 0);
      break;
  }
  auto output = [&](ChildStream how, const std::string& path, int target, Fd* ours, Fd* theirs) {
    switch (how) {
      case ChildStream::kNull: setup.null_to(target); return true;
      case ChildStream::kInherit: return true;
      case ChildStream::kPipe:
        if (!make_pipe(false, ours, theirs)) return false;
        fcntl(ours->get(), F_SETPIPE_SZ, 1 << 20);  // fewer wake-ups for a child that writes much
        break;
      case ChildStream::kFile:
        theirs->set(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
        if (!theirs->open_q()) return false;
        break;
    }
    setup.dup_to(theirs->get(), target);
    return true;
  };
  if (!output(request.out, request.out_path, 1, &out_ours, &out_child)) return result;
  if (!output(request.err, request.err_path, 2, &err_ours, &err_child)) return result;
  setup.close_the_rest();

  const bool wait = child_waited_q(request);
  // What a signal leaves of the tree once a process in it has ended comes
  // to this process (process_note_children), from before the child starts.
  Subreaper subreaper(wait);

  pid_t pid = 0;
  // From the start of the child until it is named as the one waited for
  // (process_set_waited_child): an end that came in between would leave it
  // running.
  EndSignalsHeld held;
  int failed = setup.spawn(request.argv, request.search_path, &pid);
  in_child.reset();
  out_child.reset();
  err_child.reset();
  if (failed != 0) return result;
  result.started = true;

  if (!wait) {
    remember_unwaited(pid);
    result.status = int32_t(pid);
    return result;
  }
  WaitedChild child(pid);
  held.release();
  result.out.set_most(request.capture_max);
  result.err.set_most(request.capture_max);
  size_t written = 0;
  const bool interruptible = request.interruptible;
  ChildrenWatch watch;
  Served served = serve_pipes(&in_ours, request.in_bytes, &written, &out_ours, &result.out, &err_ours,
                              &result.err, interruptible, -1, &watch);
  bool child_ended = served == Served::kClosed && child.wait(&result.status, -1, interruptible, &watch);
  // Over or stopped: until the halt, a press is the Ctrl-C now pending.
  if (interruptible && interrupt_pending_q()) interrupt_wait_over();
  // An end while an interrupt is pending may be its doing: a SIGINT sent to
  // the whole group (Ctrl-C at the terminal among them) reaches the child as
  // well, and what it started has come to this process since. A child that
  // took Ctrl-C at the terminal and went on to end of its own (an
  // interactive shell) decided: what it leaves runs on.
  const bool by_interrupt =
      interruptible && interrupt_pending_q() && (!interrupt_from_terminal_q() || child.signalled());
  if (child_ended && !by_interrupt) return result;
  // Interrupted: the child, and what it started, are asked to stop as Ctrl-C
  // at a terminal asks them, its pipes still served, and those still running
  // after the grace time are killed.
  result.interrupted = true;
  process_signal_waited_tree(SIGINT);
  const int64_t deadline = now_ms() + kTreeGraceMs;
  auto left = [&] { return int(std::max<int64_t>(deadline - now_ms(), 0)); };
  // What the tree starts meanwhile is held as it is found, for the SIGKILL.
  ChildrenWatch grace(process_grow_waited_tree);
  serve_pipes(&in_ours, request.in_bytes, &written, &out_ours, &result.out, &err_ours, &result.err, false,
              deadline, &grace);
  in_ours.reset();
  out_ours.reset();
  err_ours.reset();
  if (!child_ended) child_ended = child.wait(&result.status, left(), false, &grace);
  if (child_ended && process_waited_tree_ended(left())) return result;
  process_signal_waited_tree(SIGKILL);
  if (!child_ended) child.wait(&result.status, -1, false);
  process_waited_tree_ended(kKilledWaitMs);
  return result;
}

bool child_waited_q(const ChildRequest& request) {
  auto redirected = [](ChildStream s) { return s == ChildStream::kPipe || s == ChildStream::kFile; };
  return request.wait || redirected(request.in) || redirected(request.out) || redirected(request.err);
}

bool option_like_q(const std::string& word) { return !word.empty() && (word[0] == '-' || word[0] == '+'); }

int child_start(const std::vector<std::string>& argv) {
  SpawnSetup setup;
  for (int fd = 0; fd < 3; fd++) setup.null_to(fd);
  setup.close_the_rest();
  pid_t pid = 0;
  int failed = setup.spawn(argv, true, &pid);
  if (failed == 0) remember_unwaited(pid);
  return failed;
}

uint64_t child_reaping_steps() { return g_reaping_steps.load(std::memory_order_relaxed); }

}  // namespace kiv
