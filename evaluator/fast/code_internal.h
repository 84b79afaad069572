// The compiled forms' own parts, shared by the files of the code cache (see
// code.h): ops, flat steps, expressions, programs and the side tables.
//
//
// Layout. Each block node that runs as code has a CodeCache, made at its
// first run, which goes the general way, as does its second; from the third
// run on, each expression start reached gets an Expr, compiled on arrival.
// An Expr is a flat array of Ops in preorder: an op's operands follow it,
// and op + op->size is the op after its whole subtree. Expr arrays never
// move or shrink once made, so a const Op* stays valid while the cache
// lives; an Expr compiled again while another C++ frame runs the cache is
// retired, not freed, until the sweep finds the cache idle.
//
// Guards. An Expr keeps a copy of its span: the code cells its ops read
// (up to the first op left general), with the cell after them when that
// is no word, or the block's tail when it ended there. A span found to hold
// is not compared again while the code epoch stays where it was then (see
// g_code_epoch). When the span holds at the expression's start, the
// expression runs trusted: each op is at its
// own position with its own cell, so until something runs Kiv code (a call,
// a paren, a store with a handler, a general op) the ops skip their own
// guards. Untrusted, every op checks that it runs at its own position and
// that the live code cell there is its copy. Whatever the trust, a call or
// an operator checks that its word still holds its callee (16 bytes): the
// callee's argument list, fetch modes and accepted types were read from
// that value, and a value's list never changes. A call through a path
// with refinements (`copy/part`, `h/x`) names its callee by the path's first
// word and its refinements by the others: it keeps a copy of the path's
// cells (PathCall), compared once per code epoch like a span, before the
// call and again before each refinement, as the call's own arguments may
// change the path (found changed then, the path's remaining refinements are
// fetched the general way). A failed guard evaluates the operand there the
// general way (eval_expr from the same index, nothing consumed yet) and
// marks the expression stale, to be compiled again at its next arrival (a
// few times at most). Values are never cached: words are
// read through their bindings at each run, and an operator after a value is
// looked for live unless the span proves there is none (a word may have
// been made an operator since).
//
// Shortcuts. Operators and two-argument built-ins over plain integers
// (literals, words, object field paths), nested, are computed in one step
// while trusted, with the callees' own integer arithmetic (arith.h:
// integer_infix, integer_builtin). Calls of the library's own mod and
// modulo functions, and the // operator made from modulo, are computed in
// place on integers and floats (modulo.h). Anything else, an overflow or a
// zero divisor included, goes the ordinary way, which raises what it raises.
// if, unless, either, any and all run their blocks from the call without
// their entries, their frame on the stack as the entry would have it.
//
// Programs. A block run often enough from one head whose expressions all
// have flat forms (or are choices over flat conditions and flat branches)
// runs as one run of steps, with no frame for its choices (see Program).
//
// The collector. Nothing here is a root and no series is allocated: caches
// keep node numbers as keys compared, never followed, and copies of cells.
// After marking, a sweep callback drops the caches of blocks that died (a
// node is reused only after that sweep) and disarms every op whose callee
// died (its nodes could be reused by another function with equal cells),
// Design: docs/evaluator.md.
#pragma once

#include <memory>
#include <vector>

#include "evaluator/fast/arith.h"
#include "evaluator/fast/code.h"
#include "evaluator/fast/epoch.h"
#include "evaluator/fast/loop.h"
#include "evaluator/interp_internal.h"

