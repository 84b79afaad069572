// Compiled expressions run under their guards, blocks run by their
// programs, and the ways in from the general path (see code.h).
// Design: docs/evaluator.md.
#include "datatypes/actions.h"
#include "datatypes/object.h"
#include "evaluator/fast/compile.h"
#include "evaluator/fast/field_path.h"
#include "evaluator/fast/modulo.h"
#include "evaluator/fast/path.h"

namespace kiv::fast {

// ---------------------------------------------------------------- running
//
// An expression runs trusted from its start when its span holds: nothing
// but its own ops has touched the code or run Kiv code since, so each op
// is at its position with its cell, and only word values (read live) and
// callees (compared) can differ. Anything that may run Kiv code (a call, a
// paren, a general op, a store with a handler) ends the trust; the ops
// after it check their own positions and cells (guard).

struct Run {
  Node node;
  int32_t* index;
  Expr* expr;
  bool trusted;
};

[[gnu::always_inline]] inline Status exec(const Op* op, Run& r);

// The general way from here: the operand at the current index.
[[gnu::noinline]] Status miss(const Op* op, Run& r) {
  r.expr->stale = true;
  r.trusted = false;
  EpochAfter epoch;
  return eval_expr(r.node, r.index, !op->lookahead);
}

// True when [op] may run here: trusted, or at its position with its cell.
[[gnu::always_inline]] inline bool guard(const Op* op, const Run& r) {
  if (r.trusted) return true;
  SeriesBuffer* b = series_buffer(r.node);
  const uint32_t i = uint32_t(*r.index);
  return i == uint32_t(op->at) && i < b->cell_count() && same_cell(b->head_cell()[i], op->code);
}

// After a call or paren run untrusted: trusted again when [r] was before
// ([trusted]) and the code epoch is still [epoch], as nothing that ran
// changed a code cell without moving it on.
[[gnu::always_inline]] inline void trust_again(Run& r, bool trusted, uint64_t epoch) {
  r.trusted = trusted && epoch == g_code_epoch;
#ifdef KIV_CODE_EPOCH_CHECK
  if (r.trusted) {
    SeriesBuffer* b = series_buffer(r.node);
    fatal_assert(span_holds(r.expr, b, b->cell_count()));
  }
#endif
}

// The operators after the value at [left], when [op] takes them and one
// may follow: looked for live.
[[gnu::always_inline]] inline Status after(const Op* op, Run& r, Cell* left) {
  if (!op->lookahead || (r.trusted && !op->follow_check)) return kStatusOk;
  const int32_t before = *r.index;
  Status s;
  {
    // No operator there: eval_infix read a word and ran nothing.
    EpochAfter epoch;
    s = eval_infix(r.node, r.index, left);
    if (*r.index == before) epoch.keep();
  }
  if (*r.index != before) {
    r.expr->stale = true;
    r.trusted = false;
  }
  return s;
}

// The value of the leaf [op] (kOpConst, kOpWord) guarded, or null when it
// must go the general way.
[[gnu::always_inline]] inline const Cell* leaf_value(const Op* op, const Run& r) {
  if (!guard(op, r)) return nullptr;
  if (op->kind == kOpConst) return &op->code;
  const Cell* v = peek_word_value(&op->code);
  return v && ((kPlainValueTypes >> v->type()) & 1) ? v : nullptr;
}

[[gnu::always_inline]] inline Status exec_leaf(const Op* op, Run& r) {
  const Cell* v = leaf_value(op, r);
  if (!v) return miss(op, r);
  Cell* pushed = stack_push_cell(v);
  *r.index = op->at + 1;
  return after(op, r, pushed);
}

// How run_expr takes an expression's flat form: inline (function bodies,
// branches and parens, run once per call), or through a call of its own
// (flat_steps_apart: a loop body's round and the conditions of any and all
// keep a smaller frame, with fewer registers saved, that way).
enum class FlatCall : bool { kInline, kApart };

template <FlatCall kFlat = FlatCall::kInline>
[[gnu::always_inline]] inline Status run_expr(Expr* e, Node node, int32_t* index, SeriesBuffer* b,
                                              uint32_t count);

// The value of the expression [e] by its flat form, taken as kFlat says,
// into [*out]; false, having changed nothing, when a step does not hold.
template <FlatCall kFlat>
[[gnu::always_inline]] inline bool flat_value(const Expr* e, Node node, Cell* out);

// A block's first runs: its expressions from [index] the general way
// (eval_exprs), after which compiled code trusts nothing it found before.
[[gnu::noinline]] Status run_uncompiled(Node node, int32_t index, Cell* base,
                                        const CurrentCodeScope& current) {
  EpochAfter epoch;
  return eval_exprs(node, index, base, current);
}

// The loop of code_run over the block [node], whose side table [c] a
// caller counts as in use: eval_exprs for the block's first runs, then its
// expressions compiled.
template <FlatCall kFlat = FlatCall::kInline>
[[gnu::always_inline]] inline Status run_exprs_in(CodeCache* c, Node node, int32_t index, Cell* base,
                                                  const CurrentCodeScope& current) {
  if (c->passes < kPassesBeforeCompiling) {
    c->passes++;
    return run_uncompiled(node, index, base, current);
  }
  for (;;) {
    SeriesBuffer* b = series_buffer(node);
    const uint32_t count = b->cell_count();
    if (index < 0 || uint32_t(index) >= count) return kStatusOk;
    current.at(index);
    g_stack.top = base;
    Status s = run_expr<kFlat>(expr_at(c, node, index), node, &index, b, count);
    if (s != kStatusOk) return s;
  }
}

// The program of the cache [c] for a run from [head], trusted: built when
// the block has run often enough, null when there is none or a block it
// copied changed (then it is built again at a later run).
[[gnu::always_inline]] inline Program* program_for(CodeCache* c, Node node, int32_t head) {
  Program* p = c->program.get();
  if (p && p->head == head) [[likely]] {
    if (p->seen == g_code_epoch) return p;
    for (const BlockCopy& copy : p->blocks)
      if (!block_copy_holds(copy)) {
        c->program.reset();
        return nullptr;
      }
    p->seen = g_code_epoch;
    return p;
  }
  if (p || c->program_refused || ++c->runs <= kRunsBeforeProgram) return nullptr;
  c->program = program_build(node, head);
  if (!c->program || ++c->program_builds >= kProgramBuilds) c->program_refused = true;
  return nullptr;
}

// What the program of a block did (see program_try).
enum class ProgramRun : uint8_t {
  kNone,     // there is none to run: the block runs the ordinary way
  kWhole,    // it ran whole
  kStopped,  // it stopped where its ProgramStop says; what ran before stays done
};

// Runs the program of the block [node] from [index] when it has one, its
// value into [*value] when it runs whole, where it stopped into [*stop]
// otherwise. Raises nothing and runs no Kiv code. [c] counted as in use.
[[gnu::always_inline]] inline ProgramRun program_try(CodeCache* c, Node node, int32_t index, Cell* value,
                                                     ProgramStop* stop) {
  Program* p = program_for(c, node, index);
  if (!p) return ProgramRun::kNone;
  stop->index = index;
  g_flat_refused = false;
  if (program_steps(*p, value, stop)) {
    p->misses = 0;
    return ProgramRun::kWhole;
  }
  // A stop to take a branch, after whole rounds, or at a call refused for a
  // while, is no miss.
  if (stop->choice || stop->round_whole || g_flat_refused) {
    p->misses = 0;
  } else if (stop->index == p->head && ++p->misses > kProgramMisses) {
    c->program.reset();
    c->program_refused = true;
  }
  return ProgramRun::kStopped;
}

// After the program of the block [node] stopped at [stop]: the branch it
// stopped to take is taken the ordinary way; when that ends the block, its
// value is pushed (into the call's result slot too with [chain]) and
// [*done] set. Else [*index] is where the block goes on the ordinary way.
[[gnu::always_inline]] inline Status program_go_on(const ProgramStop& stop, Node node, bool chain,
                                                   int32_t* index, bool* done) {
  if (!stop.choice) {
    *index = stop.index;
    return kStatusOk;
  }
  Cell* mark = g_stack.top;
  // The program may be gone when the branch returns: nothing of it is read after.
  Status s = take_branch(stop, node, index);
  if (s != kStatusOk) return s;
  if (code_end_q(node, *index)) {
    g_stack.top = mark + 1;
    if (chain) copy_cell(g_stack.arguments, mark);
    *done = true;
  } else {
    g_stack.top = mark;
  }
  return kStatusOk;
}

// Runs the program of the block [block] when it has one. When it ran
// whole, or up to a branch taken the ordinary way that ends the block, its
// value is pushed (into the call's result slot too with [chain]) and
// [*done] set. Else [*index] is where the block goes on the ordinary way
// (what ran before stays done). [c] counted as in use.
[[gnu::always_inline]] inline Status run_program(CodeCache* c, const Cell* block, bool chain, int32_t* index,
                                                 bool* done) {
  Cell value;
  ProgramStop stop;
  switch (program_try(c, block->node(), *index, &value, &stop)) {
    case ProgramRun::kNone: return kStatusOk;
    case ProgramRun::kWhole: {
      Cell* pushed = stack_push_cell(&value);
      if (chain) copy_cell(g_stack.arguments, pushed);
      *done = true;
      return kStatusOk;
    }
    case ProgramRun::kStopped: break;
  }
  return program_go_on(stop, block->node(), chain, index, done);
}

// The block [block] from [index] the ordinary way, as run_block_here runs
// what its program left.
template <FlatCall kFlat = FlatCall::kInline>
[[gnu::always_inline]] inline Status run_block_rest(CodeCache* c, const Cell* block, int32_t index,
                                                    bool chain) {
  const Node node = block->node();
  CurrentCodeScope current(node);
  // A stack-overflow from the push names the expression the rest starts at.
  current.at(index);
  Cell* base = stack_push();  // unset! for an empty block
  Status s = run_exprs_in<kFlat>(c, node, index, base, current);
  if (s != kStatusOk) return s;
  g_stack.top = base + 1;
  if (chain) copy_cell(g_stack.arguments, base);
  return kStatusOk;
}

// eval_block_here for a block run inside a call that counted its depth
// already (a function's body, a chosen branch, a paren): [block] is a stable
// cell, with [chain] its value goes into the call's result slot too.
// run_block_here runs it in a frame of its own; take_branch inline, so that
// a recursion through a branch nests one frame less at each level.
[[gnu::always_inline]] inline Status run_block_inline(const Cell* block, bool chain) {
  const Node node = block->node();
  CodeCache* c = cache_of(node);
  int32_t index = std::max(block->head(), 0);
  CacheUse use(c);
  bool done = false;
  Status s = run_program(c, block, chain, &index, &done);
  if (s != kStatusOk || done) return s;
  return run_block_rest(c, block, index, chain);
}

Status run_block_here(const Cell* block, bool chain) { return run_block_inline(block, chain); }

// invoke_function for a call of a function! whose body is a block: the
// same steps, its body run by run_block_here (no tracing to switch off for a
// [no-trace] function: compiled code runs untraced).
[[gnu::always_inline]] inline Status invoke_body(Cell* fn_slot) {
  const Cell body = function_body_if_ready(fn_slot, FunctionBody::kRun);
  if (!body.is(kTypeBlock)) {
    EpochAfter epoch;
    return invoke_function(fn_slot);
  }
  context_set_values(function_context(fn_slot), stack_index(g_stack.arguments) + 1);
  stack_top_frame()->header |= kFrameBodyFlag;
  const Cell* held = stack_push_cell(&body);
  const Node node = held->node();
  CodeCache* c = cache_of(node);
  CacheUse use(c);
  int32_t index = std::max(held->head(), 0);
  // The body's program runs before the catch point: it raises nothing and
  // runs no Kiv code. Run whole, its value is the result.
  Cell value;
  ProgramStop stop;
  const ProgramRun run = program_try(c, node, index, &value, &stop);
  if (run == ProgramRun::kWhole) {
    copy_cell(g_stack.arguments, &value);
    stack_top_frame()->header &= ~kFrameBodyFlag;
    return kStatusOk;
  }
  // The body's catch point, as catch_exit_status makes it for a function.
  Status s;
  {
    CatchPoint point;
    try {
      bool done = false;
      s = run == ProgramRun::kStopped ? program_go_on(stop, node, true, &index, &done) : kStatusOk;
      if (s == kStatusOk && !done) s = run_block_rest(c, held, index, true);
    } catch (KivThrow& t) {
      s = status_of(t.code);
      if (!return_status_q(s)) throw;
      point.take(0);
    }
  }
  if (return_status_q(s)) {
    // The result is in the arguments base, where return put it.
    g_stack.top = g_stack.arguments + 1;
    s = kStatusOk;
  }
  if (s != kStatusOk) return s;
  stack_top_frame()->header &= ~kFrameBodyFlag;
  return kStatusOk;
}

// The one native a call is named for runs here, as its entry would: its
// arguments in place above [fn_slot], its frame on top; the branch taken
// by run_block_inline with [kInlineBranch], else by run_block_here.
template <bool kInlineBranch = false>
[[gnu::always_inline]] inline Status run_choice(CallKind kind, Cell* fn_slot) {
  Cell* args = g_stack.arguments;
  const Cell* branch = nullptr;
  switch (kind) {
    case kCallIf:
      if (truthy(args)) branch = args + 1;
      break;
    case kCallUnless:
      if (!truthy(args)) branch = args + 1;
      break;
    default:
      if (args->is(kTypeUnset)) raise_error(kErrScriptNoReturn);
      branch = truthy(args) ? args + 1 : args + 2;
      break;
  }
  if (branch) {
    Status s = kInlineBranch ? run_block_inline(branch, true) : run_block_here(branch, true);
    if (s != kStatusOk) return s;
  } else {
    *args = kNoneCell;
  }
  stack_unwind();
  *fn_slot = fn_slot[1];
  g_stack.top = fn_slot + 1;
  return kStatusOk;
}

// The choice a program stopped at to take a branch that has no flat form
// ([stop], its condition computed and its callee checked): its call made as
// exec_choice makes it, at its expression of the block [node], and the
// operators after it taken live. Its value is pushed and [*next] is the
// position after the expression.
[[gnu::noinline]] Status take_branch(const ProgramStop& stop, Node node, int32_t* next) {
  const Op* op = stop.choice;
  const CallKind kind = op->call;
  const bool lookahead = op->lookahead;
  *next = op->next;
  CurrentCodeScope current(node);
  current.at(stop.index);
  DepthGuard depth;
  Cell* fn_slot = stack_push_cell(&op->callee);
  stack_mark_interp_native(op->name);
  stack_push_value(stop.cond);
  const Op* branch = op + 1 + op[1].size;
  stack_push_value(branch->code);
  if (kind == kCallEither) stack_push_value(branch[branch->size].code);
  // The op is not read from here on: the branch may drop the program.
  // The branch runs compiled, moving the epoch itself when it calls out.
  Status s = run_choice<true>(kind, fn_slot);
  if (s != kStatusOk || !lookahead || code_end_q(node, *next)) return s;
  EpochAfter epoch;
  return eval_infix(node, next, fn_slot);
}

// The value a leaf operand gives without effects (its literal, or its
// word's value; untrusted, the live cell's), or null.
[[gnu::always_inline]] inline const Cell* leaf_operand(const Op* op, const Run& r) {
  if (r.trusted) return op->kind == kOpConst ? &op->code : peek_word_value(&op->code);
  SeriesBuffer* b = series_buffer(r.node);
  if (uint32_t(op->at) >= b->cell_count()) return nullptr;
  const Cell* c = b->head_cell() + op->at;
  return c->is(kTypeWord) ? peek_word_value(c) : c;
}

// The integer a leaf operand gives without effects, or null.
[[gnu::always_inline]] inline const Cell* integer_leaf(const Op* op, const Run& r) {
  const Cell* v = leaf_operand(op, r);
  return v && v->is(kTypeInteger) ? v : nullptr;
}

Status eval_one_in(CodeCache* c, Node node, int32_t* index);

// any and all run here, as their entries would: the block of conditions
// above [fn_slot], its frame on top; each condition evaluated as eval_next
// does (one current-code scope for them all: only the truth test runs in
// between).
Status run_any_all(bool all, Cell* fn_slot) {
  Cell* args = g_stack.arguments;
  const Cell* conds = args;
  int32_t index = std::max(conds->head(), 0);
  Cell result = kNoneCell;
  if (index < series_total_length(conds)) {
    const Node node = conds->node();
    CurrentCodeScope current(node);
    CodeCache* c = cache_of(node);
    CacheUse use(c);
    Cell* mark = g_stack.top;
    bool decided = false;
    while (index < series_total_length(conds)) {
      g_stack.top = mark;
      current.at(index);
      Status s = eval_one_in(c, node, &index);
      if (s != kStatusOk) return s;
      if (all ? !truthy(mark) : truthy(mark)) {
        if (!all) result = *mark;
        decided = true;
        break;
      }
    }
    if (!decided && all) result = *mark;
  }
  *args = result;
  stack_unwind();
  *fn_slot = fn_slot[1];
  g_stack.top = fn_slot + 1;
  return kStatusOk;
}

// Trusted, the value of the pure operand [a] (a plain integer, or
// operators and two-argument built-ins over such) computed without a call
// or any effect, as the general path would compute it (integer_infix,
// integer_builtin), into [*out]; false, having changed nothing, when any
// part gives other than an integer (or a truth value at the end), a callee
// changed, or an operator would be taken after a part. Errors (overflow,
// division by zero) are left for the general evaluation to raise.
bool pure_tree(const Op* a, const Run& r, Cell* out);
const Cell* field_path_get(const Op* op);

// The integer value of a plain operand, or null.
[[gnu::always_inline]] inline const Cell* plain_integer(const Op* a) {
  const Cell* v = a->kind == kOpConst ? &a->code : peek_word_value(&a->code);
  return v && v->is(kTypeInteger) ? v : nullptr;
}

// True when the operand [a] takes the operators after it and a word
// there, looked for live, is one.
[[gnu::always_inline]] inline bool operator_follows_q(const Op* a, const Run& r) {
  return a->lookahead && a->follow_check && op_word_at(series_buffer(r.node), uint32_t(a->next));
}

// pure_tree with the cases of a plain operand and of those pure_inline_q
// names inline.
[[gnu::always_inline]] inline bool pure_value(const Op* a, const Run& r, Cell* out) {
  if (a->kind == kOpConst || a->kind == kOpWord) {
    const Cell* v = plain_integer(a);
    if (!v) return false;
    *out = *v;
  } else if (pure_inline_q(a)) {
    // The operator (or the call, with its operands after it) and its two operands.
    const bool call = a->kind == kOpCall;
    const Op* o = call ? a : a + 2;
    const Cell* x = plain_integer(a + 1);
    const Cell* y = x ? plain_integer(call ? a + 2 : a + 3) : nullptr;
    const Cell* f = y ? peek_word_value(&o->code) : nullptr;
    if (!f || (!call && o->kind != kOpOperator) || !same_cell(*f, o->callee) ||
        !op_arith(o, integer_get(x), integer_get(y), out))
      return false;
    // A call's operands take operators: one may follow either now.
    if (call && (operator_follows_q(a + 1, r) || operator_follows_q(a + 2, r))) return false;
  } else {
    return pure_tree(a, r, out);
  }
  return !operator_follows_q(a, r);
}

bool pure_tree(const Op* a, const Run& r, Cell* out) {
  if (a->kind == kOpInfix) {
    const Op* primary = a + 1;
    if (!pure_value(primary, r, out)) return false;
    const Op* end = a + a->size;
    for (const Op* o = primary + primary->size; o < end; o += o->size) {
      const Cell* f;
      Cell right;
      if (o->kind != kOpOperator || !(f = peek_word_value(&o->code)) || !same_cell(*f, o->callee) ||
          !out->is(kTypeInteger) || !pure_value(o + 1, r, &right) ||
          !op_arith(o, integer_get(out), integer_get(&right), out))
        return false;
    }
  } else if (a->kind == kOpPath) {
    const Cell* f = field_path_get(a);
    if (!f || !f->is(kTypeInteger)) return false;
    *out = *f;
  } else if (a->kind == kOpCall) {
    const Cell* f = peek_word_value(&a->code);
    if (!f || !same_cell(*f, a->callee)) return false;
    const Op* x = a + 1;
    const Op* y = x + x->size;
    Cell p, q;
    if (!pure_value(x, r, &p) || !pure_value(y, r, &q) || !p.is(kTypeInteger) || !q.is(kTypeInteger) ||
        !op_arith(a, integer_get(&p), integer_get(&q), out))
      return false;
  } else {
    return false;
  }
  return !operator_follows_q(a, r);
}

[[gnu::noinline]] Status exec_infix(const Op* op, Run& r);
[[gnu::noinline]] Status exec_call_op(const Op* op, Run& r);

// A pure operand whose operands are not all plain (or an operator between
// two plain ones): computed whole when it can be, else evaluated the usual way.
bool pure_flat(const std::vector<Flat>& steps, Cell* out);

[[gnu::noinline]] Status exec_pure(const Op* op, Run& r) {
  Cell out;
  if (op->flat >= 0 ? pure_flat(r.expr->pure_flats[size_t(op->flat)], &out) : pure_value(op, r, &out)) {
    stack_push_value(out);
    *r.index = op->next;
    return kStatusOk;
  }
  return op->kind == kOpInfix ? exec_infix(op, r) : exec_call_op(op, r);
}

// The built-in call [op] (see DirectKind) at [fn_slot], its leading
// arguments fetched and checked, its frame on top, run by its handler as
// its entry would run it with no refinement, when the arguments are of the
// kinds that handler takes without running Kiv code or changing a block
// (action_pick_plain, action_append_text, action_append_cell_in_place,
// action_select_plain, action_put_plain, action_to_plain; the library's mod
// and modulo on numbers, modulo.h): its result in place of the function
// value and its frame dropped, true. False, having changed nothing, otherwise. A
// handler's error leaves the frame as the entry's would.
[[gnu::always_inline]] inline bool direct_builtin(const Op* op, Cell* fn_slot) {
  Cell* args = g_stack.arguments;
  Cell* result;
  switch (op->direct) {
    case kDirectPick:
      if (!args[1].is(kTypeInteger) || !(result = action_pick_plain(args, args + 1))) return false;
      break;
    case kDirectSelect:
      if (!args[0].is(kTypeMap) || !(result = action_select_plain(args, args + 1))) return false;
      break;
    case kDirectPut:
      if (!args[0].is(kTypeMap) || !(result = action_put_plain(args, args + 1, args + 2))) return false;
      break;
    case kDirectTo:
      if (!(result = action_to_plain(args, args + 1))) return false;
      break;
    default:
      if (args[0].is(kTypeBlock)) {
        if (!(result = action_append_cell_in_place(args, args + 1))) return false;
      } else if (is_any_string(args[0].type())) {
        if (!(result = action_append_text(args, args + 1))) return false;
      } else {
        // Not append's (a block or text): the library's mod or modulo,
        // apart from the switch so that it costs the other kinds nothing.
        // A function's frame: its context's values were never moved, so
        // dropping it as a built-in's leaves everything as the call would.
        if (op->direct != kDirectArith || !modulo_arith(op->arith, &args[0], &args[1], args)) return false;
        result = args;
      }
      break;
  }
  copy_cell(fn_slot, result);
  drop_builtin_call(fn_slot);
  return true;
}

// The errors of a compiled call named by the word [name] at [fn_slot]: a
// missing argument, or [value] refused for its item. Apart and cold, their
// call source stays off the frames a recursion nests.
[[gnu::noinline, gnu::cold]] void no_arg_named(const Cell* fn_slot, const Cell* name, int32_t item) {
  CallSource source;
  source.name = name;
  raise_no_arg(fn_slot, source, item);
}
[[gnu::noinline, gnu::cold]] void refuse_arg_named(const Cell* fn_slot, const Cell* name, const Cell* value,
                                                   int32_t item) {
  CallSource source;
  source.name = name;
  refuse_arg(fn_slot, source, value, item);
}

// The built-in call [op] at [fn_slot], its arguments pushed, that no direct
// form took: computed in place when it can be, else by its entry. Apart
// from exec_call, whose frame every level of a recursion keeps: the
// refinement slots and what the entry inlines stay off it.
[[gnu::noinline]] Status exec_builtin(const Op* op, Cell* fn_slot) {
  if (builtin_in_place(fn_slot, CallShape{op->items, op->params, op->count, true})) return kStatusOk;
  int32_t refs[kMaxRefinementSlots];
  std::fill(refs, refs + op->count, -1);
  EpochAfter epoch;
  return run_builtin_call(fn_slot, refs);
}

// The body of the function! call [op] at [fn_slot], its arguments in place
// and its frame on top: its locals pushed (the /local refinement false, its
// words none), the body run, the frame closed and the result in place of the
// function value.
[[gnu::always_inline]] inline Status call_function_body(const Op* op, Cell* fn_slot) {
  if (op->count > 0) {
    stack_push_value(kFalseCell);
    for (int32_t k = 1; k < op->count; k++) stack_push_value(kNoneCell);
  }
  Status s = invoke_body(fn_slot);
  if (s != kStatusOk) return s;
  *fn_slot = *close_function_call();
  g_stack.top = fn_slot + 1;
  return kStatusOk;
}

// The refinements of the call [op] through a path at [fn_slot] from its
// [done]th on, when its path changed while the arguments before ran (their
// code changed it): fetched the general way from that element of the path
// as it is now (the path held below the callee), as the general way would
// have found them, [named] holding those named before.
[[gnu::noinline, gnu::cold]] Status refinements_rest(const Op* op, Run& r, Cell* fn_slot, size_t done,
                                                     NamedRefinements& named, int32_t* refs) {
  r.expr->stale = true;
  r.trusted = false;
  Cell code = series_cell(kTypeBlock, r.node);
  CallSource source;
  source.block = &code;
  source.index = r.index;
  source.name = &op->refines->word;
  source.path = fn_slot - 1;
  source.path_index = std::max(fn_slot[-1].head(), 0) + 1 + int32_t(done);
  EpochAfter epoch;
  return fetch_path_refinements(fn_slot, op->list, op->items, source, false, op->call == kCallFunction, refs,
                                named);
}

// The call [op] through a path with refinements at [fn_slot] (the path held
// just below it), its leading arguments in place and its frame on top, as
// fetch_path_refinements goes on: every other parameter absent, then each
// refinement the path names on, in the path's order, its arguments (the ops
// from [arg]) evaluated into their slots; then the callee run, its result in
// place of the path, and the operators after it. Apart from exec_call: the
// refinement slots stay off the frame a recursion keeps.
[[gnu::noinline]] Status exec_refined(const Op* op, Run& r, Cell* fn_slot, const Op* arg) {
  const bool function = op->call == kCallFunction;
  push_absent_arguments(op->list, CallShape{op->items, op->params, op->count, true}, function);
  int32_t refs[kMaxRefinementSlots];
  if (!function) std::fill(refs, refs + op->count, -1);
  NamedRefinements named;
  Cell* base = g_stack.arguments;
  const Cell* name = &op->refines->word;
  const std::vector<PathRefinement>& refinements = op->refines->refinements;
  for (size_t n = 0; n < refinements.size(); n++) {
    // The general way reads each element when it comes to it: code an
    // argument ran may have changed the path (which moved the epoch).
    if (!path_call_holds(op)) {
      Status s = refinements_rest(op, r, fn_slot, n, named, refs);
      if (s != kStatusOk) return s;
      break;
    }
    const PathRefinement& ref = refinements[n];
    named.mark(ref.ordinal);  // compiled only when each is named once
    int32_t slot = ref.slot;
    if (function)
      base[slot++] = kTrueCell;
    else
      refs[ref.ordinal] = slot;
    for (int32_t item = ref.item + 1; item <= ref.item + ref.args; item++, slot++, arg += arg->size) {
      if ((!r.trusted || arg->kind == kOpGeneral) && code_end_q(r.node, *r.index))
        no_arg_named(fn_slot, name, item);
      Cell* pushed = g_stack.top;
      Status s = arg->kind == kOpConst || arg->kind == kOpWord ? exec_leaf(arg, r) : exec(arg, r);
      if (s != kStatusOk) return s;
      if (!((arg->accept >> pushed->type()) & 1)) refuse_arg_named(fn_slot, name, pushed, item);
      base[slot] = *pushed;
      g_stack.top = pushed;
    }
  }
  // What runs here may change code cells, but only by moving the epoch on.
  const bool trusted = r.trusted;
  const uint64_t epoch = g_code_epoch;
  r.trusted = false;
  Status s;
  if (function) {
    s = call_function_body(op, fn_slot);
  } else {
    EpochAfter after_call;
    s = run_builtin_call(fn_slot, refs);
  }
  if (s != kStatusOk) return s;
  Cell* held = fn_slot - 1;
  *held = *fn_slot;
  g_stack.top = held + 1;
  trust_again(r, trusted, epoch);
  return after(op, r, held);
}

// [kPath]: a call through a path with refinements (op->refines), which
// goes on in exec_refined after its leading arguments; [kRoutine]: a call of
// a routine! (kOpRoutine). Each apart from the plain calls, which then keep
// their code.
template <bool kPath = false, bool kRoutine = false>
[[gnu::noinline]] Status exec_call(const Op* op, Run& r, const Cell* callee) {
  const Node node = r.node;
  const uint32_t i = uint32_t(op->at);
  DepthGuard depth;
  *r.index = int32_t(i + 1);
  // A call through a path holds the path through the call, as the general
  // way does: its arguments' code may drop it from the block.
  if constexpr (kPath) stack_push_cell(&op->code);
  const Cell* name = kPath ? &op->refines->word : &op->code;
  Cell* fn_slot = stack_push_cell(callee);
  const bool function = kRoutine || op->call == kCallFunction;
  if (function)
    open_function_call(fn_slot, op->name);
  else
    stack_mark_interp_native(op->name);
  const Op* arg = op + 1;
  for (int32_t p = 0; p < op->params; p++) {
    // Trusted, a compiled argument's cell is in the span; a general one may be past the tail.
    if ((!r.trusted || arg->kind == kOpGeneral) && code_end_q(node, *r.index)) no_arg_named(fn_slot, name, p);
    Cell* pushed = g_stack.top;
    Status s = arg->kind == kOpConst || arg->kind == kOpWord ? exec_leaf(arg, r) : exec(arg, r);
    if (s != kStatusOk) return s;
    if (!((arg->accept >> pushed->type()) & 1)) refuse_arg_named(fn_slot, name, pushed, p);
    arg += arg->size;
  }
  if constexpr (kPath) return exec_refined(op, r, fn_slot, arg);
  // Ran no Kiv code and changed no block: the trust and the epoch stay.
  if (op->direct != kDirectNone && direct_builtin(op, fn_slot)) return after(op, r, fn_slot);
  if (op->items != op->params)
    push_absent_arguments(op->list, CallShape{op->items, op->params, op->count, true}, function);
  // What runs here may change code cells, but only by moving the epoch on.
  const bool trusted = r.trusted;
  const uint64_t epoch = g_code_epoch;
  r.trusted = false;
  Status s;
  if constexpr (kRoutine) {
    {
      EpochAfter moved;
      s = invoke_routine(fn_slot, nullptr);
    }
    if (s != kStatusOk) return s;
    stack_unwind();
    *fn_slot = fn_slot[1];
    g_stack.top = fn_slot + 1;
    trust_again(r, trusted, epoch);
    return after(op, r, fn_slot);
  }
  switch (op->call) {
    case kCallFunction:
      s = call_function_body(op, fn_slot);
      if (s != kStatusOk) return s;
      break;
    case kCallIf:
    case kCallUnless:
    case kCallEither:
      s = run_choice(op->call, fn_slot);
      if (s != kStatusOk) return s;
      break;
    case kCallAny:
    case kCallAll:
      s = run_any_all(op->call == kCallAll, fn_slot);
      if (s != kStatusOk) return s;
      break;
    default: {
      // Computed in place, nothing ran: the epoch stays. What the callee
      // computes on two integers was found when compiled.
      Cell* args = g_stack.arguments;
      if (op->arith != kArithNone && op->params == 2 && args[0].is(kTypeInteger) &&
          args[1].is(kTypeInteger) &&
          int_arith(op->arith, integer_get(&args[0]), integer_get(&args[1]), fn_slot)) {
        drop_builtin_call(fn_slot);
        break;
      }
      s = exec_builtin(op, fn_slot);
      if (s != kStatusOk) return s;
      break;
    }
  }
  trust_again(r, trusted, epoch);
  return after(op, r, fn_slot);
}

// The library's mod or modulo operator [o] on the number at [left] and the
// number its leaf right operand gives without effects, computed into
// [*out]: false, nothing written, otherwise.
bool operator_numbers(const Op* o, const Run& r, const Cell* left, Cell* out) {
  const Cell* y = leaf_operand(o + 1, r);
  return y && modulo_arith(o->arith, left, y, out);
}

// The operator [o] at [left] called the general way, [op][left] laid out
// there. Apart from exec_operator, as the entry below: exec_infix's frame,
// which every level of a recursion through an operand keeps, holds neither.
[[gnu::noinline]] Status operator_call(const Op* o, Run& r, Cell* left) {
  // The library's mod or modulo (//) on numbers, its right operand a leaf.
  const Op* right = o + 1;
  if (o->arith != kArithNone && (right->kind == kOpConst || right->kind == kOpWord) &&
      operator_numbers(o, r, left + 1, left)) {
    g_stack.top = left + 1;
    *r.index = o->at + 2;
    return kStatusOk;
  }
  r.trusted = false;
  Cell code = series_cell(kTypeBlock, r.node);
  CallSource source;
  source.block = &code;
  source.index = r.index;
  source.name = &o->code;
  EpochAfter epoch;
  Status s = call_at(left, source, true);
  if (o->unbuilt) r.expr->stale = true;  // the call built the list
  return s;
}

// The built-in operator [o] at [left], its operands pushed and its frame on
// top, that arithmetic did not take: run by its entry.
[[gnu::noinline]] Status operator_entry(const Op* o, Cell* left) {
  int32_t refs[kMaxRefinementSlots];
  std::fill(refs, refs + o->count, -1);
  Status s;
  {
    EpochAfter epoch;
    s = run_builtin_entry(left, refs);
  }
  if (s != kStatusOk) return s;
  stack_unwind();
  *left = left[1];
  g_stack.top = left + 1;
  return kStatusOk;
}

// The operator [o] (its guards passed, its right operand not at the tail)
// applied to the value at [left], its right operand compiled.
[[gnu::always_inline]] inline Status exec_operator(const Op* o, Run& r, Cell* left) {
  const Op* right = o + 1;
  const int32_t at = o->at;
  // The integer case of eval_infix: a plain integer operand on the right.
  if (left->is(kTypeInteger) && (right->kind == kOpConst || right->kind == kOpWord)) {
    const Cell* y = integer_leaf(right, r);
    if (y && op_arith(o, integer_get(left), integer_get(y), left)) {
      *r.index = at + 2;
      return kStatusOk;
    }
  }
  // [op][left] from the left operand's cell, as eval_infix_general lays it out.
  g_stack.top = left + 1;
  stack_push_value(*left);
  *left = o->callee;
  left->set_header(op_underlying_type(&o->callee));
  *r.index = at + 1;
  if (o->call == kCallGeneral) return operator_call(o, r, left);
  // A built-in operator: its frame, the left operand checked, the right
  // operand evaluated in that frame, as call_integer_op and call_at make it.
  DepthGuard depth;
  g_stack.top = left + 1;
  stack_mark_interp_native(o->name);
  Cell* args = g_stack.arguments;
  g_stack.top = args + 1;
  if (!((o->accept_left >> args->type()) & 1)) refuse_arg_named(left, &o->code, args, 0);
  Status s = right->kind == kOpConst || right->kind == kOpWord ? exec_leaf(right, r) : exec(right, r);
  if (s != kStatusOk) return s;
  if (!((right->accept >> args[1].type()) & 1)) refuse_arg_named(left, &o->code, args + 1, 1);
  push_absent_arguments(o->list, CallShape{o->items, 2, o->count, true}, false);
  if (args[0].is(kTypeInteger) && args[1].is(kTypeInteger)
          ? op_arith(o, integer_get(&args[0]), integer_get(&args[1]), left)
          : number_arith(o->arith, &args[0], &args[1], left)) {
    drop_builtin_call(left);
    return kStatusOk;
  }
  r.trusted = false;
  return operator_entry(o, left);
}

[[gnu::noinline]] Status exec_infix(const Op* op, Run& r) {
  Cell* left = g_stack.top;
  const Op* primary = op + 1;
  Status s = primary->kind == kOpConst || primary->kind == kOpWord ? exec_leaf(primary, r) : exec(primary, r);
  if (s != kStatusOk) return s;
  const Op* end = op + op->size;
  for (const Op* o = primary + primary->size; o < end; o += o->size) {
    const Cell* v;
    bool ok = o->kind == kOpOperator;
    if (ok && !r.trusted) {
      SeriesBuffer* b = series_buffer(r.node);
      const uint32_t i = uint32_t(*r.index);
      ok = i == uint32_t(o->at) && i + 1 < b->cell_count() && same_cell(b->head_cell()[i], o->code);
    } else if (ok && o[1].kind == kOpGeneral) {
      // Trusted, a general right operand may be past the tail.
      ok = !code_end_q(r.node, o->at + 1);
    }
    if (!ok || !(v = peek_word_value(&o->code)) || !same_cell(*v, o->callee)) {
      r.expr->stale = true;
      r.trusted = false;
      EpochAfter epoch;
      return eval_infix(r.node, r.index, left);
    }
    s = exec_operator(o, r, left);
    if (s != kStatusOk) return s;
  }
  return after(op, r, left);
}

[[gnu::noinline]] Status exec_other(const Op* op, Run& r);

// Trusted, the condition of an `if` or `unless` computed without effects
// when it is a plain value or a pure operand and the branch a block
// literal: into [*value], true. When the condition says the branch is not
// taken, nothing runs: the caller pushes none and makes no frame; when it is,
// the call goes on with the value as its first argument. False, having
// changed nothing, for anything else.
bool any_all_value(const Op* op, Cell* value);
bool flat_cond(const Expr* e, Node node, Cell* value);

// The plain value of the leaf [a] (kOpConst, kOpWord) that fills a
// parameter accepting it, with no operator to take after it; else null.
[[gnu::always_inline]] inline const Cell* choice_leaf(const Op* a, const Run& r) {
  if (a->kind != kOpConst && a->kind != kOpWord) return nullptr;
  const Cell* v = a->kind == kOpConst ? &a->code : peek_word_value(&a->code);
  if (!v || !((kPlainValueTypes >> v->type()) & 1) || !((a->accept >> v->type()) & 1)) return nullptr;
  if (operator_follows_q(a, r)) return nullptr;
  return v;
}

// Trusted, a condition that selects a plain key in a map! (kDirectSelect:
// action_select_plain), its series and key plain values, alone or stored
// by a set-word into a plain slot: computed by the handler without a call,
// as the call would (it raises nothing and runs no Kiv code), the store
// made, into [*value]; false, having changed nothing, for any other (an
// unset! found for a set-word among them: the ordinary way refuses it).
bool choice_select(const Op* cond, const Run& r, Cell* value) {
  const Op* call = cond->kind == kOpSetWord ? cond + 1 : cond;
  if (call->kind != kOpCall || call->direct != kDirectSelect || call->size != 3) return false;
  const Cell* f = peek_word_value(&call->code);
  if (!f || !same_cell(*f, call->callee)) return false;
  const Cell* series = choice_leaf(call + 1, r);
  const Cell* key = series ? choice_leaf(call + 2, r) : nullptr;
  if (!key || operator_follows_q(call, r)) return false;
  // The handler allocates nothing: the slot stays where it is.
  Cell* slot =
      cond != call ? context_plain_store_slot(word_context(&cond->code), word_index(&cond->code)) : nullptr;
  if (cond != call && !slot) return false;
  Cell found = *series;
  if (!action_select_plain(&found, key) || !((cond->accept >> found.type()) & 1) ||
      (slot && found.is(kTypeUnset)))
    return false;
  if (slot) *slot = found;
  *value = found;
  return true;
}

[[gnu::always_inline]] inline bool choice_condition(const Op* op, const Run& r, Cell* value) {
  const Op* cond = op + 1;
  const Op* branch = cond + cond->size;
  if (branch->kind != kOpConst || !((branch->accept >> branch->code.type()) & 1)) return false;
  if (cond->kind == kOpConst || cond->kind == kOpWord) {
    const Cell* v = cond->kind == kOpConst ? &cond->code : peek_word_value(&cond->code);
    if (!v || !((kPlainValueTypes >> v->type()) & 1)) return false;
    if (operator_follows_q(cond, r)) return false;
    *value = *v;
  } else if (op == r.expr->ops.data() && !r.expr->cond_flat.empty()) {
    if (!flat_cond(r.expr, r.node, value)) return false;
  } else if (cond->kind == kOpCall && (cond->call == kCallAny || cond->call == kCallAll)) {
    if (!any_all_value(cond, value)) return false;
    if (operator_follows_q(cond, r)) return false;
  } else if (!choice_select(cond, r, value) && (!cond->pure || !pure_value(cond, r, value))) {
    return false;
  }
  return (cond->accept >> value->type()) & 1;
}

// The `if`, `unless` or `either` call [op] whose condition [cond]
// choice_condition computed and which takes a branch: its frame and
// arguments as exec_call makes them, the branch run by run_choice.
[[gnu::noinline]] Status exec_choice(const Op* op, Run& r, const Cell* callee, Cell cond) {
  DepthGuard depth;
  Cell* fn_slot = stack_push_cell(callee);
  stack_mark_interp_native(op->name);
  stack_push_value(cond);
  const Op* branch = op + 1 + op[1].size;
  stack_push_value(branch->code);
  if (op->call == kCallEither) stack_push_value(branch[branch->size].code);
  *r.index = op->next;
  r.trusted = false;
  Status s = run_choice(op->call, fn_slot);
  if (s != kStatusOk) return s;
  return after(op, r, fn_slot);
}

// A trusted `if`, `unless` or `either` call: passed over, or a branch
// taken, with its condition computed once when choice_condition can (and
// each branch is a block literal); else exec_call.
[[gnu::noinline]] Status exec_if(const Op* op, Run& r, const Cell* callee) {
  // The branches first: a condition computed may have stored its value.
  const Op* branch = op + 1 + op[1].size;
  if (operator_follows_q(branch, r)) return exec_call(op, r, callee);
  if (op->call == kCallEither) {
    const Op* other = branch + branch->size;
    if (other->kind != kOpConst || !((other->accept >> other->code.type()) & 1) ||
        operator_follows_q(other, r))
      return exec_call(op, r, callee);
  }
  Cell cond;
  if (!choice_condition(op, r, &cond)) return exec_call(op, r, callee);
  if (op->call == kCallEither) return exec_choice(op, r, callee, cond);
  if (truthy(&cond) != (op->call == kCallUnless)) return exec_choice(op, r, callee, cond);
  stack_push_value(kNoneCell);
  *r.index = op->next;
  return after(op, r, g_stack.top - 1);
}

// A call: its guards, then exec_call. Each that fails hands the operand to
// the general way (miss): the code cell is not the one compiled (guard); the
// path of a call through one no longer holds the words compiled, as after a
// change of the path block or a word of it bound elsewhere (path_call_holds);
// the word no longer holds the callee compiled, whose argument list, and so
// refinements, the op was compiled from (same_cell). A call through a path
// has an entry of its own, which leaves a plain call's code as it was.
[[gnu::noinline]] Status exec_path_call_op(const Op* op, Run& r) {
  const Cell* v;
  if (!guard(op, r) || !path_call_holds(op) || !(v = peek_word_value(&op->refines->word)) ||
      !same_cell(*v, op->callee))
    return miss(op, r);
  return exec_call<true>(op, r, v);
}
[[gnu::noinline]] Status exec_call_op(const Op* op, Run& r) {
  if (op->refines) [[unlikely]]
    return exec_path_call_op(op, r);
  const Cell* v;
  if (!guard(op, r) || !(v = peek_word_value(&op->code)) || !same_cell(*v, op->callee)) return miss(op, r);
  if ((op->call == kCallIf || op->call == kCallUnless || op->call == kCallEither) && r.trusted)
    return exec_if(op, r, v);
  return exec_call(op, r, v);
}
[[gnu::noinline]] Status exec_infix(const Op* op, Run& r);

// Out of line: its callers keep a smaller frame.
[[gnu::noinline]] const Cell* field_path_get(const Op* op) {
  return field_path_read(op, [](const Cell* word) { return peek_word_value(word); });
}

FieldContext g_field_context;

// A set-word and its value: guarded, the value compiled, then stored in
// place as eval_expr stores it (set_word_value for the rest).
[[gnu::noinline]] Status exec_set_word(const Op* op, Run& r) {
  if (!guard(op, r)) return miss(op, r);
  const uint32_t i = uint32_t(op->at);
  if ((!r.trusted || op[1].kind == kOpGeneral) && code_end_q(r.node, int32_t(i + 1))) return miss(op, r);
  Cell* start = g_stack.top;
  *r.index = int32_t(i + 1);
  Status s = exec(op + 1, r);
  if (s != kStatusOk) return s;
  check_set_value(&op->code, start);
  if (Cell* slot = context_plain_store_slot(word_context(&op->code), word_index(&op->code))) {
    *slot = *start;
  } else {
    r.trusted = false;
    Cell* w = stack_push_value(op->code);
    EpochAfter epoch;
    set_word_value(w, start);
  }
  g_stack.top = start + 1;
  return r.trusted ? kStatusOk : after(op, r, start);
}

// run_block_here for the paren [held] (a stable cell) whose first
// expression [sub] was compiled with the paren's op: that expression run
// without looking the block up, the rest (a paren of more than one) the
// ordinary way. A sub found stale leaves the paren to run_block_here.
[[gnu::noinline]] Status run_paren(Expr* sub, Cell* held) {
  const Node node = held->node();
  const int32_t head = std::max(held->head(), 0);
  SeriesBuffer* b = series_buffer(node);
  const uint32_t count = b->cell_count();
  if (sub->stale || sub->at != head || uint32_t(head) >= count) return run_block_here(held, false);
  CurrentCodeScope current(node);
  current.at(head);
  Cell* base = stack_push();
  g_stack.top = base;
  int32_t index = head;
  Status s = run_expr(sub, node, &index, b, count);
  if (s != kStatusOk) return s;
  if (!code_end_q(node, index)) {
    CodeCache* c = cache_of(node);
    CacheUse use(c);
    s = run_exprs_in(c, node, index, base, current);
    if (s != kStatusOk) return s;
  }
  g_stack.top = base + 1;
  return kStatusOk;
}

[[gnu::noinline]] Status exec_other(const Op* op, Run& r) {
  if (!guard(op, r)) return miss(op, r);
  const uint32_t i = uint32_t(op->at);
  switch (op->kind) {
    case kOpParen: {
      Cell* held = stack_push_cell(&op->code);
      *r.index = int32_t(i + 1);
      // The paren may change code cells, but only by moving the epoch on.
      const bool trusted = r.trusted;
      const uint64_t epoch = g_code_epoch;
      r.trusted = false;
      Status s = op->sub ? run_paren(op->sub, held) : run_block_here(held, false);
      if (s != kStatusOk) return s;
      *held = held[1];
      g_stack.top = held + 1;
      trust_again(r, trusted, epoch);
      return after(op, r, held);
    }
    case kOpRoutine: {
      const Cell* v = peek_word_value(&op->code);
      if (!v || !same_cell(*v, op->callee)) return miss(op, r);
      return exec_call<false, true>(op, r, v);
    }
    case kOpGetWord: {
      // An unbound word, or one without a value slot, goes the general way.
      const Cell* v = peek_word_value(&op->code);
      if (!v) return miss(op, r);
      Cell* pushed = stack_push_cell(v);
      *r.index = int32_t(i + 1);
      return after(op, r, pushed);
    }
    case kOpPath: {
      if (const Cell* field = field_path_get(op)) {
        Cell* pushed = stack_push_cell(field);
        *r.index = int32_t(i + 1);
        return after(op, r, pushed);
      }
      // path_fast_try reads an object's field and runs nothing.
      if (!path_fast_try(&op->code, nullptr, true)) {
        r.trusted = false;
        EpochAfter epoch;
        return eval_expr(r.node, r.index, !op->lookahead);
      }
      *r.index = int32_t(i + 1);
      return after(op, r, g_stack.top - 1);
    }
    case kOpSetPath: {
      if ((!r.trusted || op[1].kind == kOpGeneral) && code_end_q(r.node, int32_t(i + 1))) return miss(op, r);
      Cell* path = stack_push_cell(&op->code);
      *r.index = int32_t(i + 1);
      Status s = exec(op + 1, r);
      if (s != kStatusOk) return s;
      if (Cell* field = field_path_slot(op)) {
        *field = path[1];
      } else if (!path_fast_try(path, path + 1, true)) {
        // path_fast_try stores into an object's field and runs nothing.
        r.trusted = false;
        EpochAfter epoch;
        s = eval_path(path, nullptr, nullptr, path + 1, true);
        if (s != kStatusOk) return s;
      }
      *path = path[1];
      g_stack.top = path + 1;
      return r.trusted ? kStatusOk : after(op, r, path);
    }
    default: return miss(op, r);
  }
}

[[gnu::noinline]] Status exec_general(const Op* op, Run& r) {
  r.trusted = false;
  EpochAfter epoch;
  Status s = eval_expr(r.node, r.index, !op->lookahead);
  if (op->unbuilt) r.expr->stale = true;
  return s;
}

[[gnu::always_inline]] inline Status exec(const Op* op, Run& r) {
  if (op->kind == kOpGeneral) return exec_general(op, r);
  switch (op->kind) {
    case kOpConst:
    case kOpWord: return exec_leaf(op, r);
    case kOpInfix:
    case kOpCall:
      if (op->pure && r.trusted) return exec_pure(op, r);
      return op->kind == kOpInfix ? exec_infix(op, r) : exec_call_op(op, r);
    case kOpSetWord: return exec_set_word(op, r);
    default: return exec_other(op, r);
  }
}

[[gnu::always_inline]] inline bool flat_steps(const Expr* e, Node node, Cell* out) {
  return flat_run(e->flat, out);
}

// flat_steps in a frame of its own.
[[gnu::noinline]] bool flat_steps_apart(const Expr* e, Node node, Cell* out) {
  return flat_steps(e, node, out);
}

template <FlatCall kFlat>
[[gnu::always_inline]] inline bool flat_value(const Expr* e, Node node, Cell* out) {
  return kFlat == FlatCall::kApart ? flat_steps_apart(e, node, out) : flat_steps(e, node, out);
}

template <FlatCall kFlat>
[[gnu::always_inline]] inline bool run_flat(Expr* e, Node node, int32_t* index) {
  Cell value;
  if (!flat_value<kFlat>(e, node, &value)) [[unlikely]] {
    if (++e->flat_misses >= kFlatMisses) e->flat.clear();
    return false;
  }
  e->flat_misses = 0;
  stack_push_value(value);
  *index = e->ops[0].next;
  return true;
}

// Trusted, the value of a pure operand by its flat form (Op::flat), in a
// frame of its own.
[[gnu::noinline]] bool pure_flat(const std::vector<Flat>& steps, Cell* out) { return flat_run(steps, out); }

// Trusted, the value of the condition of the `if` or `unless` that starts
// [e], by its flat form.
bool flat_cond(const Expr* e, Node node, Cell* value) { return flat_run(e->cond_flat, value); }

[[gnu::noinline]] bool program_steps(const Program& p, Cell* out, ProgramStop* stop) {
  return flat_run(p.steps, out, stop);
}

// Trusted, the value of the `any` or `all` call [op] whose argument is a
// block literal, computed without a frame when every expression of that
// block has a flat form that stores nothing and its span holds: into
// [*value], true. False, having changed nothing (what ran read only), for
// anything else: the call then runs the ordinary way, which raises what it
// raises.
bool any_all_value(const Op* op, Cell* value) {
  const Op* arg = op + 1;
  if (arg->kind != kOpConst || !arg->code.is(kTypeBlock)) return false;
  const Cell* fn = peek_word_value(&op->code);
  if (!fn || !same_cell(*fn, op->callee)) return false;
  const Node node = arg->code.node();
  CodeCache* c = cache_of(node);
  if (c->passes < kPassesBeforeCompiling) return false;
  CacheUse use(c);
  const bool all = op->call == kCallAll;
  int32_t index = std::max(arg->code.head(), 0);
  SeriesBuffer* b = series_buffer(node);
  const uint32_t count = b->cell_count();
  Cell last = kNoneCell;
  while (uint32_t(index) < count) {
    Expr* e = expr_at(c, node, index);
    if (e->flat.empty() || e->flat_stores || !span_trusted(e, b, count) || !flat_steps_apart(e, node, &last))
      return false;
    index = e->ops[0].next;
    if (all != truthy(&last)) {
      *value = all ? kNoneCell : last;
      return true;
    }
  }
  *value = all ? last : kNoneCell;
  return true;
}

template <FlatCall kFlat>
[[gnu::always_inline]] inline Status run_expr(Expr* e, Node node, int32_t* index, SeriesBuffer* b,
                                              uint32_t count) {
  Run r{node, index, e, span_trusted(e, b, count)};
  if (!r.trusted)
    e->stale = true;
  else if (!e->flat.empty() && run_flat<kFlat>(e, node, index))
    return kStatusOk;
  return exec(e->ops.data(), r);
}

// code_eval_one in the block [node] whose side table [c] a caller counts as in use.
Status eval_one_in(CodeCache* c, Node node, int32_t* index) {
  if (c->passes < kPassesBeforeCompiling) {
    // A new pass over the block begins where it does not go on from the last.
    if (*index <= c->last_one && c->last_one != INT32_MAX) c->passes++;
    c->last_one = *index;
    EpochAfter epoch;
    return eval_expr(node, index, false, true);
  }
  Expr* e = expr_at(c, node, *index);
  SeriesBuffer* b = series_buffer(node);
  return run_expr(e, node, index, b, b->cell_count());
}

Status code_run(Node node, int32_t index, Cell* base, const CurrentCodeScope& current,
                uint64_t unchanged_since) {
  if (g_code_epoch != unchanged_since) g_code_epoch++;
  CodeCache* c = cache_of(node);
  CacheUse use(c);
  Cell block = series_cell(kTypeBlock, node);
  block.set_head(index);
  bool done = false;
  Status s = run_program(c, &block, false, &index, &done);
  if (s != kStatusOk) return s;
  if (done) {
    *base = g_stack.top[-1];
    g_stack.top = base + 1;
    return kStatusOk;
  }
  return run_exprs_in(c, node, index, base, current);
}

CodeCache* loop_open(Node node) {
  g_code_epoch++;
  CodeCache* c = cache_of(node);
  c->running++;
  return c;
}

void loop_close(CodeCache* c) { c->running--; }

Status loop_run(CodeCache* c, const Cell* block, bool chain, LoopRounds* rounds) {
  const Node node = block->node();
  int32_t index = std::max(block->head(), 0);
  bool done = false;
  Cell value;
  ProgramStop stop;
  stop.rounds = rounds;
  switch (program_try(c, node, index, &value, &stop)) {
    case ProgramRun::kNone: break;
    case ProgramRun::kWhole: {
      Cell* pushed = stack_push_cell(&value);
      if (chain) copy_cell(g_stack.arguments, pushed);
      return kStatusOk;
    }
    case ProgramRun::kStopped: {
      Status s = program_go_on(stop, node, chain, &index, &done);
      if (s != kStatusOk || done) return s;
      break;
    }
  }
  return run_block_rest<FlatCall::kApart>(c, block, index, chain);
}

Status code_eval_one(Node node, int32_t* index) {
  g_code_epoch++;
  CodeCache* c = cache_of(node);
  CacheUse use(c);
  return eval_one_in(c, node, index);
}

}  // namespace kiv::fast
