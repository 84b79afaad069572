// Signal handlers for fatal runtime errors and the requests to end,
// alternate signal stacks, the floating-point environment; and the
// interrupt: SIGINT's handler, which tells whose a Ctrl-C is (the waited
// child's, this process's first, or the same one again), and the spans in
// which further SIGINTs are that same Ctrl-C.
//
// The fault handler is async-signal-safe: it reads the ucontext, the
// thread's stack bounds (thread-local, written only by the same thread) and
// ends the process through the registered fault handler. It never returns.
#include "platform/signals.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <cerrno>
#include <cfenv>
#include <csignal>

#include "platform/pages.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace kiv {

FailurePosition g_failure_position = {0, 0};
volatile sig_atomic_t g_interrupt_pending = 0;

namespace {

FaultHandler g_fault_handler = nullptr;

// The signals this process found ignored when it started, before it set
// any disposition of its own; empty until install_fatal_handlers.
sigset_t g_inherited_ignored;
bool g_inherited_ignored_read = false;

constexpr size_t kAltStackSize = 64 * 1024;
// An alternate stack already in place is kept when at least this large.
constexpr size_t kAltStackKeep = 16 * 1024;

// The alternate stack this module mapped for its thread (guard page included);
// unmapped when the thread ends.
struct AltStack {
  void* mapping = nullptr;
  size_t size = 0;
  ~AltStack();
};

AltStack::~AltStack() {
  if (!mapping) return;
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == static_cast<char*>(mapping) + kPageSize) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }
  munmap(mapping, size);
}

thread_local AltStack t_alt_stack;

bool in_stack_overflow_window(uintptr_t address) {
  NativeStackBounds bounds = this_thread_stack_bounds();
  if (!bounds.limit) return false;
  uintptr_t low = bounds.guard_low > kStackGuardSize ? bounds.guard_low - kStackGuardSize : 0;
  return address >= low && address < bounds.limit;
}

int segv_number(int si_code, uintptr_t fault_address, uintptr_t stack_pointer) {
  if (si_code > 0 && (in_stack_overflow_window(fault_address) || in_stack_overflow_window(stack_pointer)))
    return kSignalStackOverflow;
  return kSignalAccessViolation;
}

// si_code -> runtime error number, per signal; codes not listed take the
// signal's fallback number.
struct CodeNumber {
  int si_code;
  int number;
};

constexpr CodeNumber kBusNumbers[] = {
    {BUS_ADRALN, 2}, {BUS_ADRERR, 27}, {BUS_OBJERR, 28}, {BUS_MCEERR_AR, 29}, {BUS_MCEERR_AO, 30},
};
constexpr CodeNumber kFpeNumbers[] = {
    {FPE_INTDIV, kSignalIntegerDivide},
    {FPE_INTOVF, 14},
    {FPE_FLTDIV, 7},
    {FPE_FLTOVF, 10},
    {FPE_FLTUND, 12},
    {FPE_FLTRES, 8},
    {FPE_FLTINV, 9},
    {FPE_FLTSUB, 5},
};
// ILL_ILLOPC, ILL_ILLOPN and the rest fall back to 17.
constexpr CodeNumber kIllNumbers[] = {
    {ILL_ILLADR, 24}, {ILL_ILLTRP, 25}, {ILL_PRVOPC, 15},
    {ILL_PRVREG, 31}, {ILL_COPROC, 26}, {ILL_BADSTK, kSignalStackOverflow},
};

template <size_t N>
int number_for_code(const CodeNumber (&table)[N], int si_code, int fallback) {
  for (const CodeNumber& row : table)
    if (row.si_code == si_code) return row.number;
  return fallback;
}

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS, SIGXCPU};
// Asynchronous requests to end; an inherited "ignore" is kept for these.
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// The other signals whose default action ends the process without a core:
// handled only so that the waited tree ends first. An inherited "ignore" is
// kept. The real-time ones, from SIGRTMIN to SIGRTMAX, join them.
constexpr int kQuietEndSignals[] = {SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT};

bool quiet_end_q(int signo) {
  for (int quiet : kQuietEndSignals)
    if (quiet == signo) return true;
  return signo >= SIGRTMIN && signo <= SIGRTMAX;
}

