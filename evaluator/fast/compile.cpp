// Expressions compiled into ops, and ops into flat steps (see compile.h and
// code_internal.h).
// Design: docs/evaluator.md.
#include "evaluator/fast/compile.h"

#include "datatypes/actions.h"
#include "datatypes/object.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "evaluator/fast/modulo.h"

namespace kiv::fast {

// The types a parameter (list item [item]) accepts, as a mask.
uint64_t accept_mask(const Cell* param) {
  uint64_t m = 0;
  for (int t = 0; t <= kMaxTypeId; t++)
    if (typeset_has_q(param, TypeId(t))) m |= uint64_t(1) << t;
  return m;
}

// The argument list of the function-like [fn] when it is built already and
// its call is plain, into [*shape]; else 0 ([*unbuilt] set when it is not
// built yet). Reads only.
Node plain_list(const Cell* fn, CallShape* shape, bool* unbuilt) {
  const Cell& kept = series_cells(function_like_more(fn))[kArglistCell];
  if (!kept.is(kTypeBlock)) {
    *unbuilt = true;
    return 0;
  }
  *shape = call_shape(kept.node());
  if (!shape->plain || shape->params > 0x7FFF || shape->items > 0x7FFF) return 0;
  return kept.node();
}

// Parens compiled inside one another while compiling, and how deep they may go.
int g_sub_depth = 0;
constexpr int kMaxSubDepth = 4;

// Compiles the code of one block from live cells and values. Nothing here
// allocates series or runs Kiv code.
class Compiler {
 public:
  Compiler(Node node, Expr& owner) : node_(node), ops_(owner.ops), owner_(owner) {}

  // Set by plain_list when a callee has no argument list yet: the op made
  // general for it marks the expression stale once it ran (the general
  // call built the list), so that it is compiled again.
  bool unbuilt = false;
  // The position of the first general op, or -1: the ops read the code
  // from the start up to there as compiled.
  int32_t first_general = -1;

  // The expression at [at] (with its operators when [lookahead]); returns
  // the position after it, or -1 when that is unknown (a general op: what
  // follows is general too).
  int32_t expression(int32_t at, bool lookahead) {
    const size_t start = ops_.size();
    int32_t next = operand(at);
    if (!lookahead) return next;
    // The operators that follow now, compiled after an infix op that holds them.
    bool chain = false;
    while (next >= 0) {
      Cell word;
      if (!code_at(node_, next, &word) || !word.is(kTypeWord) || code_end_q(node_, next + 1)) break;
      const Cell* v = peek_word_value(&word);
      if (!v || !v->is(kTypeOp)) break;
      if (!chain) {
        ops_.insert(ops_.begin() + ptrdiff_t(start), Op{});
        ops_[start].kind = kOpInfix;
        ops_[start].at = ops_[start + 1].at;
        chain = true;
      }
      const size_t me = ops_.size();
      Op op;
      op.kind = kOpOperator;
      op.at = next;
      op.code = word;
      op.callee = *v;
      op.name = frame_name_of(&word);
      op.arith = int_arith_of(op_underlying_type(v), native_id(v));
      if (op.arith == kArithNone) op.arith = library_arith_of(v);
      Cell fn = *v;
      fn.set_header(op_underlying_type(v));
      const TypeId type = fn.type();
      CallShape shape{};
      const Node list = plain_list(&fn, &shape, &unbuilt);
      if ((type == kTypeNative || type == kTypeAction) && list && shape.params == 2 &&
          shape.count <= kMaxRefinementSlots) {
        op.call = kCallBuiltin;
        op.list = list;
        op.items = int16_t(shape.items);
        op.count = int16_t(shape.count);
        op.accept_left = accept_mask(&series_cells(list)[0]);
      } else {
        op.call = kCallGeneral;
        op.unbuilt = unbuilt;
      }
      unbuilt = false;
      ops_.push_back(op);
      const size_t right = ops_.size();
      next = operand(next + 1);
      if (op.call == kCallBuiltin) ops_[right].accept = accept_mask(&series_cells(list)[1]);
      ops_[me].size = uint16_t(ops_.size() - me);
    }
    if (chain) {
      Op& infix = ops_[start];
      infix.size = uint16_t(ops_.size() - start);
      // Pure when its operand and every right operand is.
      bool pure = true;
      const Op* end = &infix + infix.size;
      for (const Op* o = &infix + 1; o < end && pure; o += o->size) {
        const Op* operand = o->kind == kOpOperator ? o + 1 : o;
        pure = pure_q(*operand);
        if (o->kind == kOpOperator) o = operand;
      }
      infix.pure = pure;
    }
    ops_[start].lookahead = true;
    ops_[start].next = next;
    return next;
  }