namespace kiv::fast {

using namespace kiv::interp;

static_assert(kMaxTypeId < 64);

// The types whose values evaluate to themselves in code: every type but the
// words, paths, parens, functions and issue! (which eval_expr looks at).
constexpr uint64_t kSelfEvaluatingTypes = [] {
  uint64_t bits = ~uint64_t(0);
  for (TypeId t : {kTypeWord, kTypeSetWord, kTypeGetWord, kTypeLitWord, kTypeParen, kTypePath, kTypeGetPath,
                   kTypeSetPath, kTypeLitPath, kTypeOp, kTypeNative, kTypeAction, kTypeFunction, kTypeRoutine,
                   kTypeIssue, kTypeUnset})
    bits &= ~(uint64_t(1) << t);
  return bits;
}();

// The types a word's value may have to be pushed as it is.
constexpr uint64_t kPlainValueTypes = [] {
  uint64_t bits = ~uint64_t(0);
  for (TypeId t : {kTypeOp, kTypeNative, kTypeAction, kTypeFunction, kTypeRoutine, kTypeUnset})
    bits &= ~(uint64_t(1) << t);
  return bits;
}();

enum OpKind : uint8_t {
  kOpGeneral,   // evaluated by eval_expr at the current index, no guard
  kOpConst,     // a value that evaluates to itself
  kOpWord,      // a word holding a plain value
  kOpGetWord,   // a get-word: its word's value, whatever it is
  kOpSetWord,   // a set-word; its value's subtree follows
  kOpParen,     // a paren run as code
  kOpPath,      // a path! or get-path! (path_fast_try, else the general way)
  kOpSetPath,   // a set-path!; its value's subtree follows
  kOpCall,      // a word naming a native!, action! or function!; the arguments' subtrees follow
  kOpRoutine,   // a word naming a routine!, its op read as kOpCall's
  kOpInfix,     // an operand and its operators: the operand's subtree, then kOpOperator subtrees
  kOpOperator,  // an operator word; its right operand's subtree follows
};

// How a call or operator ends once its arguments are in place.
enum CallKind : uint8_t {
  kCallBuiltin,   // a native's or action's entry (integer_builtin first)
  kCallFunction,  // a function!'s body
  kCallIf,        // the natives run here without their entries
  kCallUnless,
  kCallEither,
  kCallAny,
  kCallAll,
  kCallGeneral,  // an operator whose function is not built in: call_at
};

// A built-in call whose handler may run here directly, without its entry,
// when its arguments are of the kinds that handler takes (direct_builtin).
enum DirectKind : uint8_t {
  kDirectNone,
  kDirectAppend,  // append: a text or char onto a string-like series
  kDirectPick,    // pick: a series' element at an integer index
  kDirectSelect,  // select: a map!'s value at a plain key
  kDirectPut,     // put: a map!'s value at a plain key set
  kDirectTo,      // to: an integer! or float! of a number
  kDirectArith,   // the library's mod or modulo (Op::arith), a function!: two numbers, its body not run
};

struct Expr;

// A refinement a call's path names, as fetch_path_refinements takes it.
struct PathRefinement {
  int16_t item = 0;     // its item in the callee's argument list (its arguments follow it)
  int16_t slot = 0;     // function!: the slot its state takes; else the slot its first argument takes
  int16_t ordinal = 0;  // native!, action!: its refinement slot
  int16_t args = 0;     // its arguments, compiled after the call's leading ones
};

// What a call through a path (`word/refinement...`, kOpCall with its path
// in [code]) reads besides what any call reads: the path's first word, which
// names the callee, and the refinements its other words name. Both were read
// from the path's cells, which may change without a change of the code cell
// that holds the path: they are trusted while the copy of those cells holds
// (compared once per code epoch).
struct PathCall {
  Cell word{};  // the path's first word
  BlockCopy path;
  std::vector<PathRefinement> refinements;  // in the path's order
  int16_t args = 0;                         // their arguments, all told
};

struct Op {
  OpKind kind = kOpGeneral;
  bool lookahead = false;  // the operators after the value are taken (eval_infix)
  CallKind call = kCallBuiltin;
  DirectKind direct = kDirectNone;  // kOpCall: its handler may run without its entry
  IntArith arith = kArithNone;      // kOpCall, kOpOperator: what the callee computes on two integers
  bool pure = false;                // a plain value, or operators and two-argument built-ins over pure
                                    // operands: computed without a call when all are integers (pure_value)
  uint16_t size = 1;                // ops in this subtree, this one included
  int16_t params = 0;               // kOpCall: leading parameters fetched
  int32_t at = -1;                  // the position of [code]
  int32_t next = -1;                // the position after the operand (its operators included), or -1
  bool follow_check = true;         // trusted, an operator after it must still be looked for live
  bool unbuilt = false;             // general because its callee had no argument list yet
  int16_t items = 0;                // kOpCall, kOpOperator: the list's items
  int16_t count = 0;                // locals (function!) or refinements (native!, action!)
  int16_t flat = -1;  // a pure kOpInfix or kOpCall: its flat form in the Expr's pure_flats, or -1
  Node list = 0;      // the callee's argument list
  uint64_t accept = ~uint64_t(0);  // the types the parameter this value fills accepts
  uint64_t accept_left = 0;        // kOpOperator: the types its left operand may have
  FrameName name{};                // kOpCall, kOpOperator: the frame's name
  Cell code{};                     // the code cell at [at] when compiled
  Cell callee{};                   // kOpCall, kOpOperator: the word's value when compiled;
                                   // kOpPath, kOpSetPath (field_path): the path's first word
  Cell field{};                    // kOpPath, kOpSetPath (field_path): the path's field word
  bool field_path = false;         // kOpPath, kOpSetPath: `word/field`, read here when it holds
  mutable int32_t hint = -1;       // field_path: the slot the field was found at last
  mutable uint64_t path_seen = 0;  // field_path: the code epoch its path was last found to hold at
  // One of two by the kind (an op stays 128 bytes: a call's arguments are
  // stepped over by op + op->size).
  union {
    Expr* sub = nullptr;  // kOpParen: the paren's first expression, compiled with this one
    PathCall* refines;    // kOpCall: what a call through a path with refinements reads, else null
  };
};
static_assert(sizeof(Op) == 128);

// The word whose value a call or operator op calls: its code cell, or the
// first word of the path of a call through one.
[[gnu::always_inline]] inline const Cell& callee_word(const Op* op) {
  return op->refines ? op->refines->word : op->code;
}

// The arguments a call op's code gives: its leading parameters, then those
// of the refinements its path names.
[[gnu::always_inline]] inline int32_t call_args(const Op* op) {
  return op->params + (op->refines ? op->refines->args : 0);
}

// True while the path of the call op [op] through one still holds the cells
// it was compiled from. Like the code's own cells, they change only where
// the code epoch moves. The path's node is known alive: the code cell that
// holds the path was found in its place first.
[[gnu::always_inline]] inline bool path_call_holds(const Op* op) {
  return !op->refines || block_copy_trusted(op->refines->path);
}

// The flat form of an expression computed without effects up to one plain
// store at its end (see flatten): its ops in the order their values are
// taken, each step reading the op it names. The steps are the lines of
// steps.def.
enum FlatStep : uint8_t {
#define STEP(Name, label, name) kStep##Name,
#include "evaluator/fast/steps.def"
};

// The debug name of each step, by FlatStep ("const", "set-local" ...).
constexpr const char* kFlatStepNames[] = {
#define STEP(Name, label, name) name,
#include "evaluator/fast/steps.def"
};

// A word a flat step reads or stores into: its context and slot, taken
// from the code cell when compiled (the cell is in the span, so they hold
// while the span does).
struct FlatWord {
  Node ctx = 0;
  int32_t index = -1;
};

struct Flat {
  FlatStep step;
  IntArith arith = kArithNone;  // operator and built-in steps: what the callee computes
  int32_t imm = 0;              // kStep*Const: the right operand's integer
  FlatWord word;                // kStepWord, kStep*Word, kStepSetWord: the word read or set
  FlatWord fn;                  // operator and built-in steps: the word naming the callee
  Cell callee{};                // operator and built-in steps: its value when compiled
  const Op* op = nullptr;
  Node node = 0;      // kStepFollow: the block the operand is in
  bool when = false;  // kStepBranch: the truth that jumps
  // Operator and built-in steps: the callee was checked at the start of the
  // steps. kStepSetField: such checks were made, so the field must not be a
  // global word's slot.
  bool checked = false;
  uint64_t accept = 0;  // kStepBranch: the types the condition may have; kStepField: the types read here
  // Field steps: the field path op (kOpPath or kOpSetPath) and its field's
  // spelling; [word] is the path's first word.
  const Op* path = nullptr;
  int32_t symbol = 0;
  mutable int32_t hint = -1;  // field steps: the slot the field was found at last
  bool path_copied = false;   // field steps: the path's cells are among a program's block copies
  // kStepCall: the program the step is in, when it calls the function whose
  // body that program runs, without a frame (see call_flat).
  struct Program* self = nullptr;
  int32_t start = 0;  // a program's steps: where the expression they belong to starts
};

// Where a program stopped (see Program): the start of the expression to go
// on from, and when it stopped to take a branch that has no flat form, the
// choice with its condition's value.
struct ProgramStop {
  int32_t index = 0;
  const Op* choice = nullptr;  // the `if`, `unless` or `either` call
  Cell cond{};
  // A loop's rounds to run after a round that ran whole (loop_run), and
  // whether one ran whole before the stop.
  LoopRounds* rounds = nullptr;
  bool round_whole = false;
};

// The types a path reads only through the general way (it calls them).
constexpr uint64_t kFieldCalledTypes = uint64_t(1) << kTypeNative | uint64_t(1) << kTypeAction |
                                       uint64_t(1) << kTypeFunction | uint64_t(1) << kTypeRoutine;

// Values on the flat form's own stack at most.
constexpr int32_t kFlatDepth = 8;
// A program's expressions each leave their value on the stack, dropped
// only at the expression starts it keeps: one in this many.
constexpr int32_t kStartsApart = 32;
// The stack of a run of steps: room for the values of kStartsApart
// expressions below one at its deepest (a choice's condition or branch, or
// an `any` or `all` test, adds one value to a flat form's).
constexpr int32_t kStepsDepth = kStartsApart + kFlatDepth + 2;

struct Expr {
  std::vector<Op> ops;
  std::vector<Flat> flat;    // empty unless the whole expression has a flat form
  bool flat_stores = false;  // the flat form ends in a store
  std::vector<Flat>
      cond_flat;  // an `if`, `unless` or `either` at the start: its condition's flat form, or empty
  std::vector<std::vector<Flat>> pure_flats;  // the flat forms of pure operands (Op::flat)
  std::vector<Cell> span;                     // the code cells from the start that the ops read, as compiled
  // Their count: at least 1 (an empty span keeps one cell no code cell equals).
  uint32_t span_cells = 0;
  int32_t at = 0;                           // the expression's start
  bool tail_end = false;                    // the block ended right after the span
  bool stale = false;                       // a guard failed: compile again at the next arrival
  uint8_t flat_misses = 0;                  // runs in a row whose flat form did not hold (kFlatMisses)
  uint8_t recompiles = 0;                   // compiled again this many times (bounded)
  uint64_t seen = 0;                        // the code epoch at which the span was last found to hold
  std::vector<std::unique_ptr<Expr>> subs;  // what the ops' subs point to
  std::vector<std::unique_ptr<PathCall>> path_calls;  // what the ops' refines point to
};

constexpr uint8_t kMaxRecompiles = 8;
// Runs in a row an expression's flat form may not hold before it is dropped
// (a function it calls whose body has no program to call it by, say).
constexpr uint8_t kFlatMisses = 16;

// A whole block, from one head to its tail, as one run of flat steps: each
// expression a flat form (kStepBegin before it), or an `if`, `unless` or
// `either` whose condition has one and whose branches are block literals
// that are one flat expression each (a jump over what is not taken; none
// for a branch not taken). Every check of an expression comes before its
// one store, so a step that fails leaves that expression undone and the
// block goes on from its start the ordinary way. Trusted while every block
// copied is as it was (compared again only when the code epoch moved).
// Nothing a program runs raises or runs Kiv code: no frame is needed for
// the choices, and nobody can see that there was none.
struct Program {
  int32_t head = 0;
  std::vector<Flat> steps;
  // The steps without the callee checks at their start, for a call from
  // its own steps (see call_flat): the checks made there still hold, as
  // nothing stored into a global word since (a program called so stores
  // only into its own words, and the steps that checked them at their
  // start store into none of them).
  std::vector<Flat> nested;
  std::vector<std::unique_ptr<Expr>> exprs;  // what the steps point into
  std::vector<BlockCopy> blocks;             // the block itself first, then the branches
  uint64_t seen = 0;                         // the code epoch at which the blocks were last found alike
  uint32_t misses = 0;                       // runs in a row that did nothing
  // It stores only into the words of [leaf_ctx] (none when 0), takes no
  // branch the ordinary way and calls no function with refinements; the
  // functions it calls run without frames too, or the run stops: a function
  // whose body it is may be called without a frame (call_flat).
  bool leaf = false;
  Node leaf_ctx = 0;
  bool stores = false;  // some step stores into a word or field, or changes a series
  // Built with a branch's call of the function whose body the block is as
  // steps (calls_leaf_q); else taken the ordinary way.
  bool self_calls = true;
  // Calls without a frame of the function whose body it is refused before
  // they are tried again, after a dive into one stopped (as many as the
  // calls it made: see call_flat).
  uint32_t refusals = 0;
};

// Runs of a block before it gets a program: its expressions run the
// ordinary way first, so a block run once or twice costs no program.
constexpr uint32_t kRunsBeforeProgram = 2;
// Programs built for one block at most: one that keeps changing runs the ordinary way.
constexpr uint8_t kProgramBuilds = 4;
// Runs in a row a program may fail at its first expression before it is dropped.
constexpr uint32_t kProgramMisses = 16;
// A block is compiled from its third run on: code that runs once or twice
// (a script's top level, data loaded and done, the start-up's own setting
// up) costs an empty side table and nothing compiled.
constexpr uint32_t kPassesBeforeCompiling = 2;

struct CodeCache {
  Node node = 0;
  uint32_t running = 0;                        // C++ frames running its expressions
  uint32_t passes = 0;                         // runs begun, counted up to kPassesBeforeCompiling
  int32_t last_one = INT32_MAX;                // the position code_eval_one ran last
  std::vector<std::unique_ptr<Expr>> entries;  // by expression start
  std::vector<std::unique_ptr<Expr>> retired;  // compiled again while running; freed when idle
  // The whole block from one head as flat steps, when it can be (Program).
  std::unique_ptr<Program> program;
  uint32_t runs = 0;             // runs begun from a head, counted up to kRunsBeforeProgram
  bool program_refused = false;  // not built, or dropped for missing too often: not tried again
  uint8_t program_builds = 0;    // programs built for it (a block that keeps changing gets no more)
};

// ---------------------------------------------------------------- the side tables

// The caches by block node, in pages of 512 made as nodes reach them: the
// few hundred blocks a run compiles are spread over tens of thousands of
// nodes, and one array that long would be filled (and its pages touched)
// for them all. A read is two loads.
class CacheTable {
 public:
  static constexpr uint32_t kPageBits = 9;
  static constexpr uint32_t kPageSize = 1u << kPageBits;
  // Nodes below this may have a cache.
  size_t size() const { return pages_.size() << kPageBits; }
  // The cache of [node] below size(), or null.
  CodeCache* operator[](Node node) const {
    const std::unique_ptr<CodeCache*[]>& page = pages_[node >> kPageBits];
    return page ? page[node & (kPageSize - 1)] : nullptr;
  }
  // The entry of [node], its page made (null entries) when missing.
  CodeCache*& at(Node node);
  void clear() { pages_.clear(); }

