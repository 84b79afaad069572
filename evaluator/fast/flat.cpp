// Flat steps run: an expression's flat form, a program, a function's
// body called without a frame (see FlatStep in code_internal.h).
// Design: docs/evaluator.md.
#include "datatypes/actions.h"
#include "datatypes/object.h"
#include "evaluator/fast/compile.h"
#include "evaluator/fast/field_path.h"
#include "evaluator/fast/modulo.h"
#include "platform/pages.h"

namespace kiv::fast {

// The global context's values, found once for a run of steps that neither
// allocates nor runs Kiv code (so the buffer stays where it is): a global
// word's value is read without looking its context up again.
class GlobalSlots {
 public:
  GlobalSlots() {
    SeriesBuffer* b = series_buffer(g_global_values);
    cells_ = b->head_cell();
    count_ = b->cell_count();
  }
  // peek_word_value.
  [[gnu::always_inline]] Cell* value(FlatWord w) const {
    if (w.ctx != g_global_context) return context_peek_slot(w.ctx, w.index);
    return uint32_t(w.index) < count_ ? cells_ + w.index : nullptr;
  }
  // peek_word_value of the word [word].
  [[gnu::always_inline]] Cell* value(const Cell* word) const { return value(flat_word(*word)); }
  // True when [slot] is a global word's.
  [[gnu::always_inline]] bool holds(const Cell* slot) const {
    return slot >= cells_ && slot < cells_ + count_;
  }
  // context_plain_store_slot for the word's own slot.
  [[gnu::always_inline]] Cell* store_slot(FlatWord w) const {
    if (w.ctx != g_global_context) return context_plain_store_slot(w.ctx, w.index);
    return value(w);
  }