 private:
  static bool pure_q(const Op& a) { return a.kind == kOpConst || a.kind == kOpWord || a.pure; }

  // One op for the operand at [at] (no operators); returns the position after it or -1.
  int32_t operand(int32_t at) {
    const size_t me = ops_.size();
    ops_.push_back(Op{});
    Cell code;
    if (at < 0) return -1;
    if (!code_at(node_, at, &code)) return general(at);
    Op op;
    op.at = at;
    op.code = code;
    op.next = at + 1;
    const TypeId t = code.type();
    if ((kSelfEvaluatingTypes >> t) & 1) {
      op.kind = kOpConst;
    } else if (t == kTypeWord) {
      const Cell* v = peek_word_value(&code);
      if (!v) return general(at);
      if ((kPlainValueTypes >> v->type()) & 1) {
        op.kind = kOpWord;
      } else if (v->is(kTypeNative) || v->is(kTypeAction) || v->is(kTypeFunction) || v->is(kTypeRoutine)) {
        return call(me, op, *v);
      } else {
        return general(at);
      }
    } else if (t == kTypeGetWord) {
      op.kind = kOpGetWord;
    } else if (t == kTypeSetWord || t == kTypeSetPath) {
      if (code_end_q(node_, at + 1)) return general(at);
      op.kind = t == kTypeSetWord ? kOpSetWord : kOpSetPath;
      if (t == kTypeSetPath) field_path(op);
      ops_[me] = op;
      const int32_t next = expression(at + 1, true);
      ops_[me].size = uint16_t(ops_.size() - me);
      ops_[me].next = next;
      return next;
    } else if (t == kTypeParen) {
      op.kind = kOpParen;
      op.sub = paren_sub(code);
    } else if (t == kTypePath || t == kTypeGetPath) {
      if (const Cell* fn = t == kTypePath ? path_callee(code) : nullptr) return call(me, op, *fn);
      op.kind = kOpPath;
      field_path(op);
      op.pure = op.field_path;
    } else {
      return general(at);
    }
    ops_[me] = op;
    return op.next;
  }

  // A path of a word and a field word (not `self`, which names the object):
  // its two cells kept for the op to read the field directly.
  static void field_path(Op& op) {
    SeriesBuffer* b = series_buffer(op.code.node());
    const uint32_t head = uint32_t(std::max(op.code.head(), 0));
    if (b->cell_count() != head + 2) return;
    const Cell* cells = b->head_cell() + head;
    if ((!cells[0].is(kTypeWord) && !cells[0].is(kTypeGetWord)) || !cells[1].is(kTypeWord)) return;
    const int32_t symbol = word_symbol(&cells[1]);
    if (g_self_symbol && symbol_resolve(symbol) == symbol_resolve(int32_t(g_self_symbol))) return;
    op.callee = cells[0];
    op.field = cells[1];
    op.field_path = true;
  }

  // The first expression of the paren [code], compiled for the paren op to
  // run without looking its block up (a few levels deep at most: a paren
  // may hold itself).
  Expr* paren_sub(const Cell& code) {
    if (g_sub_depth >= kMaxSubDepth) return nullptr;
    const Node node = code.node();
    const int32_t head = std::max(code.head(), 0);
    if (head >= int32_t(series_cell_count(node))) return nullptr;
    g_sub_depth++;
    std::unique_ptr<Expr> sub = compile(node, head);
    g_sub_depth--;
    owner_.subs.push_back(std::move(sub));
    return owner_.subs.back().get();
  }

  // The value of the first word of the path [code] when it names a
  // native!, action! or function! and words follow it (refinements, if the
  // path is to be a call compiled); else null.
  static const Cell* path_callee(const Cell& code) {
    SeriesBuffer* b = series_buffer(code.node());
    const uint32_t head = uint32_t(std::max(code.head(), 0));
    if (b->cell_count() < head + 2) return nullptr;
    const Cell* first = b->head_cell() + head;
    if (!first->is(kTypeWord)) return nullptr;
    const Cell* v = peek_word_value(first);
    return v && (v->is(kTypeNative) || v->is(kTypeAction) || v->is(kTypeFunction)) ? v : nullptr;
  }

