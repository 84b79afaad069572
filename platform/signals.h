// Fault handling: signals mapped to runtime error numbers, the alternate signal
// stack the handler runs on, and the floating-point environment.
//
// Every handled signal but SIGINT and the quiet ends (SIGTERM, SIGHUP and the
// others below) ends the process through the fault handler given to
// install_fatal_handlers, with the number below and the interrupted
// instruction's address. The handler runs on the thread's
// alternate stack, so a stack overflow is still reported.
//
//   SIGSEGV  19 when the fault address or the stack pointer lies in the guard
//              region of the thread's registered stack or up to
//              kStackGuardSize below it; else 1 "access violation"
//   SIGBUS   BUS_ADRALN 2, BUS_ADRERR 27, BUS_OBJERR 28, BUS_MCEERR_AR 29,
//              BUS_MCEERR_AO 30, else 34 "Bus error"
//   SIGFPE   FPE_INTDIV 13 (on x86-64 also INT_MIN / -1), FPE_INTOVF 14,
//              FPE_FLTDIV 7, FPE_FLTOVF 10, FPE_FLTUND 12, FPE_FLTRES 8,
//              FPE_FLTINV 9, FPE_FLTSUB 5, else 33 "FPU error"
//   SIGILL   ILL_ILLOPC and ILL_ILLOPN 17 (the kernel reports an undefined
//              opcode as ILL_ILLOPN on x86), ILL_ILLADR 24, ILL_ILLTRP 25,
//              ILL_PRVOPC 15, ILL_PRVREG 31, ILL_COPROC 26, ILL_BADSTK 19,
//              else 17
//   SIGTRAP  TRAP_TRACE 4 "single step", else 3 "breakpoint"
//   SIGABRT  98 "assertion failed" (abort: failed library checks, terminate)
//   SIGINT   no number: Ctrl-C asks for an interrupt (below), which the
//              interpreter takes at its next safe point
//   the quiet ends: SIGTERM, SIGHUP, SIGQUIT (Ctrl-\), and the other
//   signals whose default action ends the process without a core (SIGALRM,
//   SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, the
//   real-time ones)
//              no number: the process ends quietly by the signal itself, as
//              its default action would (SIGQUIT without a core), after the
//              tree of the child it waits for has ended and the before-exit
//              hook has run (process_end_by_signal)
//   SIGSYS, SIGXCPU   99 "unknown error"
//   SIGPIPE  ignored: a write to a closed pipe fails with EPIPE instead
//   SIGXFSZ  ignored: a write past the file-size limit (ulimit -f) fails
//              with EFBIG instead, an error its caller reports, not a fault
//
// Children start with every signal at its default action, SIGPIPE and
// SIGXFSZ included, but for those ignored when this process started
// (signal_ignored_at_start_q), which they keep ignored.
//
// Before a number's report the tree of the child the process waits for ends
// (process_end_waited_tree), so no signal that ends the process leaves it
// running ("What ends with this process": platform/process.h).
//
// Interrupts. Ctrl-C, as SIGINT or as the byte 3 a key reader sees in raw
// mode, only records that an interrupt is pending; the interpreter stops the
// Kiv code running at its next safe point (evaluator/interpreter.h). Waits
// that an interrupt should cut short (sleeps, reads of standard input and of
// the terminal, the opens of FIFOs and the reads of FIFOs, pipes and
// devices: platform/files.h) return early when one is pending: they wait through
// poll_interruptible, so one that came just before the wait began counts.
// A second SIGINT while one is still pending, or once the process is ending
// (process_exit), ends the process at once as SIGINT's default action does
// (status 130): a run stuck where no safe point comes, or in its last
// writes, still stops. But for these, where further SIGINTs are that same
// Ctrl-C, pending again and ending nothing:
//   - work that ends by itself and must not be cut short (writing out what
//     a full-screen view held) has taken the pending one (InterruptKept);
//     the code stops once the work is done;
//   - the halt's span, from a halt until it is taken where it ends: the
//     console's next prompt or its read of piped input, or a catch of the
//     interrupt in the running code (interrupt_halt_begin);
//   - while the process waits for a living child in its own process group,
//     a press (SIGINT from the terminal, sent to the whole group) is the
//     child's, which had it too and decides (platform/child_process.h); a
//     SIGINT sent to this process alone then stops the wait;
//   - from the moment such a wait is over or stopped (the child has ended,
//     reaped or not, or the wait stopped for an interrupt) until the halt,
//     a press. A press that comes once the child has ended, with no
//     interrupt pending, is this process's first: it stops what is left of
//     the wait.
// Ctrl-\ (SIGQUIT) ends the process quietly wherever Ctrl-C is held.
//
// SIGINT, SIGTERM, SIGHUP, SIGQUIT and the quiet ends keep an inherited
// "ignore" disposition. Other signals keep their defaults. The ones sent from
// outside (add_outside_end_signals) are blocked while a handler runs; the
// fault signals are not, so a fault inside an exit hook still ends in the
// first error's report.
#pragma once

#include <poll.h>

#include <csignal>
#include <cstdint>

