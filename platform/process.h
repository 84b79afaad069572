// Ending the process, and the tree of processes under the child it waits
// for, which ends with it ("What ends with this process" below); writing to
// file descriptors. The one place that calls _exit and loops over write(2).
//
// Every exit path runs the before-exit hook first (the console puts the
// terminal back in its normal mode there). process_exit also flushes stdio output; the fatal
// report path, which may run in a signal handler, uses process_exit_unflushed.
// Exit statuses are 8-bit: the status given is taken mod 256.
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>

namespace kiv {

// The status of a run that ended in an error nothing caught: -2 as an 8-bit status.
inline constexpr int kExitUncaughtError = 254;

// Sets the function every exit runs first, signals included (null: none); it
// must be async-signal-safe. The core's hooks pass theirs down
// (runtime/hooks.h: hooks_install).
void process_set_before_exit(void (*before_exit)());
// Runs that function, when there is one. Async-signal-safe.
void process_run_before_exit();

// Marks the process as ending (process_exit does it first): from then on a
// SIGINT ends it at once (platform/signals.h). Async-signal-safe.
void process_mark_exiting();
bool process_exiting_q();

// Runs the before-exit hook, flushes stdio output, and ends the process with [status] mod 256.
[[noreturn]] void process_exit(int status);
// Ends the process with [status] mod 256 at once: no hook, no stdio flush.
// Async-signal-safe; the caller has run the before-exit hook itself when it should.
[[noreturn]] void process_exit_unflushed(int status);
// Ends the process as the default action of signal [signo] does (a shell
// sees status 128 + signo), quietly: marks the process as ending, runs the
// before-exit hook, resets the signal's disposition, unblocks it and raises
// it, with no core to dump. Async-signal-safe; should the signal not end
// the process, it exits with 128 + signo. The waited child's tree
// (process_set_waited_child) ends first: on SIGINT it gets SIGKILL at once;
// on any other signal (process_end_waited_tree) SIGTERM, and SIGKILL after
// kTreeGraceMs if it has not ended.
[[noreturn]] void process_end_by_signal(int signo);

// How long a tree of processes asked to end has before SIGKILL.
inline constexpr int kTreeGraceMs = 2000;
// How long processes that had SIGKILL are waited for: a kill only marks the
// signal, and without the wait one could outlive the process by a moment.
inline constexpr int kKilledWaitMs = 200;

// Room a file of /proc is read into whole before anything acts on what it
// lists (such a file resumes each read by position, so a list that changes
// between reads skips entries): mapped from the system (mmap, a system call
// that takes no lock), grown by doubling, kept for the next read.
class ReadRoom {
 public:
  // Maps [size] bytes ahead when there are fewer.
  void prepare(size_t size);
  // Reads [fd] to its end; false when no room was left for all of it.
  bool read_whole(int fd);
  const char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Processes held by pid and start time, so that a pid the system has given
// to another process since one ended is never signalled. Entries live in
// chunks mapped from the system and kept for the next use, up to as many
// processes as a system can have; a map of one bit per pid tells at once
// whether a pid is held, so holding n processes takes n steps.
//
// No member takes a lock or the heap, so a signal handler may use a tree
// that no other thread writes meanwhile. A member maps room only when the
// tree outgrows what was mapped before: prepare and reserve map it ahead,
// on the thread that waits, so that the end by a signal only copies into
// its own tree, and maps only for the processes its walk finds beyond that.
class ProcessTree {
 public:
  // Maps the pid map, the first chunk and the room children lists are read into.
  void prepare();
  // Maps chunks enough for [count] entries.
  void reserve(int count);
  // Forgets every process held, in as many steps as were held.
  void clear();
  // Holds the running process [pid], when not held already, and when it is
  // in this process's session or [any_session]; true when it was held now.
  bool hold(int pid, bool any_session = false);
  // Holds [pid] as it is named, without a look at the process: for the
  // lists of this process's children, which only ask holds_q.
  void note(int pid);
  // Whether [pid] is held.
  bool holds_q(int pid) const;
  int count() const { return count_.load(std::memory_order_acquire); }
  // Holds the processes under those held from entry [from] on that still
  // run, walked again for each found, as the kernel lists the children of
  // each of their threads.
  void grow(int from = 0);
  // Stops the held processes and every process under them: each is sent
  // SIGSTOP as it is found, and the walk goes on until a round finds
  // nothing new and found each process stopped (each of its threads) before
  // it read its children. A stopped process starts no other, so the tree
  // holds all there is then. After each round [adopt] (when given) may hold
  // more. Once every process is settled, each seen stopped is looked at
  // again: one that another process of the tree sent SIGCONT meanwhile is
  // stopped and walked anew. A thread found in an uninterruptible wait for
  // a child it started with vfork on three rounds in a row counts as
  // stopped: that child, stopped before it runs its program, keeps it
  // there. A thread in any other such wait is waited for: it may start a
  // child once it is out.
  void stop(bool (*adopt)(ProcessTree* tree) = nullptr);
  // Whether a held process that still runs is in the process group [group].
  bool group_q(int group) const;
  // Sends [signo] to each held process that still runs.
  void signal(int signo) const;
  // Sends SIGCONT to each held process that still runs: a signal sent while
  // it was stopped that it handles is taken now; one whose action is the
  // default end has ended it already.
  void resume() const { signal(SIGCONT); }
  // Waits up to [timeout_ms] for every held process to end (a zombie has
  // ended), holding what those still running start meanwhile (grow, every
  // few tens of milliseconds); true when they all ended.
  bool wait_ended(int timeout_ms);
  // Holds the processes [other] holds, in place of its own.
  void take(const ProcessTree& other);
  // The room this tree's walks read children lists into.
  ReadRoom& room() { return room_; }