  // The refinements the path [code] names after its first word, for a call
  // of [fn] (its argument list [list] of [shape]): each a word or refinement
  // spelled as one of the list's, named once, whose arguments are all
  // evaluated. Null for any other path: the general way takes it (and
  // raises what it raises).
  PathCall* path_refinements(const Cell& code, const Cell& fn, Node list, const CallShape& shape) {
    auto made = std::make_unique<PathCall>();
    made->path = block_copy(code.node(), std::max(code.head(), 0));
    made->word = made->path.cells[0];
    const bool function = fn.is(kTypeFunction);
    for (size_t e = 1; e < made->path.cells.size(); e++) {
      const Cell& element = made->path.cells[e];
      if (!element.is(kTypeWord) && !element.is(kTypeRefinement)) return nullptr;
      const FoundRefinement found = refinement_of(list, shape.items, word_symbol(&element), function);
      if (found.item < 0) return nullptr;
      for (const PathRefinement& named : made->refinements)
        if (named.item == found.item) return nullptr;
      PathRefinement ref;
      ref.item = int16_t(found.item);
      ref.slot = int16_t(found.slot);
      ref.ordinal = int16_t(word_index(&series_cells(list)[found.item]) - 1);
      for (int32_t j = found.item + 1; j < shape.items && !series_cells(list)[j].is(kTypeRefinement); j++) {
        if (arg_mode(&series_cells(list)[j]) != kArgEvaluated) return nullptr;
        ref.args++;
      }
      made->args = int16_t(made->args + ref.args);
      made->refinements.push_back(ref);
    }
    owner_.path_calls.push_back(std::move(made));
    return owner_.path_calls.back().get();
  }

  // The op just pushed stays general, at [at].
  int32_t general(int32_t at) {
    if (first_general < 0) first_general = at;
    return -1;
  }

  // The call of [fn] named by the word of [op] at ops_[me], or by the first
  // word of its path, whose other words name refinements.
  int32_t call(size_t me, Op op, const Cell& fn) {
    CallShape shape{};
    const Node list = plain_list(&fn, &shape, &unbuilt);
    const bool builtin = !fn.is(kTypeFunction) && !fn.is(kTypeRoutine);
    if (!list || (builtin && shape.count > kMaxRefinementSlots)) {
      ops_[me].unbuilt = unbuilt;
      unbuilt = false;
      return general(op.at);
    }
    if (op.code.is(kTypePath) && !(op.refines = path_refinements(op.code, fn, list, shape)))
      return general(op.at);
    op.kind = kOpCall;
    op.callee = fn;
    op.name = frame_name_of(&callee_word(&op));
    op.list = list;
    op.params = int16_t(shape.params);
    op.items = int16_t(shape.items);
    op.count = int16_t(shape.count);
    op.call = builtin ? kCallBuiltin : kCallFunction;
    // A routine takes no refinements: a path naming one goes the general way.
    if (fn.is(kTypeRoutine)) {
      if (op.refines) return general(op.at);
      op.kind = kOpRoutine;
    }
    // A call through a path runs by its callee's entry or body: none of the
    // shortcuts below knows refinements.
    if (op.refines) return call_arguments(me, op, list, shape);
    op.arith = builtin ? int_arith_of(fn.type(), native_id(&fn)) : library_arith_of(&fn);
    if (fn.is(kTypeAction) && shape.params == 2) {
      if (native_id(&fn) == kActionAppend) op.direct = kDirectAppend;
      if (native_id(&fn) == kActionPick) op.direct = kDirectPick;
      if (native_id(&fn) == kActionSelect) op.direct = kDirectSelect;
      if (native_id(&fn) == kActionTo) op.direct = kDirectTo;
    }
    if (fn.is(kTypeAction) && shape.params == 3 && native_id(&fn) == kActionPut) op.direct = kDirectPut;
    if (!builtin && op.arith != kArithNone && shape.params == 2) op.direct = kDirectArith;
    if (fn.is(kTypeNative)) {
      switch (native_id(&fn)) {
        case kNativeIf: op.call = kCallIf; break;
        case kNativeUnless: op.call = kCallUnless; break;
        case kNativeEither: op.call = kCallEither; break;
        case kNativeAny: op.call = kCallAny; break;
        case kNativeAll: op.call = kCallAll; break;
        default: break;
      }
    }
    const int32_t next = call_arguments(me, op, list, shape);
    Op& self = ops_[me];
    if (builtin && shape.params == 2) {
      const Op& x = ops_[me + 1];
      const Op& y = ops_[me + 1 + x.size];
      // With nothing computed on two integers (no arith), pure_value would refuse it at each run.
      self.pure =
          self.arith != kArithNone && pure_q(x) && pure_q(y) && ((x.accept & y.accept) >> kTypeInteger & 1);
    }
    return next;
  }