void on_fatal_signal(int signo, siginfo_t* info, void* context) {
  // Requests to end are no failure: no report, the signal's own status.
  if (signo == SIGTERM || signo == SIGHUP || signo == SIGQUIT || quiet_end_q(signo))
    process_end_by_signal(signo);
  process_end_waited_tree();
  uintptr_t pc = 0;
  uintptr_t sp = 0;
  uintptr_t fp = 0;
#if defined(__x86_64__)
  const mcontext_t& mc = static_cast<ucontext_t*>(context)->uc_mcontext;
  pc = static_cast<uintptr_t>(mc.gregs[REG_RIP]);
  sp = static_cast<uintptr_t>(mc.gregs[REG_RSP]);
  fp = static_cast<uintptr_t>(mc.gregs[REG_RBP]);
#endif
  g_failure_position = {sp, fp};
  int number = fatal_number_for_signal(signo, info->si_code, reinterpret_cast<uintptr_t>(info->si_addr), sp);
  g_fault_handler(number, pc);
}

volatile sig_atomic_t g_interrupt_from_terminal = 0;
volatile sig_atomic_t g_interrupt_kept = 0;  // InterruptKept scopes now open

// Which SIGINTs are that same pending Ctrl-C: none; presses, from the end
// of a wait until the halt; every one, from a halt until its span ends.
enum SameCtrlC : sig_atomic_t { kSameNone = 0, kSamePresses = 1, kSameEvery = 2 };
volatile sig_atomic_t g_same_ctrl_c = kSameNone;

// A SIGINT from the terminal (a press): what it is depends on the waited
// child. True when it is taken here.
bool take_press() {
  switch (process_waited_child_now()) {
    case WaitedChildNow::kInGroup:
      // The child had it too, and decides: however many come, they are one
      // pending interrupt, and none ends the process.
      if (!g_interrupt_pending) {
        g_interrupt_from_terminal = 1;
        g_interrupt_pending = 1;
      }
      return true;
    case WaitedChildNow::kEnded:
      // No child left to decide: the first is this process's, and stops
      // what is left of the wait; the rest are that same Ctrl-C.
      if (g_same_ctrl_c == kSameNone) g_same_ctrl_c = kSamePresses;
      if (!g_interrupt_pending) {
        g_interrupt_from_terminal = 0;
        g_interrupt_pending = 1;
      }
      return true;
    case WaitedChildNow::kNone:
    case WaitedChildNow::kOutside: break;
  }
  if (g_interrupt_pending && g_same_ctrl_c != kSameNone) return true;
  return false;
}

void on_interrupt(int, siginfo_t* info, void*) {
  const int saved_errno = errno;
  const bool press = info && info->si_code == SI_KERNEL;
  if (press && !process_exiting_q() && take_press()) {
    errno = saved_errno;
    return;
  }
  if (!press && g_interrupt_pending && g_interrupt_from_terminal) {
    // One sent to this process alone after presses the child had is its
    // first: it stops the wait.
    g_interrupt_from_terminal = 0;
  } else {
    interrupt_request();
  }
  errno = saved_errno;
}

void install(int signo, const sigset_t& blocked, int extra_flags) {
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_mask = blocked;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | extra_flags;
  sigaction(signo, &action, nullptr);
}

// No SA_RESTART: a read or a sleep the signal interrupts returns EINTR, and
// its caller sees the interrupt pending.
void install_interrupt(const sigset_t& blocked) {
  struct sigaction action {};
  action.sa_sigaction = on_interrupt;
  action.sa_mask = blocked;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigaction(SIGINT, &action, nullptr);
}

// Installs the handler of [signo] unless an inherited "ignore" holds it.
void install_unless_ignored(int signo, const sigset_t& blocked) {
  struct sigaction previous {};
  if (sigaction(signo, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) return;
  if (signo == SIGINT)
    install_interrupt(blocked);
  else
    install(signo, blocked, 0);
}

}  // namespace

int fatal_number_for_signal(int signo, int si_code, uintptr_t fault_address, uintptr_t stack_pointer) {
  switch (signo) {
    case SIGSEGV: return segv_number(si_code, fault_address, stack_pointer);
    case SIGBUS: return number_for_code(kBusNumbers, si_code, 34);
    case SIGFPE: return number_for_code(kFpeNumbers, si_code, 33);
    case SIGILL: return number_for_code(kIllNumbers, si_code, 17);
    case SIGTRAP: return si_code == TRAP_TRACE ? 4 : 3;
    case SIGABRT: return kSignalAssertion;
    case SIGINT: return kSignalSilent;
    default: return kSignalUnknown;
  }
}

