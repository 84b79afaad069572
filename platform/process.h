// Ending the process and writing to file descriptors: the one place that calls
// _exit and loops over write(2).
//
// Every exit path runs the before-exit hook first (the console puts the
// terminal back in its normal mode there). process_exit also flushes stdio output; the fatal
// report path, which may run in a signal handler, uses process_exit_unflushed.
// Exit statuses are 8-bit: the status given is taken mod 256.
#pragma once

#include <atomic>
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
// it. Async-signal-safe; should the signal not end the process, it exits
// with 128 + signo. The waited child's tree (process_set_waited_child) ends
// first: on SIGINT it gets SIGKILL at once; on any other signal
// (process_end_waited_tree) SIGTERM, and SIGKILL after kTreeGraceMs if it has
// not ended.
[[noreturn]] void process_end_by_signal(int signo);

// How long a tree of processes asked to end has before SIGKILL.
inline constexpr int kTreeGraceMs = 2000;
// How long processes that had SIGKILL are waited for: a kill only marks the
// signal, and without the wait one could outlive the process by a moment.
inline constexpr int kKilledWaitMs = 200;

// Processes held by pid and start time, so that a pid the system has given
// to another process since one ended is never signalled. The room grows by
// chunks mapped from the system (mmap, a system call: no heap) and kept for
// the next use, up to as many processes as a system can have; /proc is read
// into fixed buffers. Every member is async-signal-safe.
class ProcessTree {
 public:
  // Forgets every process held.
  void clear() { count_.store(0, std::memory_order_release); }
  // Holds the running process [pid], when not held already, and when it is
  // in this process's session or [any_session].
  void hold(int pid, bool any_session = false);
  // Whether [pid] is held.
  bool holds_q(int pid) const;
  // Holds the processes under those held that still run (walked again for
  // each found), as the kernel lists the children of each of their threads.
  void grow();
  // Sends [signo] to each held process that still runs.
  void signal(int signo) const;
  // Waits up to [timeout_ms] for every held process to end (a zombie has
  // ended); true when they all did.
  bool wait_ended(int timeout_ms) const;
  // Holds the processes [other] holds, in place of its own.
  void take(const ProcessTree& other);

 private:
  struct Held {
    int pid;
    uint64_t start;  // clock ticks from boot to its start
  };
  static constexpr int kChunkShift = 10;
  static constexpr int kChunk = 1 << kChunkShift;
  // 4194304 processes: no system has more pids.
  static constexpr int kChunks = 4096;

  Held& at(int i) const {
    return chunks_[i >> kChunkShift].load(std::memory_order_acquire)[i & (kChunk - 1)];
  }
  // The entry after the last, its chunk mapped when it has none; null when
  // no room is left.
  Held* next_free();

  std::atomic<Held*> chunks_[kChunks] = {};
  // Entries are written before the count that covers them, so a signal
  // handler that takes the tree while it grows reads only whole ones.
  std::atomic<int> count_{0};
};

// Names the child whose end the process waits for (0: none) and holds it,
// forgetting the tree held for the one before, and notes this process's
// other children (process_note_children). So an end by a signal while the
// process waits (SIGTERM, SIGHUP, a second Ctrl-C, a fault) leaves no such
// child running, nor any process under it in this process's session
// (process_end_by_signal). Async-signal-safe.
void process_set_waited_child(int pid);
// Notes this process's children but the waited one, as they are now, when
// no signal came during the look; called by the thread that waits, every
// few tens of milliseconds. While it waits this process is a child
// subreaper (child_process.h): a process under it whose parent ends becomes
// its child. A child not noted is one re-parented since the last look, taken
// as left by what the signal that ends the tree ended (a shell killed by a
// signal sent to the whole process group, its `&` jobs ignoring it): it ends
// with the tree. Those noted (a double fork, a pipe holder left by a shell
// that ended on its own, a child started without waiting) run on. Nothing is
// noted once an interrupt is pending or the process is ending.
void process_note_children();
// Sends [signo] to the waited child's tree: the processes held stay held,
// and each call adds those found under them since, and those re-parented to
// this process since the last look, and signals every held one still
// running. So a process the child started stays reached once the child has
// ended (a grandchild that ignored SIGINT). Called by the thread that waits.
void process_signal_waited_tree(int signo);
// Waits up to [timeout_ms] for every held process of the waited tree to end;
// true when they all did.
bool process_waited_tree_ended(int timeout_ms);
// Ends the waited child's tree, when there is one: SIGTERM, then SIGKILL to
// those still running after kTreeGraceMs. The fault handler's report comes
// after it. Runs once in the process's life; a second call (a fault while
// the first runs) returns at once. Async-signal-safe.
void process_end_waited_tree();
// Calls [each] with the pid of each child of this process, as the kernel
// lists those of each of its threads. Async-signal-safe when [each] is.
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