 private:
  struct Held {
    int pid;
    uint8_t step;    // how far stop took it: kFound, kStopSent, kStill, kStopped
    uint8_t waits;   // rounds in a row that found it only in uninterruptible waits
    uint64_t start;  // clock ticks from boot to its start
  };
  static constexpr int kChunkShift = 10;
  static constexpr int kChunk = 1 << kChunkShift;
  // 4194304 processes: no system has more pids.
  static constexpr int kChunks = 4096;
  static constexpr int kPidLimit = kChunk * kChunks;
  // kStill: nothing more to do (ended, or not to be stopped); kStopped:
  // seen stopped, looked at again before the walk ends.
  static constexpr uint8_t kFound = 0, kStopSent = 1, kStill = 2, kStopped = 3;

  Held& at(int i) const {
    return chunks_[i >> kChunkShift].load(std::memory_order_acquire)[i & (kChunk - 1)];
  }
  // Appends [pid] (not held, below kPidLimit) that started at [start];
  // false when no room is left.
  bool add(int pid, uint64_t start);
  // Marks [pid] in the pid map as held, or not.
  void mark(int pid, bool held);
  // One look at entry [i] in a round of stop; true when it held a process
  // not held before.
  bool stop_one(int i);
  // Whether entry [i], seen stopped, runs again (a thread of it does).
  bool resumed_q(int i) const;