namespace kiv {

// The runtime error numbers of the table above that the runtime also raises itself.
enum SignalNumber : int {
  kSignalSilent = 0,
  kSignalAccessViolation = 1,
  kSignalIntegerDivide = 13,
  kSignalStackOverflow = 19,
  kSignalAssertion = 98,
  kSignalUnknown = 99,
};

// Ends the process for a fault: [number] from the table above, [address] the
// interrupted instruction. Runs on the alternate signal stack; must be
// async-signal-safe and never return.
using FaultHandler = void (*)(int number, uintptr_t address);

// Stack and frame pointer of the last fault, written by the handler.
struct FailurePosition {
  uintptr_t stack_pointer;
  uintptr_t frame_pointer;
};
extern FailurePosition g_failure_position;

// The runtime error number of signal [signo] with [si_code]; [fault_address]
// (si_addr) and [stack_pointer] tell a stack overflow from another SIGSEGV and
// are read for kernel-generated signals only (si_code > 0). Uses the calling
// thread's registered stack bounds.
int fatal_number_for_signal(int signo, int si_code, uintptr_t fault_address, uintptr_t stack_pointer);

// Gives the calling thread an alternate signal stack unless it has a large enough
// one already (the address sanitizer installs its own). Call on every thread
// that runs Kiv code; run_on_large_stack does it for its thread. The stack is
// released when the thread ends.
void install_alt_stack_for_this_thread();

// Start-up: registers the calling thread's stack bounds, installs its alternate
// stack and the handlers of the table above, which end the process through
// [handler]. Install after the sanitizers' own initialisation (any point in
// main is).
void install_fatal_handlers(FaultHandler handler);

// Whether [signo] was ignored when the process started (nohup, a shell's
// background job): a child keeps such a signal ignored, as this process
// does. False before install_fatal_handlers.
bool signal_ignored_at_start_q(int signo);

// Adds to [set] the signals handled to end the process that come from
// outside it, not from a fault of the code that runs: SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGXCPU and the quiet ends.
void add_outside_end_signals(sigset_t* set);
// Adds to [set] every signal handled to end the process, the faults too.
// The thread that starts the interpreter's keeps them blocked while it runs
// (platform/thread.h), so they reach the thread that waits for children.
void add_end_signals(sigset_t* set);

// Holds back the signals add_outside_end_signals names on the calling
// thread while it lives, or until release(); one that comes meanwhile is
// taken once they are let through. So a change that an end's exit hook
// reads, or a step an end must not fall between, is whole when it comes.
class EndSignalsHeld {
 public:
  EndSignalsHeld();
  ~EndSignalsHeld() { release(); }
  EndSignalsHeld(const EndSignalsHeld&) = delete;
  EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;
  // Lets them through now.
  void release();

 private:
  sigset_t before_;
  bool held_ = true;
};

// True while an interrupt is pending. Async-signal-safe.
inline bool interrupt_pending_q();
// Records an interrupt as a SIGINT sent to this process does: the second of
// two ends the process, unless the first is kept (InterruptKept) or the
// halt's span holds. Async-signal-safe.
void interrupt_request();
// A halt takes the pending interrupt, and its span begins: until
// interrupt_clear, every SIGINT is that same Ctrl-C, pending again but
// ending the process only once it is ending. So a burst of presses that
// outlasts the halt, while a long print drains, keeps the session.
void interrupt_halt_begin();
// True within that span: the halt under way came from an interrupt.
bool interrupt_halting_q();
// The pending interrupt is dropped, and the halt's span is over: the
// console's next prompt and its read of piped input took it, or a catch of
// the interrupt in the code that runs.
void interrupt_clear();
// The wait for a child is over or stopped with an interrupt pending: from
// now until the halt, a press is that same Ctrl-C.
void interrupt_wait_over();

// While one lives on the thread SIGINT reaches, a SIGINT while one is
// pending keeps the process: the work under way has taken it and ends by
// itself, after which the interrupt, still pending, stops the code as usual.
class InterruptKept {
 public:
  InterruptKept();
  ~InterruptKept();
  InterruptKept(const InterruptKept&) = delete;
  InterruptKept& operator=(const InterruptKept&) = delete;
};

// True when the pending interrupt came as SIGINT from the terminal (Ctrl-C
// in its normal mode), which the terminal sends to its whole foreground
// process group, while the waited child was in this process's group: the
// child had it too, and no SIGINT sent to this process alone came since.
bool interrupt_from_terminal_q();

// poll of [fds] for up to [timeout_ms] (-1: no limit) that an interrupt cuts
// short. SIGINT stays blocked on the calling thread from the look at
// [stopped] until ppoll waits, so no wake-up is lost: a SIGINT that came
// before the call (with the input that ended the last wait, or while that
// input was handled) ends it at once, as one during the wait does. -1 with
// errno EINTR when [stopped] holds, before the wait or after a signal cut it
// short; else what poll gives (-1 with EINTR too after another signal).
// Called on the thread that SIGINT reaches (platform/thread.h); [count] 0 is
// a sleep.
int poll_interruptible(pollfd* fds, nfds_t count, int timeout_ms, bool (*stopped)() = interrupt_pending_q);

// Floating point as the runtime expects it: round to nearest, every exception
// masked, sticky flags clear. The x87 precision stays extended: doubles are
// computed in SSE registers, and long double routines of the C library need it.
void platform_fpu_init();

extern volatile sig_atomic_t g_interrupt_pending;
inline bool interrupt_pending_q() { return g_interrupt_pending != 0; }

}  // namespace kiv