 private:
  std::vector<std::unique_ptr<CodeCache*[]>> pages_;
};

extern CacheTable g_by_node;                              // by block node
extern std::vector<std::unique_ptr<CodeCache>> g_caches;  // every cache (owned), for the sweep
// A call without a frame was refused for a while (Program::refusals) since
// a program's run began: its stop is no miss.
extern bool g_flat_refused;

CodeCache* cache_new(Node node);
[[gnu::always_inline]] inline CodeCache* cache_of(Node node) {
  if (node < g_by_node.size())
    if (CodeCache* c = g_by_node[node]) return c;
  return cache_new(node);
}

// Counts a C++ frame running [cache]'s expressions (what was retired is
// freed by the sweep once none does).
class CacheUse {
 public:
  explicit CacheUse(CodeCache* c) : c_(c) { c_->running++; }
  ~CacheUse() { c_->running--; }
  CacheUse(const CacheUse&) = delete;
  CacheUse& operator=(const CacheUse&) = delete;

 private:
  CodeCache* c_;
};

// True for a pure operand that pure_value computes inline: one operator
// between two plain operands, or a two-argument built-in of two.
[[gnu::always_inline]] inline bool pure_inline_q(const Op* a) {
  auto plain = [](const Op& o) { return o.kind == kOpConst || o.kind == kOpWord; };
  return (a->kind == kOpInfix && a->size == 4 && plain(a[1]) && plain(a[3])) ||
         (a->kind == kOpCall && a->size == 3 && plain(a[1]) && plain(a[2]));
}

// True when the block's cells from the expression's start are still those
// it was compiled from (and the block still ends where it ended then):
// [b] the block's buffer, [count] its cells.
[[gnu::always_inline]] inline bool span_holds(const Expr* e, SeriesBuffer* b, uint32_t count) {
  const uint32_t n = e->span_cells;
  const uint32_t end = uint32_t(e->at) + n;
  if (e->tail_end ? count != end : count < end) return false;
  // Whole cells compared 16 bytes at a time; spans are a few cells.
  using Pair [[gnu::vector_size(16), gnu::may_alias, gnu::aligned(8)]] = uint64_t;
  const Pair* live = reinterpret_cast<const Pair*>(b->head_cell() + e->at);
  const Pair* kept = reinterpret_cast<const Pair*>(e->span.data());
  Pair diff = live[0] ^ kept[0];
  for (uint32_t k = 1; k < n; k++) diff |= live[k] ^ kept[k];
  return (diff[0] | diff[1]) == 0;
}

// span_holds, taken as known while the code epoch has not moved since the
// span was last found to hold. Builds that check the epoch compare the span
// anyway and stop at the first that no longer holds: a change of code cells
// that did not move the epoch.
[[gnu::always_inline]] inline bool span_trusted(Expr* e, SeriesBuffer* b, uint32_t count) {
  if (e->seen == g_code_epoch) {
#ifdef KIV_CODE_EPOCH_CHECK
    fatal_assert(span_holds(e, b, count));
#endif
    return true;
  }
  if (!span_holds(e, b, count)) return false;
  e->seen = g_code_epoch;
  return true;
}

// The operator or two-argument call [o], whose word still holds its callee,
// on two integers into [*out]: as integer_infix and integer_builtin compute it.
[[gnu::always_inline]] inline bool op_arith(const Op* o, int32_t x, int32_t y, Cell* out) {
  if (o->arith != kArithNone) return int_arith(o->arith, x, y, out);
  return o->kind == kOpOperator && integer_infix(o->callee, x, y, out);
}

// ---------------------------------------------------------------- across the files

// program.cpp
std::unique_ptr<Program> program_build(Node node, int32_t head, bool self_calls = true);

// flat.cpp
// Runs the steps [steps] and leaves the value on top in [*out]: true. False
// when a step does not hold or a branch is to be taken the ordinary way
// ([*stop] says where, for a program). [kDive], [base] and [calls]: the
// body of a call without a frame (flat.cpp).
template <bool kDive>
bool run_steps(const std::vector<Flat>& steps, Cell* out, ProgramStop* stop, Cell* base, size_t* calls);
inline bool flat_run(const std::vector<Flat>& steps, Cell* out, ProgramStop* stop = nullptr) {
  return run_steps<false>(steps, out, stop, nullptr, nullptr);
}
// The steps of the program of a loop's condition block (its side table
// [c], run from [head]) when it stores nothing and is found to hold now,
// else null.
const std::vector<Flat>* cond_steps(CodeCache* c, int32_t head);
// The program a call without a frame of the function! [fn] runs, or null.
Program* leaf_program(const Cell& fn);

// run.cpp
// The choice a program stopped at, taken the ordinary way.
Status take_branch(const ProgramStop& stop, Node node, int32_t* next);
bool program_steps(const Program& p, Cell* out, ProgramStop* stop);

}  // namespace kiv::fast
