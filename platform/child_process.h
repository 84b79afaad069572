// Running other programs: posix_spawn with the child's standard streams on
// pipes, files, /dev/null or this process's own, one poll loop serving the
// pipes, and waitpid.
//
// A child starts with every signal at its default action (SIGPIPE and
// SIGXFSZ too, but those ignored when this process started), an empty signal
// mask and only the descriptors 0, 1 and 2. Every pipe and file this side
// opens for it is closed before child_run returns, on every path.
// A child not waited for is remembered and reaped as soon as it ends, by a
// SIGCHLD handler installed with the first child started; so is a process
// adopted while a child is waited for (below), once it ends. The handler
// reaps only those, so the statuses of children that other code waits for
// (call/wait's own child, helper tools) stay theirs. Which processes end
// with this process, and which run on: platform/process.h.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace kiv {

// Where one of the child's standard streams goes.
enum class ChildStream : uint8_t {
  kNull,     // /dev/null
  kInherit,  // this process's own descriptor of that number
  kPipe,     // input: the bytes given, written by this process; output: captured
  kFile,     // input: read from the file; output: appended to it, created when missing
};

// Bytes captured from a child's stream, outside collected memory.
class ChildBytes {
 public:
  ChildBytes() = default;
  ChildBytes(const ChildBytes&) = delete;
  ChildBytes& operator=(const ChildBytes&) = delete;
  ChildBytes(ChildBytes&& other) noexcept;
  ChildBytes& operator=(ChildBytes&& other) noexcept;
  ~ChildBytes();

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // True when the stream gave more than its most (kChildCaptureMax unless a
  // request asked for less), or more than memory would hold: the pipes were
  // then closed on the child.
  bool cut() const { return cut_; }
  void set_most(size_t most) { most_ = most; }
  // True when it was cut because memory refused room for more.
  bool short_of_memory() const { return short_of_memory_; }

  // Makes room for at least [room] more bytes; false when memory or the
  // limit refuses (the stream is then cut), memory noted as short.
  bool reserve_more(size_t room);
  uint8_t* free_space() { return data_ + size_; }
  size_t free_room() const { return capacity_ - size_; }
  void grew(size_t n) { size_ += n; }
  void mark_cut() { cut_ = true; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t most_ = 0x7FFFFFFF;
  bool cut_ = false;
  bool short_of_memory_ = false;
};

// The most bytes one captured stream keeps: what one series can hold.
inline constexpr size_t kChildCaptureMax = 0x7FFFFFFF;

struct ChildRequest {
  std::vector<std::string> argv;  // the program, then its arguments; none holds NUL
  // Look a program name without "/" up in PATH; each place tried is named so
  // that it is not option_like_q (an empty entry gives "./name").
  bool search_path = true;
  ChildStream in = ChildStream::kNull;
  ChildStream out = ChildStream::kNull;
  ChildStream err = ChildStream::kNull;
  std::string_view in_bytes;  // the input for kPipe (the caller keeps it alive)
  std::string in_path;        // the files for kFile
  std::string out_path;
  std::string err_path;
  bool wait = true;  // forced when any stream is kPipe or kFile
  // The most bytes a captured stream keeps. A test seam: call keeps the
  // default, and a test cuts an endless writer after a few bytes with less.
  size_t capture_max = kChildCaptureMax;
  // A pending interrupt stops the wait (child_run); false where interrupts
  // wait for later, as where no Kiv code takes them.
  bool interruptible = false;
};

struct ChildResult {
  // False: a file could not be opened, a pipe not made, or the spawn failed.
  bool started = false;
  // An interrupt stopped the wait, or the child ended while one was pending
  // and was taken as ended by it (child_run): the child's tree had SIGINT,
  // and what still ran of it after kTreeGraceMs SIGKILL; the child was
  // reaped. False for a child that took Ctrl-C at the terminal and then
  // ended of its own.
  bool interrupted = false;
  // Waited for: the exit status, or 128 + n when signal n ended it. Not
  // waited for: the child's process id. -1 when not started.
  int32_t status = -1;
  ChildBytes out;  // what the child wrote to a kPipe output or error
  ChildBytes err;
};

// Starts the child [request] describes and, when it waits, serves its pipes
// until they close and waits for it. When a captured stream is cut, every
// pipe is closed at once (a child still writing gets SIGPIPE) and the child
// is waited for. While it waits this process is a child subreaper, and
// looks at its children every few tens of milliseconds
// (process_note_children); those re-parented to it meanwhile are reaped
// when they end, and those still running at the end are remembered as
// children not waited for. With [request.interruptible], an interrupt that
// is pending (platform/signals.h) and was sent to this process alone stops
// the wait: the child's tree, stopped and walked whole first, gets SIGINT
// (process_signal_waited_tree); its pipes are served for up to kTreeGraceMs
// while it ends; then what still runs of it, and what that started
// meanwhile, gets SIGKILL. The child is reaped in every case, and the
// interrupt stays pending for the caller. Ctrl-C at the terminal while the
// child runs in this process's group reached the child too: the child
// decides, and the wait goes on until it ends, however often it is pressed
// (Ctrl-\ ends this process and the child's tree with it). Once the child
// has left the group (setsid), or has ended while its pipes are still held
// or its tree has its grace, Ctrl-C is this process's alone, and stops the
// wait as a SIGINT sent to it does; from then until the halt, further
// presses are that same Ctrl-C (platform/signals.h). A child that ends while
// an interrupt is pending is taken as ended by it, and what is left of its
// tree gets the same as above, when the interrupt was sent to this process
// alone (a SIGINT sent to the whole process group reached the child too),
// or when the child died of a signal; one that took Ctrl-C at the terminal
// and ended of its own (an interactive shell that exits) decided, and what
// it leaves runs on.
// The signals that end this process from outside wait on this thread from
// the start of the child until it is named as the one waited for, so an end
// never misses it.
ChildResult child_run(const ChildRequest& request);

// Whether child_run waits for the child [request] describes: asked to, or
// one of its streams is a pipe or a file.
bool child_waited_q(const ChildRequest& request);

// Whether [word] starts as options do ("-" or "+"): a shell given it as a
// program's path, or as the script it runs, would read it as its options.
bool option_like_q(const std::string& word);

// Starts [argv] (looked up in PATH) with its three streams on /dev/null and
// does not wait; the child is reaped when it ends. 0 when it started, else
// the errno.
int child_start(const std::vector<std::string>& argv);

// How many steps remembering and reaping children has taken since the
// process started: slots looked at and children asked about. A test seam:
// n children cost about n steps, however many are remembered already.
uint64_t child_reaping_steps();

}  // namespace kiv