  // The call op [op] at ops_[me], its arguments' subtrees after it: its
  // leading parameters, then the arguments of the refinements its path
  // names, in the path's order. Returns the position after the call.
  int32_t call_arguments(size_t me, const Op& op, Node list, const CallShape& shape) {
    ops_[me] = op;
    int32_t next = op.at + 1;
    auto argument = [&](int32_t item) {
      const size_t arg = ops_.size();
      next = expression(next, true);
      ops_[arg].accept = accept_mask(&series_cells(list)[item]);
    };
    for (int32_t p = 0; p < shape.params; p++) argument(p);
    if (op.refines)
      for (const PathRefinement& ref : op.refines->refinements)
        for (int32_t k = 1; k <= ref.args; k++) argument(ref.item + k);
    ops_[me].size = uint16_t(ops_.size() - me);
    ops_[me].next = next;
    return next;
  }

  Node node_;
  std::vector<Op>& ops_;
  Expr& owner_;
};

// The right operand op of the operator or call [o].
[[gnu::always_inline]] inline const Op* right_operand(const Op* o) {
  return o->kind == kOpOperator ? o + 1 : o + 1 + o[1].size;
}

FlatWord flat_word(const Cell& word) { return FlatWord{word_context(&word), word_index(&word)}; }

// The step [step] for the op [op], with what it reads decoded.
Flat flat_step(FlatStep step, const Op* op) {
  Flat f;
  f.step = step;
  f.op = op;
  switch (step) {
    case kStepWord:
    case kStepSetWord: f.word = flat_word(op->code); break;
    case kStepOperator:
    case kStepBuiltin:
    case kStepOperatorConst:
    case kStepBuiltinConst:
    case kStepOperatorWord:
    case kStepBuiltinWord:
      f.fn = flat_word(op->code);
      f.callee = op->callee;
      f.arith = op->arith;
      if (step == kStepOperatorConst || step == kStepBuiltinConst)
        f.imm = integer_get(&right_operand(op)->code);
      if (step == kStepOperatorWord || step == kStepBuiltinWord) f.word = flat_word(right_operand(op)->code);
      break;
    case kStepCallee:
    case kStepCall:
    case kStepCallRefined:
    case kStepDirect:
      f.imm = step == kStepCall || step == kStepCallRefined ? call_args(op) : op->direct;
      f.fn = flat_word(callee_word(op));
      f.callee = op->callee;
      break;
    case kStepAppend:
    case kStepUnary:
      f.fn = flat_word(op->code);
      f.callee = op->callee;
      if (step == kStepUnary) f.imm = int_unary_of(op->callee.type(), native_id(&op->callee));
      break;
    case kStepModulo:
      f.fn = flat_word(op->code);
      f.callee = op->callee;
      f.arith = op->arith;
      break;
    case kStepField:
    case kStepSetField:
      f.path = op;
      f.word = flat_word(op->callee);
      f.symbol = word_symbol(&op->field);
      // Not a field that is unset or would be called.
      f.accept = ~(uint64_t(1) << kTypeNil | uint64_t(1) << kTypeUnset);
      if (op->code.is(kTypePath)) f.accept &= ~kFieldCalledTypes;
      break;
    default: break;
  }
  return f;
}

// The step that finds no operator word after the operand [op] of the block [node].
Flat follow_step(const Op* op, Node node) {
  Flat f = flat_step(kStepFollow, op);
  f.node = node;
  return f;
}

// The step that takes the right operand [y] of an operator or call in with
// it: [literal] for an integer literal, [word] for a word, each with no
// operator to look for after it; kStepOperator when [y] needs steps of its own.
FlatStep leaf_step(const Op* y, FlatStep literal, FlatStep word) {
  if (y->lookahead && y->follow_check) return kStepOperator;
  if (y->kind == kOpConst && y->code.is(kTypeInteger)) return literal;
  if (y->kind == kOpWord) return word;
  return kStepOperator;
}

// True for a call or operator of the library's mod or modulo (a function!
// or an op! made from one): its own step computes it.
bool modulo_q(const Op* a) {
  return (a->arith == kArithMod || a->arith == kArithModulo) &&
         (a->kind == kOpOperator || (a->call == kCallFunction && a->params == 2));
}

// True for a call of a one-argument built-in that computes on an integer
// (int_unary_of).
bool unary_call_q(const Op* a) {
  return a->kind == kOpCall && a->call == kCallBuiltin && a->params == 1 && !a->refines &&
         int_unary_of(a->callee.type(), native_id(&a->callee)) != kUnaryNone;
}

// The flat form of the subtree [a] appended to [*out], with [*depth] the
// values it leaves above [base] at most: false when some part is not a
// plain value, a field path, or an operator or one- or two-argument
// built-in call over such (pure).
bool flatten_value(Node node, const Op* a, std::vector<Flat>* out, int32_t base, int32_t* depth) {
  *depth = std::max(*depth, base + 1);
  switch (a->kind) {
    case kOpConst: out->push_back(flat_step(kStepConst, a)); break;
    case kOpWord: out->push_back(flat_step(kStepWord, a)); break;
    case kOpPath:
      if (!a->field_path) return false;
      out->push_back(flat_step(kStepField, a));
      break;
    case kOpInfix: {
      if (!flatten_value(node, a + 1, out, base, depth)) return false;
      const Op* end = a + a->size;
      for (const Op* o = a + 1 + a[1].size; o < end; o += o->size) {
        if (o->kind != kOpOperator) return false;
        if (modulo_q(o)) {
          if (!flatten_value(node, o + 1, out, base + 1, depth)) return false;
          out->push_back(flat_step(kStepModulo, o));
          continue;
        }
        const FlatStep leaf = leaf_step(o + 1, kStepOperatorConst, kStepOperatorWord);
        if (leaf != kStepOperator) {
          out->push_back(flat_step(leaf, o));
          continue;
        }
        if (!flatten_value(node, o + 1, out, base + 1, depth)) return false;
        out->push_back(flat_step(kStepOperator, o));
      }
      break;
    }
    case kOpParen: {
      // A paren of one expression that stores nothing, compiled with the op.
      const Expr* sub = a->sub;
      if (!sub || !sub->tail_end || sub->stale || sub->ops.empty()) return false;
      const OpKind root = sub->ops[0].kind;
      if (root == kOpSetWord || root == kOpSetPath) return false;
      out->push_back(flat_step(kStepParen, a));
      if (!flatten_value(a->code.node(), sub->ops.data(), out, base, depth)) return false;
      break;
    }
    case kOpCall: {
      if (modulo_q(a)) {
        const Op* x = a + 1;
        if (!flatten_value(node, x, out, base, depth) ||
            !flatten_value(node, x + x->size, out, base + 1, depth))
          return false;
        out->push_back(flat_step(kStepModulo, a));
        break;
      }
      if (a->call == kCallFunction) {
        // Its arguments (the leading ones, then its path's refinements'),
        // then the call (see call_flat).
        const Op* arg = a + 1;
        for (int32_t k = 0; k < call_args(a); k++, arg += arg->size)
          if (!flatten_value(node, arg, out, base + k, depth)) return false;
        *depth = std::max(*depth, base + 1);
        if (a->refines) out->push_back(flat_step(kStepPathCall, a));
        out->push_back(flat_step(a->items != a->params ? kStepCallRefined : kStepCall, a));
        break;
      }
      if (a->call == kCallBuiltin && (a->direct == kDirectPick || a->direct == kDirectTo)) {
        const Op* x = a + 1;
        if (!flatten_value(node, x, out, base, depth) ||
            !flatten_value(node, x + x->size, out, base + 1, depth))
          return false;
        out->push_back(flat_step(kStepDirect, a));
        break;
      }
      if (unary_call_q(a)) {
        if (!flatten_value(node, a + 1, out, base, depth)) return false;
        out->push_back(flat_step(kStepUnary, a));
        break;
      }
      // A two-argument built-in that computes on two integers.
      if (a->call != kCallBuiltin || a->arith == kArithNone || a->params != 2) return false;
      const Op* x = a + 1;
      const Op* y = x + x->size;
      if (!flatten_value(node, x, out, base, depth)) return false;
      const FlatStep leaf = leaf_step(y, kStepBuiltinConst, kStepBuiltinWord);
      if (leaf != kStepOperator) {
        out->push_back(flat_step(leaf, a));
        break;
      }
      if (!flatten_value(node, y, out, base + 1, depth)) return false;
      out->push_back(flat_step(kStepBuiltin, a));
      break;
    }
    default: return false;
  }
  if (a->lookahead && a->follow_check) {
    out->push_back(follow_step(a, node));
  }
  return true;
}

// True for the steps that apply a callee a word names ([fn]).
bool callee_step_q(FlatStep step) {
  switch (step) {
    case kStepOperator:
    case kStepBuiltin:
    case kStepOperatorConst:
    case kStepBuiltinConst:
    case kStepOperatorWord:
    case kStepBuiltinWord:
    case kStepApplyLocal:
    case kStepFieldConst:
    case kStepApplyField:
    case kStepCall:
    case kStepCallRefined:
    case kStepDirect:
    case kStepAppend:
    case kStepModulo:
    case kStepUnary:
    case kStepCallee: return true;
    default: return false;
  }
}

// True for the steps whose [imm] is a step index.
bool jump_step_q(FlatStep step) {
  return step == kStepBranch || step == kStepJump || step == kStepAny || step == kStepAll;
}

// For each step of [steps] (and its end), whether a jump lands on it.
std::vector<bool> jump_landings(const std::vector<Flat>& steps) {
  std::vector<bool> landing(steps.size() + 1);
  for (const Flat& f : steps)
    if (jump_step_q(f.step)) landing[size_t(f.imm)] = true;
  return landing;
}

// [out] in place of [steps], step i of which went to step [moved[i]] of
// [out] (its last entry, the end, is set here): the jumps follow.
void take_moved_steps(std::vector<Flat>& steps, std::vector<Flat>& out, std::vector<int32_t>& moved) {
  moved[steps.size()] = int32_t(out.size());
  for (Flat& f : out)
    if (jump_step_q(f.step)) f.imm = moved[size_t(f.imm)];
  steps = std::move(out);
}

// Each field read of [steps] whose value an operator or call step takes
// at once joined with that step: as its left operand with an integer
// literal right one (kStepFieldConst), or as its right operand
// (kStepApplyField). The joined step makes the checks of both, so a run
// that stops at it has stored nothing more. Not where a jump lands on the
// second step.
void join_field_steps(std::vector<Flat>& steps) {
  bool any = false;
  for (const Flat& f : steps) any = any || f.step == kStepField;
  if (!any) return;
  join_step_pairs(steps, [](const Flat& f, Flat* j) {
    if (f.step != kStepField) return false;
    switch (j->step) {
      case kStepOperatorConst:
      case kStepBuiltinConst: j->step = kStepFieldConst; break;
      case kStepOperator:
      case kStepBuiltin: j->step = kStepApplyField; break;
      default: return false;
    }
    j->word = f.word;
    j->path = f.path;
    j->symbol = f.symbol;
    return true;
  });
}

// [steps] (an expression's flat form, or a program) made cheaper to run,
// with the same effects:
// - Field reads joined with the operators that take them (join_field_steps).
// - When the words of every context but the global one belong to one
//   context, that context's values are found once at the start and its
//   words read and stored by slot (kStepLocal and kin): nothing in a run of
//   steps allocates or runs Kiv code, so the values stay where they are.
// - When every callee word is global and no store of the steps can reach
//   one (no set-word of it; a field set-path refuses a global slot), each
//   callee is checked once at the start instead of at each use: a run that
//   finds one changed stops there, before any store, and goes the ordinary
//   way as a failing check inside would have.
// Forms already finished may be part of [steps] (a program holds its
// expressions' forms): their own start steps are dropped or kept as the
// whole allows.
void finish_steps(std::vector<Flat>& steps) {
  join_field_steps(steps);
  Node local = 0;
  bool one_local = true;
  bool hoist = true;
  std::vector<const Flat*> callees;
  size_t local_uses = 0, callee_uses = 0, starts = 0;
  for (const Flat& f : steps) {
    switch (f.step) {
      case kStepWord:
      case kStepOperatorWord:
      case kStepBuiltinWord:
      case kStepSetWord:
      case kStepLocals:
      case kStepLocal:
      case kStepApplyLocal:
      case kStepSetLocal:
        if (f.word.ctx && f.word.ctx != g_global_context && f.word.index >= 0) {
          if (!local) local = f.word.ctx;
          one_local = one_local && f.word.ctx == local;
          local_uses += f.step != kStepLocals;
        }
        break;
      default: break;
    }
    starts += f.step == kStepLocals;
    if (callee_step_q(f.step)) {
      callee_uses++;
      if (f.fn.ctx != g_global_context) hoist = false;
      bool known = false;
      for (const Flat* c : callees)
        known = known || (c->fn.index == f.fn.index && same_cell(c->callee, f.callee));
      if (!known) callees.push_back(&f);
    }
  }
  for (const Flat& f : steps)
    if (f.step == kStepSetWord && f.word.ctx == g_global_context)
      for (const Flat* c : callees) hoist = hoist && c->fn.index != f.word.index;
  // Each is worth a step of its own only when it saves more lookups than
  // it makes: a context found once for a few reads, a callee checked once
  // for two uses at least.
  const bool locals = local && one_local && local_uses > 4 + starts;
  hoist = hoist && callee_uses > callees.size();
  if (!locals && !hoist) return;
  // The callee checks first: a loop's next round in the same run starts
  // after them (see flat_run).
  std::vector<Flat> out;
  if (hoist) {
    Flat all;
    all.step = kStepCallees;
    all.imm = int32_t(callees.size());
    out.push_back(all);
    for (const Flat* c : callees) {
      Flat f;
      f.step = kStepCallee;
      f.op = c->op;
      f.fn = c->fn;
      f.callee = c->callee;
      out.push_back(f);
    }
  }
  if (locals) {
    Flat f;
    f.step = kStepLocals;
    f.word = FlatWord{local, 0};
    out.push_back(f);
  }
  std::vector<int32_t> moved(steps.size() + 1);
  for (size_t i = 0; i < steps.size(); i++) {
    moved[i] = int32_t(out.size());
    Flat f = steps[i];
    if ((f.step == kStepLocals && locals) || ((f.step == kStepCallee || f.step == kStepCallees) && hoist))
      continue;
    const bool mine = locals && f.word.ctx == local;
    if (mine && f.step == kStepWord) f.step = kStepLocal;
    if (mine && f.step == kStepSetWord) f.step = kStepSetLocal;
    if (mine && (f.step == kStepOperatorWord || f.step == kStepBuiltinWord)) f.step = kStepApplyLocal;
    if (hoist && (callee_step_q(f.step) || f.step == kStepSetField)) f.checked = true;
    out.push_back(f);
  }
  take_moved_steps(steps, out, moved);
}

// The flat form of a whole expression [e] (a value, or a set-word or field
// set-path of one), or nothing; for a choice, the flat form of its condition
// when that is a plain value (a function's refinement, say), pure, or a
// one-argument built-in's call (unary_call_q).
void flatten(Node node, Expr& e) {
  const Op* root = e.ops.data();
  if (root->kind == kOpCall &&
      (root->call == kCallIf || root->call == kCallUnless || root->call == kCallEither) && root->size > 1 &&
      (root[1].pure || root[1].kind == kOpWord || root[1].kind == kOpConst || unary_call_q(root + 1))) {
    int32_t depth = 0;
    std::vector<Flat> cond;
    if (flatten_value(node, root + 1, &cond, 0, &depth) && depth <= kFlatDepth) {
      finish_steps(cond);
      e.cond_flat = std::move(cond);
    }
  }
  const Op* value = root;
  if ((root->kind == kOpSetWord || (root->kind == kOpSetPath && root->field_path)) && root->size > 1)
    value = root + 1;
  if (root->next < 0) return;
  int32_t depth = 0;
  std::vector<Flat> flat;
  if (root->kind == kOpCall && root->call == kCallBuiltin && root->direct == kDirectAppend) {
    // Its one change last: the look for an operator after it comes first.
    const Op* x = root + 1;
    if (!flatten_value(node, x, &flat, 0, &depth) || !flatten_value(node, x + x->size, &flat, 1, &depth) ||
        depth > kFlatDepth)
      return;
    if (root->lookahead && root->follow_check) flat.push_back(follow_step(root, node));
    flat.push_back(flat_step(kStepAppend, root));
    finish_steps(flat);
    e.flat = std::move(flat);
    e.flat_stores = true;
    return;
  }
  if (!flatten_value(node, value, &flat, 0, &depth) || depth > kFlatDepth) return;
  if (value != root) flat.push_back(flat_step(root->kind == kOpSetWord ? kStepSetWord : kStepSetField, root));
  finish_steps(flat);
  e.flat = std::move(flat);
  e.flat_stores = value != root;
}

// The flat forms of the outermost pure operands of [e] that pure_value
// would compute through pure_tree: run by exec_pure instead (the same
// values, and the same refusals, in fewer steps).
void flatten_pure(Node node, Expr& e) {
  for (size_t i = 0; i < e.ops.size();) {
    Op& op = e.ops[i];
    if (op.pure && (op.kind == kOpInfix || op.kind == kOpCall) && !pure_inline_q(&op) &&
        e.pure_flats.size() < size_t(INT16_MAX)) {
      int32_t depth = 0;
      std::vector<Flat> steps;
      if (flatten_value(node, &op, &steps, 0, &depth) && depth <= kFlatDepth) {
        finish_steps(steps);
        op.flat = int16_t(e.pure_flats.size());
        e.pure_flats.push_back(std::move(steps));
        i += op.size;
        continue;
      }
    }
    i++;
  }
}

std::unique_ptr<Expr> compile(Node node, int32_t at) {
  auto e = std::make_unique<Expr>();
  Compiler c(node, *e);
  const int32_t end = c.expression(at, true);
  e->at = at;
  if (e->ops.size() > 0xFFFF) {
    e->ops.assign(1, Op{});
    e->ops[0].lookahead = true;
    return e;
  }
  // The span: the cells up to the first general op, or up to the end and
  // the cell after it when that is no word (which no operator can be).
  SeriesBuffer* b = series_buffer(node);
  const int32_t count = int32_t(b->cell_count());
  int32_t span_end = c.first_general >= 0 ? c.first_general : end;
  if (c.first_general < 0 && end < count && !b->head_cell()[end].is(kTypeWord)) span_end = end + 1;
  e->tail_end = c.first_general < 0 && end == count;
  const Cell* cells = b->head_cell();
  e->span.assign(cells + at, cells + std::max(span_end, at));
  if (e->span.empty()) {
    // No cell is trusted: a cell no block holds makes the check fail.
    Cell never{};
    never.header = 0xFFFFFFFFu;
    e->span.push_back(never);
    e->tail_end = false;
  }
  e->span_cells = uint32_t(e->span.size());
  // Whether each operand that takes operators must look for one live even
  // while the span holds: the cell after it is in the span and no word, or
  // is the tail the span ends at, else it must.
  for (Op& op : e->ops) {
    if (!op.lookahead) continue;
    const int32_t n = op.next;
    op.follow_check =
        !(n >= 0 && ((e->tail_end && n == span_end) || (n < span_end && !cells[n].is(kTypeWord))));
  }
  flatten(node, *e);
  flatten_pure(node, *e);
  return e;
}

// The expression starting at [index] of the cache's block, compiled now
// when it is not yet or went stale.
[[gnu::noinline]] Expr* expr_compile_at(CodeCache* c, Node node, int32_t index) {
  if (size_t(index) >= c->entries.size()) c->entries.resize(size_t(index) + 1);
  std::unique_ptr<Expr>& slot = c->entries[size_t(index)];
  if (slot && (!slot->stale || slot->recompiles >= kMaxRecompiles)) return slot.get();
  uint8_t recompiles = 0;
  if (slot) {
    recompiles = uint8_t(slot->recompiles + 1);
    // This frame runs no op of the cache now; others may.
    if (c->running > 1) c->retired.push_back(std::move(slot));
  }
  slot = compile(node, index);
  slot->recompiles = recompiles;
  return slot.get();
}

}  // namespace kiv::fast