 private:
  Cell* cells_;
  uint32_t count_;
};

// The object a run of flat steps reads and stores fields of: found by the
// word naming it at the first field step of that word, kept for the
// following ones. A run allocates nothing and runs no Kiv code, so the
// object's layout and whether anyone hears of its changes hold through the
// run; only a store into the word's own slot could name another object
// (a set-word step of it forgets the object; an object that holds the word
// among its own fields is not kept). The members after [word] are set by
// field_object_find before any step reads them.
struct FieldObject {
  FlatWord word{0, -1};  // the word it was found by (no word has slot -1)
  Node ctx;
  ContextLayout layout;
  uint32_t slots;  // the slots that have both a word and a value
  bool quiet;      // a store into a field notifies nobody
};

[[gnu::always_inline]] inline bool same_word(FlatWord a, FlatWord b) {
  static_assert(sizeof(FlatWord) == 8);
  uint64_t x, y;
  std::memcpy(&x, &a, 8);
  std::memcpy(&y, &b, 8);
  return x == y;
}

// Finds the object the path of the field step [f] names by its first word
// into [*o]: false when that word holds no object! with heap values.
[[gnu::noinline]] bool field_object_find(const Flat& f, const GlobalSlots& globals, FieldObject* o) {
  o->word = FlatWord{0, -1};
  const Cell* object = globals.value(f.word);
  if (!object || !object->is(kTypeObject)) return false;
  const Node ctx = object_context(object);
  if (!context_layout(ctx, &o->layout)) return false;
  o->ctx = ctx;
  o->slots = std::min(o->layout.word_count, o->layout.value_count);
  const Cell* self = o->layout.self;
  o->quiet = !object_events(is_any_object(self->type()) ? self : object);
  if (ctx != f.word.ctx) o->word = f.word;
  return true;
}

// The field the field step [f] names, in the object its path's first word
// holds (kept in [*o]), while the path still holds the two words compiled:
// with its word at the same slot of the words: its value cell. Else null,
// for the general way to decide. As field_path_object finds it. Out of
// line: inline, it would take registers from every step of flat_run.
[[gnu::noinline]] Cell* flat_field_found(const Flat& f, const GlobalSlots& globals, FieldObject* o) {
  if (!f.path_copied && !field_path_holds(f.path)) return nullptr;
#ifdef KIV_CODE_EPOCH_CHECK
  fatal_assert(!f.path_copied || field_path_holds(f.path));
#endif
  if (!same_word(f.word, o->word) && !field_object_find(f, globals, o)) return nullptr;
  uint32_t at = uint32_t(f.hint);
  if (at >= o->slots || word_symbol(o->layout.words + at) != f.symbol) [[unlikely]] {
    ContextField field;
    if (!context_field_find(o->ctx, o->layout, f.symbol, &f.hint, &field)) return nullptr;
    return field.value;
  }
  return o->layout.values + at;
}

// flat_field_found, with the common case inline: the path copied with the
// program, the object the one kept, the field at its slot.
[[gnu::always_inline]] inline Cell* flat_field(const Flat& f, const GlobalSlots& globals, FieldObject* o) {
  const uint32_t at = uint32_t(f.hint);
  if (f.path_copied && same_word(f.word, o->word) && at < o->slots &&
      word_symbol(o->layout.words + at) == f.symbol) [[likely]] {
#ifdef KIV_CODE_EPOCH_CHECK
    fatal_assert(field_path_holds(f.path));
#endif
    return o->layout.values + at;
  }
  return flat_field_found(f, globals, o);
}

// What the step [f] whose callee computes no IntArith computes on [x] and
// [y]: a one-argument call's (kStepUnary, [y] its IntUnary), or op_arith
// for an operator whose callee computes nothing found when compiled (a
// function standing for one, say). Out of line, for flat_run's registers.
[[gnu::noinline]] bool flat_apply_other(const Flat& f, int32_t x, int32_t y, Cell* out) {
  if (f.step == kStepUnary) return int_unary(IntUnary(y), x, out);
  return op_arith(f.op, x, y, out);
}

// The operator or call of step [f] applied to the integer at [*left] (else
// false) and [y], its result in place of [*left], while the step's word
// still holds its callee: as integer_infix and integer_builtin compute it.
[[gnu::always_inline]] inline bool flat_apply(const Flat& f, const GlobalSlots& globals, Cell* left,
                                              int32_t y) {
  if (!f.checked) {
    const Cell* fn = globals.value(f.fn);
    if (!fn || !same_cell(*fn, f.callee)) return false;
  }
  if (!left->is(kTypeInteger)) return false;
  if (f.arith != kArithNone) [[likely]]
    return int_arith(f.arith, integer_get(left), y, left);
  return flat_apply_other(f, integer_get(left), y, left);
}

// The operator or call of step [f] on the numbers at [*left] and [*right]
// when one is a float! (number_arith), its result in place of [*left],
// while the step's word still holds its callee: out of line, for
// flat_run's registers (the steps try integers first).
[[gnu::noinline]] bool flat_numbers(const Flat& f, const GlobalSlots& globals, Cell* left,
                                    const Cell* right) {
  if (!f.checked) {
    const Cell* fn = globals.value(f.fn);
    if (!fn || !same_cell(*fn, f.callee)) return false;
  }
  return number_arith(f.arith, left, right, left);
}

// flat_numbers with the integer [y] on the right.
[[gnu::noinline]] bool flat_numbers_int(const Flat& f, const GlobalSlots& globals, Cell* left, int32_t y) {
  const Cell right = integer_cell(y);
  return flat_numbers(f, globals, left, &right);
}

// The library's mod or modulo of step [f] on the numbers at [*left] and
// the cell after it, its result in place of [*left], while the step's word
// still holds its callee (modulo_arith). Out of line, for flat_run's
// registers.
[[gnu::noinline]] bool flat_modulo(const Flat& f, const GlobalSlots& globals, Cell* left) {
  if (!f.checked) {
    const Cell* fn = globals.value(f.fn);
    if (!fn || !same_cell(*fn, f.callee)) return false;
  }
  return modulo_arith(f.arith, left, left + 1, left);
}

// Where the next round of a loop whose word is [word] (or none) starts in
// the steps from [first] to [end] (not empty): past the callee checks at
// their start, unless the word is one of those callees or a step after
// them stores into one. The checks at the start may be its first
// expression's own, made while no later expression was in view.
[[gnu::noinline]] const Flat* rounds_start(const Flat* first, const Flat* end, const Cell* word) {
  if (first->step != kStepCallees) return first;
  const Flat* past = first + 1 + first->imm;
  for (const Flat* c = first + 1; c < past; c++) {
    if (word && same_word(c->fn, flat_word(*word))) return first;
    for (const Flat* f = past; f < end; f++)
      if (f->step == kStepSetWord && same_word(c->fn, f->word)) return first;
  }
  return past;
}

// The steps of the program of a loop's condition block (its side table
// [c], run from [head]) when it stores nothing and is found to hold now (its
// blocks as copied), else null.
[[gnu::noinline]] const std::vector<Flat>* cond_steps(CodeCache* c, int32_t head) {
  Program* p = c->program.get();
  if (!p || p->head != head || p->stores || p->steps.empty()) return nullptr;
  if (p->seen != g_code_epoch) {
    for (const BlockCopy& copy : p->blocks)
      if (!block_copy_holds(copy)) return nullptr;
    p->seen = g_code_epoch;
  }
  return &p->steps;
}

// action_append_text_in_place or action_append_cell_in_place for
// kStepAppend: out of line, for flat_run's registers.
[[gnu::noinline]] bool flat_append(Cell* series, const Cell* value) {
  return action_append_text_in_place(series, value) || action_append_cell_in_place(series, value);
}

// The call [kind] of a kStepDirect on [x] and [y] that a block's pick in
// place did not take: action_pick_plain or action_to_plain. Out of line,
// for flat_run's registers.
[[gnu::noinline]] bool flat_direct(DirectKind kind, Cell* x, const Cell* y) {
  return kind == kDirectPick ? action_pick_plain(x, y) != nullptr : action_to_plain(x, y) != nullptr;
}

struct Program;

// True when the block of the paren op [a] still holds the one expression
// compiled with the op, as it was (kStepParen).
[[gnu::noinline]] bool paren_holds(const Op* a) {
  Expr* sub = a->sub;
  SeriesBuffer* b = series_buffer(a->code.node());
  return !sub->stale && sub->at == std::max(a->code.head(), 0) && span_trusted(sub, b, b->cell_count());
}

// True while the path of the call op [a] still holds the words compiled
// (kStepPathCall). Out of line, for flat_run's registers.
[[gnu::noinline]] bool call_path_holds(const Op* a) { return path_call_holds(a); }

// The program of the body of the function! [fn] when it has one from the
// body's head that may run for a call without a frame (Program::leaf), or
// null. Whether its blocks still hold is for the caller to see.
Program* leaf_program(const Cell& fn) {
  const Cell body = function_body_if_ready(&fn, FunctionBody::kRun);
  if (!body.is(kTypeBlock) || body.node() >= g_by_node.size()) return nullptr;
  const CodeCache* c = g_by_node[body.node()];
  Program* p = c ? c->program.get() : nullptr;
  const Node ctx = function_context(&fn);
  if (!p || !p->leaf || (p->leaf_ctx && p->leaf_ctx != ctx) || p->head != std::max(body.head(), 0) ||
      !context_stack_q(ctx))
    return nullptr;
  return p;
}

// Calls without frames: the function's values and its steps' value stack on
// the data stack, above the caller's, and where the caller goes on in a
// FlatReturn record of the returns region. A run of steps makes such calls
// inside one another without nesting a C++ frame, so a recursion of this
// kind costs the same per call at any depth, and a level costs its record
// and the cells its caller's stack held. How deep they may nest: calls in
// flight at most (the region's size), and the data stack's room. A call
// that finds neither stops the run, and the ordinary way takes it.
constexpr size_t kMaxFlatCalls = size_t{1} << 20;

// A call without a frame in flight: its caller's place, and the context
// whose values reference the call moved.
struct FlatReturn {
  const std::vector<Flat>* steps;  // the caller's steps
  const Flat* call;                // its call step
  Cell* vals;                      // the base of its value stack
  Cell* args;                      // its arguments, where the call's value goes
  Cell* locals;                    // its kStepLocals state
  uint32_t local_count;
  Node ctx;        // the callee's context
  uint32_t saved;  // the context's values reference before the call
  bool local_stores;
};

// The returns region: kMaxFlatCalls records in address space reserved for
// it, committed as calls reach it (a recursion that stays shallow touches
// a page). One run of steps uses it at a time: nothing a run does starts
// another. Null when the reserve could not be had (calls then stop the run).
FlatReturn* g_returns = nullptr;
bool g_returns_tried = false;

[[gnu::noinline]] FlatReturn* returns_region() {
  if (!g_returns_tried) {
    g_returns_tried = true;
    g_returns = static_cast<FlatReturn*>(os_reserve_lazy(kMaxFlatCalls * sizeof(FlatReturn)));
  }
  return g_returns;
}

// The steps a call without a frame of the function! that the call step [f]
// names (its word checked) runs for its body, with the arguments at
// [args], from the steps [caller]; its body's program into [*program].
// Null when an argument is of a type the function does not take, the body
// has no program that may run for the call (Program::leaf) or it no longer
// holds, or such calls of it are refused for a while: the expression then
// goes the ordinary way, which calls the function as any call does.
[[gnu::always_inline]] inline const std::vector<Flat>* call_steps(const Flat& f, const Cell* args,
                                                                  const std::vector<Flat>& caller,
                                                                  Program** program) {
  const Op* op = f.op;
  const Op* arg = op + 1;
  for (int32_t k = 0; k < f.imm; k++, arg += arg->size)
    if (!((arg->accept >> args[k].type()) & 1)) return nullptr;
  Program* p = f.self;
  const std::vector<Flat>* steps;
  if (p) {
    // A call of the function whose body runs: its blocks were found to
    // hold when the outermost run began, and the epoch stays through it.
    steps = &p->nested;
  } else {
    p = leaf_program(op->callee);
    if (!p) return nullptr;
    if (p->seen != g_code_epoch) {
      for (const BlockCopy& copy : p->blocks)
        if (!block_copy_holds(copy)) return nullptr;
      p->seen = g_code_epoch;
    }
    steps = &caller == &p->steps || &caller == &p->nested ? &p->nested : &p->steps;
  }
  if (p->refusals) [[unlikely]] {
    p->refusals--;
    g_flat_refused = true;
    return nullptr;
  }
  *program = p;
  return steps;
}

// The parameters after the leading ones of a call without a frame of the
// function! call op [op] at [values] (see call_flat), from the
// arguments of the refinements its path names at [given]: each refinement
// false and each of its parameters none, then each refinement the path
// names true, its arguments in its parameters' slots. Out of line: calls
// without refinements keep a smaller frame.
[[gnu::noinline]] void flat_call_refinements(const Op* op, Cell* values, const Cell* given) {
  const Cell* list = series_cells(op->list);
  for (int32_t k = op->params; k < op->items; k++)
    values[k] = list[k].is(kTypeRefinement) ? kFalseCell : kNoneCell;
  if (!op->refines) return;
  for (const PathRefinement& ref : op->refines->refinements) {
    values[ref.slot] = kTrueCell;
    for (int32_t k = 1; k <= ref.args; k++) values[ref.slot + k] = *given++;
  }
}

// The call of the function! the call step [f] names (its word checked)
// with the arguments at [args], from the steps [caller], made without a
// frame when the function's body has a program that runs whole and stores
// only into the function's own words (Program::leaf): a dive (run_steps)
// whose calls nest in the returns region, the context's values pointed at
// each call's for its run and put back after. Nothing that could tell a
// frame was there runs: the program raises nothing, runs no Kiv code and
// allocates nothing. Its value into [args[0]]: true. False, having changed
// nothing that outlives the call, when an argument is of a type the
// function does not take, the body has no such program or the dive does
// not run whole: the expression then goes the ordinary way, which calls
// the function as any call does.
// [kRefined]: the callee has refinements (kStepCallRefined).
template <bool kRefined>
bool call_flat(const Flat& f, Cell* args, const std::vector<Flat>& caller);

// Runs the steps [steps] (see FlatStep) and leaves the value on top in
// [*out]: true. False when a step does not hold or a branch is to be taken
// the ordinary way; what ran before the expression it stopped in stays
// done, and [*stop] (when given) says where (Flat::start) and why. Nothing
// here allocates, raises or runs Kiv code.
// Two forms: a run of its own ([kDive] false: flat_run), whose call steps
// go through call_flat, and a dive ([kDive]), the body of a call
// without a frame with its value stack at [base] on the data stack, which
// makes the calls of its steps itself, in place; [*calls] counts them.
// The run of its own has no part of a dive's machinery, so nothing of it
// takes the registers of a loop's round.
// Its code starts on a cache line: placed anywhere, the time of a loop's
// round moved by a fifth with the size of the code before it.
template <bool kDive>
[[gnu::noinline, gnu::aligned(64)]] bool run_steps(const std::vector<Flat>& steps, Cell* out,
                                                   ProgramStop* stop, Cell* base, size_t* calls) {
  // Each step ends by jumping to the next one's code through its own
  // indirect jump (labels as values): a step sequence that repeats, as a
  // loop body's does, then predicts well at every step, where one shared
  // switch jump would mispredict at most of them.
  static constexpr const void* kCode[] = {
#define STEP(Name, label, name) &&label,
#include "evaluator/fast/steps.def"
  };
  // The values of the expressions: an array of its own for a run of its
  // own; a dive's on the data stack, each call's above its caller's.
  Cell vals[kDive ? 1 : kStepsDepth];
  if constexpr (!kDive) base = vals;
  Cell* sp = base;  // one past the last value pushed
  GlobalSlots globals;
  FieldObject object;
  Cell* locals = nullptr;  // kStepLocals: the context's values, their count, and whether plain stores do
  uint32_t local_count = 0;
  bool local_stores = false;
  const Flat* first = steps.data();
  const Flat* end = first + steps.size();
  const Flat* p = first;
  // A loop's condition run between two rounds (LoopRounds::cond): the steps
  // running while it runs, and the block's own.
  const std::vector<Flat>* running = &steps;
  bool in_cond = false;
  const Flat* round_start = nullptr;  // where a loop's next round starts
  const Cell* v;                      // a value a step reads
  Cell* slot;                         // a slot a step stores into
  uint32_t values;                    // kStepLocals: the context's values reference
  FlatReturn* ret = nullptr;          // a dive: the innermost call in flight in it, or null
#define KIV_NEXT_STEP()        \
  do {                         \
    if (++p == end) goto done; \
    goto* kCode[p->step];      \
  } while (0)
  if (p == end) goto done;
  goto* kCode[p->step];
step_const:
  *sp++ = p->op->code;
  KIV_NEXT_STEP();
step_word:
  v = globals.value(p->word);
  if (!v || !((kPlainValueTypes >> v->type()) & 1)) goto fail;
  *sp++ = *v;
  KIV_NEXT_STEP();
step_field:
  v = flat_field(*p, globals, &object);
  if (!v || !((p->accept >> v->type()) & 1)) goto fail;
  *sp++ = *v;
  KIV_NEXT_STEP();
step_field_const:
  v = flat_field(*p, globals, &object);
  if (!v) goto fail;
  *sp = *v;
  if (!flat_apply(*p, globals, sp, p->imm) && !flat_numbers_int(*p, globals, sp, p->imm)) goto fail;
  sp++;
  KIV_NEXT_STEP();
step_apply_field:
  v = flat_field(*p, globals, &object);
  if (!v) goto fail;
  if ((!v->is(kTypeInteger) || !flat_apply(*p, globals, sp - 1, integer_get(v))) &&
      !flat_numbers(*p, globals, sp - 1, v))
    goto fail;
  KIV_NEXT_STEP();
step_apply_two:
  if ((!sp[-1].is(kTypeInteger) || !flat_apply(*p, globals, sp - 2, integer_get(sp - 1))) &&
      !flat_numbers(*p, globals, sp - 2, sp - 1))
    goto fail;
  sp--;
  KIV_NEXT_STEP();
step_apply_imm:
  if (!flat_apply(*p, globals, sp - 1, p->imm) && !flat_numbers_int(*p, globals, sp - 1, p->imm)) goto fail;
  KIV_NEXT_STEP();
step_apply_word:
  v = globals.value(p->word);
  if (!v) goto fail;
  if ((!v->is(kTypeInteger) || !flat_apply(*p, globals, sp - 1, integer_get(v))) &&
      !flat_numbers(*p, globals, sp - 1, v))
    goto fail;
  KIV_NEXT_STEP();
step_follow:
  if (op_word_at(series_buffer(p->node), uint32_t(p->op->next))) goto fail;
  KIV_NEXT_STEP();
step_set_word:
  slot = globals.store_slot(p->word);
  if (!slot) goto fail;
  *slot = sp[-1];
  if (same_word(p->word, object.word)) object.word = FlatWord{0, -1};
  KIV_NEXT_STEP();
step_set_field:
  slot = flat_field(*p, globals, &object);
  if (!slot || !object.quiet || (p->checked && globals.holds(slot))) goto fail;
  context_field_mark(object.layout, ContextField{object.layout.words + (slot - object.layout.values), slot});
  *slot = sp[-1];
  KIV_NEXT_STEP();
step_locals:
  // As context_peek_slot and context_plain_store_slot find them.
  v = context_cell(p->word.ctx);
  values = context_values(p->word.ctx);
  if (!values) {
    local_count = 0;
  } else if (v->header & kFlagStackValues) {
    locals = stack_at(values - 1);
    local_count = UINT32_MAX;
    local_stores = true;
  } else {
    local_stores = ((v->header & kContextKindMask) >> kContextKindShift) != kContextObject;
    SeriesBuffer* b = series_buffer(values);
    locals = b->head_cell();
    local_count = b->cell_count();
  }
  KIV_NEXT_STEP();
step_local:
  if (uint32_t(p->word.index) >= local_count) goto fail;
  v = locals + p->word.index;
  if (!((kPlainValueTypes >> v->type()) & 1)) goto fail;
  *sp++ = *v;
  KIV_NEXT_STEP();
step_apply_local:
  if (uint32_t(p->word.index) >= local_count) goto fail;
  v = locals + p->word.index;
  if ((!v->is(kTypeInteger) || !flat_apply(*p, globals, sp - 1, integer_get(v))) &&
      !flat_numbers(*p, globals, sp - 1, v))
    goto fail;
  KIV_NEXT_STEP();
step_set_local:
  if (!local_stores || uint32_t(p->word.index) >= local_count) goto fail;
  locals[p->word.index] = sp[-1];
  if (same_word(p->word, object.word)) object.word = FlatWord{0, -1};
  KIV_NEXT_STEP();
step_begin:
  sp = base;
  KIV_NEXT_STEP();
step_callee:
  v = globals.value(p->fn);
  if (!v || !same_cell(*v, p->callee)) goto fail;
  KIV_NEXT_STEP();
step_callees:
  for (const Flat *c = p + 1, *e = p + 1 + p->imm; c < e; c++) {
    v = globals.value(c->fn);
    if (!v || !same_cell(*v, c->callee)) goto fail;
  }
  p += p->imm;
  KIV_NEXT_STEP();
step_branch:
  sp--;
  if (!((p->accept >> sp->type()) & 1)) goto fail;
  if (stop) stop->cond = *sp;
  if (truthy(sp) == p->when) p = first + p->imm - 1;
  KIV_NEXT_STEP();
step_jump:
  p = first + p->imm - 1;
  KIV_NEXT_STEP();
step_none:
  *sp++ = kNoneCell;
  KIV_NEXT_STEP();
step_take:
  if (stop) stop->choice = p->op;
  goto fail;
step_drop:
  sp--;
  KIV_NEXT_STEP();
step_any:
  if (truthy(sp - 1))
    p = first + p->imm - 1;
  else
    sp--;
  KIV_NEXT_STEP();
step_all:
  if (!truthy(sp - 1)) {
    sp[-1] = kNoneCell;
    p = first + p->imm - 1;
  }
  KIV_NEXT_STEP();
step_paren:
  if (!paren_holds(p->op)) goto fail;
  KIV_NEXT_STEP();
step_path_call:
  if (!call_path_holds(p->op)) goto fail;
  KIV_NEXT_STEP();
step_call:
  if (!p->checked) {
    v = globals.value(p->fn);
    if (!v || !same_cell(*v, p->callee)) goto fail;
  }
  sp -= p->imm;
  if constexpr (!kDive) {
    if (!call_flat<false>(*p, sp, *running)) goto fail;
    sp++;
    KIV_NEXT_STEP();
  } else {
    // The callee's values where exec_call lays a frame's out: its
    // arguments where they are, then its locals (the /local refinement
    // false, its words none); its value stack above them.
    Program* program;
    const std::vector<Flat>* callee = call_steps(*p, sp, *running, &program);
    if (!callee) goto fail;
    FlatReturn* r = ret ? ret + 1 : g_returns;
    if (r == g_returns + kMaxFlatCalls) goto fail;
    const int32_t params = p->op->params;
    const int32_t count = p->op->count;
    Cell* own = sp + params + count;
    if (g_stack.end - own <= kStepsDepth) goto fail;
    if (count > 0) {
      sp[params] = kFalseCell;
      for (int32_t k = params + 1; k < params + count; k++) sp[k] = kNoneCell;
    }
    const Node ctx = function_context(&p->op->callee);
    *r = FlatReturn{running, p, base, sp, locals, local_count, ctx, context_values(ctx), local_stores};
    context_set_values(ctx, stack_index(sp) + 1);
    g_stack.top = own;
    ret = r;
    ++*calls;
    running = callee;
    first = callee->data();
    end = first + callee->size();
    base = sp = own;
    object.word = FlatWord{0, -1};
    p = first;
    goto* kCode[p->step];
  }
step_call_refined:
  // A leaf program calls no function with refinements: a dive never comes here.
  if constexpr (kDive) {
    goto fail;
  } else {
    if (!p->checked) {
      v = globals.value(p->fn);
      if (!v || !same_cell(*v, p->callee)) goto fail;
    }
    sp -= p->imm;
    if (!call_flat<true>(*p, sp, *running)) goto fail;
    sp++;
    KIV_NEXT_STEP();
  }
step_direct:
  if (!p->checked) {
    v = globals.value(p->fn);
    if (!v || !same_cell(*v, p->callee)) goto fail;
  }
  if ((!action_pick_block(sp - 2, sp - 1) && !flat_direct(DirectKind(p->imm), sp - 2, sp - 1)) ||
      !((kPlainValueTypes >> sp[-2].type()) & 1))
    goto fail;
  sp--;
  KIV_NEXT_STEP();
step_append:
  if (!p->checked) {
    v = globals.value(p->fn);
    if (!v || !same_cell(*v, p->callee)) goto fail;
  }
  if (!flat_append(sp - 2, sp - 1)) goto fail;
  sp--;
  KIV_NEXT_STEP();
step_modulo:
  if (!flat_modulo(*p, globals, sp - 2)) goto fail;
  sp--;
  KIV_NEXT_STEP();
fail:
  if constexpr (kDive) {
    // Every call in flight in the dive is dropped, innermost first.
    for (FlatReturn* r = ret; r; r = r == g_returns ? nullptr : r - 1) context_set_values(r->ctx, r->saved);
    return false;
  }
  // A condition that does not hold as its steps were made for it is for the
  // loop to run again the ordinary way (it stores nothing): the round before
  // it ran whole.
  if (in_cond) return true;
  if (stop) stop->index = p->start;
  return false;
done:
  if constexpr (kDive) {
    if (!ret) {
      *out = sp[-1];
      return true;
    }
    // A call made in the dive returns: its value in place of its
    // arguments, its caller's steps go on after the call.
    const Cell result = sp[-1];
    FlatReturn* r = ret;
    context_set_values(r->ctx, r->saved);
    running = r->steps;
    first = running->data();
    end = first + running->size();
    p = r->call;
    base = r->vals;
    locals = r->locals;
    local_count = r->local_count;
    local_stores = r->local_stores;
    sp = r->args;
    *sp++ = result;
    object.word = FlatWord{0, -1};
    g_stack.top = base;
    ret = r == g_returns ? nullptr : r - 1;
    KIV_NEXT_STEP();
  }
  if (in_cond) [[unlikely]] {
    in_cond = false;
    running = &steps;
    first = steps.data();
    end = first + steps.size();
    if (sp[-1].is(kTypeUnset) || !truthy(sp - 1)) return true;
    goto next_round;
  }
  *out = sp[-1];
  // An interrupt leaves the next round to the loop native, which takes it.
  if (stop && stop->rounds && !interrupt_pending_q()) {
    if (stop->rounds->cond) {
      if (const std::vector<Flat>* cond = cond_steps(stop->rounds->cond, stop->rounds->cond_head)) {
        in_cond = true;
        running = cond;
        first = cond->data();
        end = first + cond->size();
        sp = base;
        p = first;
        goto* kCode[p->step];
      }
    }
    if (stop->rounds->next()) [[likely]] {
    next_round:
      // The next round of a loop: nothing ran in between but the loop's own
      // plain stores, which may name another object by a path's word, and a
      // condition that stores nothing. Its callees checked at the start
      // hold unless the loop's word is one of them.
      sp = base;
      object.word = FlatWord{0, -1};
      stop->round_whole = true;
      if (!round_start) round_start = rounds_start(first, end, stop->rounds->word);
      p = round_start;
      goto* kCode[p->step];
    }
  }
  return true;
#undef KIV_NEXT_STEP
}

template bool run_steps<false>(const std::vector<Flat>&, Cell*, ProgramStop*, Cell*, size_t*);

template <bool kRefined>
bool call_flat(const Flat& f, Cell* args, const std::vector<Flat>& caller) {
  Program* program;
  const std::vector<Flat>* steps = call_steps(f, args, caller, &program);
  if (!steps || (!g_returns && !returns_region())) return false;
  const Op* op = f.op;
  const int32_t params = op->params;
  const int32_t items = op->items;
  const int32_t count = op->count;
  // The frame's values, as exec_call lays them out: the arguments, the
  // other parameters (flat_call_refinements), then the locals (the /local
  // refinement false, its words none).
  Cell* values = g_stack.top;
  Cell* own = values + items + count;
  if (g_stack.end - own <= kStepsDepth) return false;
  // Cell by cell: a call takes a few (a library call for each would cost more).
  for (int32_t k = 0; k < params; k++) values[k] = args[k];
  if constexpr (kRefined) flat_call_refinements(op, values, args + params);
  if (count > 0) {
    values[items] = kFalseCell;
    for (int32_t k = items + 1; k < items + count; k++) values[k] = kNoneCell;
  }
  g_stack.top = own;
  const Node ctx = function_context(&op->callee);
  const uint32_t saved = context_values(ctx);
  context_set_values(ctx, stack_index(values) + 1);
  size_t calls = 1;
  const bool whole = run_steps<true>(*steps, args, nullptr, own, &calls);
  context_set_values(ctx, saved);
  g_stack.top = values;
  // A dive that stops after calls of its own is not tried again for as many
  // calls as it made: a recursion that stops deep down is then taken the
  // ordinary way all the way down, not dived into again from every level.
  // One that stopped in the call's own body wasted no more than a call.
  if (!whole && calls > 1) program->refusals = uint32_t(std::min<size_t>(calls, UINT32_MAX));
  return whole;
}

}  // namespace kiv::fast