void install_alt_stack_for_this_thread() {
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
      current.ss_size >= kAltStackKeep)
    return;
  // A PROT_NONE page below the stack turns an overflowing handler into a
  // fault instead of silent corruption of whatever lies below.
  size_t size = kPageSize + kAltStackSize;
  void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return;  // faults are still reported, except a stack overflow
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + kPageSize;
  stack.ss_size = kAltStackSize;
  if (mprotect(mapping, kPageSize, PROT_NONE) != 0 || sigaltstack(&stack, nullptr) != 0) {
    munmap(mapping, size);
    return;
  }
  if (t_alt_stack.mapping) munmap(t_alt_stack.mapping, t_alt_stack.size);  // replaced, so unused
  t_alt_stack.mapping = mapping;
  t_alt_stack.size = size;
}

void install_fatal_handlers(FaultHandler handler) {
  g_fault_handler = handler;
  if (!g_inherited_ignored_read) {
    sigemptyset(&g_inherited_ignored);
    for (int signo = 1; signo < NSIG; signo++) {
      struct sigaction previous {};
      if (sigaction(signo, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
        sigaddset(&g_inherited_ignored, signo);
    }
    g_inherited_ignored_read = true;
  }
  register_this_thread_stack();
  install_alt_stack_for_this_thread();

  sigset_t blocked;
  sigemptyset(&blocked);
  add_outside_end_signals(&blocked);

  // SA_NODEFER: a fault inside an exit hook re-enters the handler, which
  // finishes the first exit, rather than being fatal to the process unreported.
  for (int signo : kFaultSignals) install(signo, blocked, SA_NODEFER);
  for (int signo : kEndSignals) install_unless_ignored(signo, blocked);
  for (int signo : kQuietEndSignals) install_unless_ignored(signo, blocked);
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; signo++) install_unless_ignored(signo, blocked);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

bool signal_ignored_at_start_q(int signo) {
  return g_inherited_ignored_read && sigismember(&g_inherited_ignored, signo) == 1;
}

void add_outside_end_signals(sigset_t* set) {
  for (int signo : kEndSignals) sigaddset(set, signo);
  for (int signo : kQuietEndSignals) sigaddset(set, signo);
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; signo++) sigaddset(set, signo);
  sigaddset(set, SIGXCPU);
}

void add_end_signals(sigset_t* set) {
  add_outside_end_signals(set);
  for (int signo : kFaultSignals) sigaddset(set, signo);
}

EndSignalsHeld::EndSignalsHeld() {
  sigset_t ends;
  sigemptyset(&ends);
  add_outside_end_signals(&ends);
  pthread_sigmask(SIG_BLOCK, &ends, &before_);
}

void EndSignalsHeld::release() {
  if (held_) pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  held_ = false;
}

void interrupt_request() {
  const bool kept = g_interrupt_kept || g_same_ctrl_c == kSameEvery;
  if ((g_interrupt_pending && !kept) || process_exiting_q()) process_end_by_signal(SIGINT);
  g_interrupt_pending = 1;
}

InterruptKept::InterruptKept() { g_interrupt_kept = g_interrupt_kept + 1; }

InterruptKept::~InterruptKept() { g_interrupt_kept = g_interrupt_kept - 1; }

void interrupt_halt_begin() {
  g_same_ctrl_c = kSameEvery;
  g_interrupt_pending = 0;
  g_interrupt_from_terminal = 0;
}

bool interrupt_halting_q() { return g_same_ctrl_c == kSameEvery; }

void interrupt_clear() {
  g_interrupt_pending = 0;
  g_interrupt_from_terminal = 0;
  g_same_ctrl_c = kSameNone;
}

void interrupt_wait_over() {
  if (g_same_ctrl_c == kSameNone) g_same_ctrl_c = kSamePresses;
}

bool interrupt_from_terminal_q() { return g_interrupt_pending && g_interrupt_from_terminal; }

int poll_interruptible(pollfd* fds, nfds_t count, int timeout_ms, bool (*stopped)()) {
  sigset_t interrupt, outside;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, &outside);
  int ready = -1;
  errno = EINTR;
  if (!stopped()) {
    timespec limit{timeout_ms / 1000, long(timeout_ms % 1000) * 1000000};
    ready = ppoll(fds, count, timeout_ms < 0 ? nullptr : &limit, &outside);
  }
  const int saved_errno = errno;
  pthread_sigmask(SIG_SETMASK, &outside, nullptr);
  errno = saved_errno;
  return ready;
}

void platform_fpu_init() { fesetenv(FE_DFL_ENV); }

}  // namespace kiv