  std::atomic<Held*> chunks_[kChunks] = {};
  // One bit per pid below kPidLimit.
  std::atomic<uint64_t>* map_ = nullptr;
  // Entries are written before the count that covers them, so a signal
  // handler that takes the tree while it grows reads only whole ones.
  std::atomic<int> count_{0};
  ReadRoom room_;
};

// What ends with this process: the whole tree of the child call/wait waits
// for, and nothing else. The three files: here the tree, its walk and the
// ends by a signal; platform/child_process.h the wait, and what an
// interrupt that stops it does; platform/signals.h which signals end the
// process, and how.
//
// The waited child is named here (process_set_waited_child). A signal that
// ends the process, a fault, or an interrupt that stops the wait ends its
// tree: the child and every process under it are stopped as the walk finds
// them (ProcessTree::stop), so that however fast they start others none is
// missed; then each gets the signal (SIGINT for an interrupt, SIGTERM for
// the rest, SIGKILL for a second Ctrl-C) and is let go on; what still runs
// after kTreeGraceMs, and what it started meanwhile, gets SIGKILL.
//
// While it waits this process is a child subreaper, so a process under it
// whose parent ends becomes its child, and it looks at its children every
// few tens of milliseconds (process_note_children). A child that came
// since the last look, before the tree is stopped, is taken as left by what
// the signal ended (a shell killed by a signal sent to its whole process
// group, its `&` jobs ignoring it) and ends with the tree. Every other
// child runs on: those started without waiting and what they start, those
// noted at a look (a double fork, a pipe holder left by a shell that ended
// on its own), and those re-parented once the tree was stopped; so do
// processes that left this process's session. Of what the tree starts once
// it had the signal, a process whose parent ends before a look finds it
// comes to this process like any other, and runs on. A SIGKILL to this
// process while it walks leaves the processes it stopped so far stopped.

// Notes this process's children as they are before the child to wait for
// starts (process_note_children): a child it finds after, but the waited
// one, came from that child's tree, however soon that tree ended (a signal
// sent to this process's whole group may end the child before it is named,
// and what it started comes here at once). Called by the thread that waits,
// a child subreaper by then, before it starts the child.
void process_note_children_before_child();
// Names the child whose end the process waits for (0: none) and holds it,
// forgetting the tree held for the one before. Called by the thread that
// waits; the end signals reach that thread alone (platform/thread.h), and
// wait, held back, while a child is started and until it is named here.
void process_set_waited_child(int pid);
// The waited child now, as a Ctrl-C at the terminal (sent to the whole
// foreground group) finds it.
enum class WaitedChildNow : uint8_t {
  kNone,     // none is named
  kInGroup,  // it runs in this process's group: the press reached it too
  kOutside,  // it runs, but left the group (setsid): the press is this process's
  kEnded,    // it has ended, reaped or not: the wait is over but for its tree
};
// Async-signal-safe.
WaitedChildNow process_waited_child_now();
// Notes this process's children but the waited one, as they are now, when
// no signal came during the look; called by the thread that waits, every
// few tens of milliseconds. Nothing is noted once an interrupt is pending or
// the process is ending: what was noted last is what ran before the signal.
void process_note_children();
// Sends [signo] to the waited child's tree, stopped first (above): on the
// first call, the children re-parented to this process since the last look
// join it; each call adds those found under the held ones since. Then lets
// the tree go on (SIGCONT), unless [signo] is SIGKILL. So a process the
// child started stays reached once the child has ended (a grandchild that
// ignored SIGINT). Called by the thread that waits.
void process_signal_waited_tree(int signo);
// Holds the processes found under the waited tree's held ones that still
// run. Called by the thread that waits, while the tree has its grace time.
void process_grow_waited_tree();
// Waits up to [timeout_ms] for every held process of the waited tree to end,
// holding what those still running start meanwhile; true when they all did.
bool process_waited_tree_ended(int timeout_ms);
// Ends the waited child's tree, when there is one: SIGTERM, then SIGKILL to
// those still running after kTreeGraceMs. The fault handler's report comes
// after it. Runs once in the process's life; a second call (a fault while
// the first runs) returns at once. Async-signal-safe.
void process_end_waited_tree();
// Whether an end of the waited tree found, as it began, the controlling
// terminal's foreground in the group of a process of the tree (a child that
// took the foreground): the terminal was this process's to put back.
// Async-signal-safe.
bool process_tree_had_foreground_q();
// Calls [each] with the pid of each child of this process, as the kernel
// lists those of each of its threads, each list read whole first. Called by
// the thread that waits, or by one that no wait runs beside.
void process_each_child(void (*each)(int pid));

// Keeps the numbers of the standard descriptors 0, 1 and 2 taken: one that is
// closed at start-up gets /dev/null opened the other way round (write-only
// for 0, read-only for 1 and 2), so that reads or writes through it still
// fail with EBADF and no file the process opens later takes its number.
void process_hold_standard_fds();

// Writes all [size] bytes of [data] to [fd] by fd_write_all (platform/stdio.h).
// False when the descriptor refuses them (closed pipe, full disk): the caller
// reports it (fd_write_all itself gives the reason). Async-signal-safe.
bool write_all(int fd, const void* data, size_t size);

}  // namespace kiv
