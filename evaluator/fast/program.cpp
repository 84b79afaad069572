// Whole blocks made one program of flat steps (see Program in
// code_internal.h).
// Design: docs/evaluator.md.
#include "datatypes/object.h"
#include "evaluator/fast/compile.h"

namespace kiv::fast {

// ---------------------------------------------------------------- programs

// True when the function [fn]'s body is the block [node].
bool body_node_q(const Cell& fn, Node node) {
  const Cell body = function_body_if_ready(&fn, FunctionBody::kRun);
  return body.is(kTypeBlock) && body.node() == node;
}

// True when each function [steps] call has a body that may be run for the
// call without a frame now, or has the block [self] for its body (a call of
// the function whose program is being built: its program is the one that
// will run it): a branch calling one that has none is taken the ordinary
// way, not run as steps that would stop.
bool calls_leaf_q(const std::vector<Flat>& steps, Node self) {
  for (const Flat& f : steps)
    if ((f.step == kStepCall || f.step == kStepCallRefined) && !leaf_program(f.callee) &&
        !body_node_q(f.callee, self))
      return false;
  return true;
}

// The block literal that [branch] (a kOpConst) of the choice [root] holds,
// compiled into [p]: its steps appended when it is one flat expression
// (whose function calls may run without a frame now), else a step that
// stops the program to take it the ordinary way (the condition and the
// checks stay done). False when the branch is no block literal.
bool program_branch(Program& p, const Op* root, const Op* branch) {
  if (branch->kind != kOpConst || !branch->code.is(kTypeBlock) || !((branch->accept >> kTypeBlock) & 1))
    return false;
  const Node node = branch->code.node();
  const int32_t head = std::max(branch->code.head(), 0);
  const int32_t count = int32_t(series_cell_count(node));
  std::unique_ptr<Expr> e = head < count ? compile(node, head) : nullptr;
  if (!e || e->flat.empty() || e->ops[0].next != count ||
      !calls_leaf_q(e->flat, p.self_calls ? p.blocks[0].node : 0)) {
    p.steps.push_back(flat_step(kStepTake, root));
    return true;
  }
  p.steps.insert(p.steps.end(), e->flat.begin(), e->flat.end());
  p.blocks.push_back(block_copy(node, head));
  p.exprs.push_back(std::move(e));
  return true;
}

// The `any` or `all` call [cond] of a condition (its argument a block
// literal of flat expressions that store nothing) as steps of [p], its value
// left on top: as the natives give it. False for anything else.
bool program_any_all(Program& p, Node node, const Op* cond) {
  if (cond->kind != kOpCall || (cond->call != kCallAny && cond->call != kCallAll)) return false;
  const Op* arg = cond + 1;
  if (arg->kind != kOpConst || !arg->code.is(kTypeBlock) || (arg->lookahead && arg->follow_check))
    return false;
  const bool all = cond->call == kCallAll;
  p.steps.push_back(flat_step(kStepCallee, cond));
  if (cond->lookahead && cond->follow_check) {
    if (cond->next < 0) return false;
    p.steps.push_back(follow_step(cond, node));
  }
  const Node block = arg->code.node();
  const int32_t head = std::max(arg->code.head(), 0);
  const int32_t count = int32_t(series_cell_count(block));
  std::vector<size_t> tests;
  for (int32_t at = head; at < count;) {
    std::unique_ptr<Expr> e = compile(block, at);
    if (e->flat.empty() || e->flat_stores) return false;
    const int32_t next = e->ops[0].next;
    if (next <= at || next > count) return false;
    if (all && at > head) p.steps.push_back(flat_step(kStepDrop, cond));
    p.steps.insert(p.steps.end(), e->flat.begin(), e->flat.end());
    tests.push_back(p.steps.size());
    p.steps.push_back(flat_step(all ? kStepAll : kStepAny, cond));
    p.exprs.push_back(std::move(e));
    at = next;
  }
  if (!all || tests.empty()) p.steps.push_back(flat_step(kStepNone, cond));
  for (size_t t : tests) p.steps[t].imm = int32_t(p.steps.size());
  p.blocks.push_back(block_copy(block, head));
  return true;
}

// The `if`, `unless` or `either` expression [e] of the block [node] as steps of [p].
bool program_choice(Program& p, Node node, const Expr& e) {
  const Op* root = e.ops.data();
  if (root->kind != kOpCall || root->size < 2 ||
      (root->call != kCallIf && root->call != kCallUnless && root->call != kCallEither))
    return false;
  const Op* cond = root + 1;
  const Op* branch = cond + cond->size;
  const Op* other = root->call == kCallEither ? branch + branch->size : nullptr;
  // The checks first: the callee, and no operator after the call or a branch.
  p.steps.push_back(flat_step(kStepCallee, root));
  for (const Op* o : {root, branch, other}) {
    if (o && o->lookahead && o->follow_check) {
      if (o->next < 0) return false;
      p.steps.push_back(follow_step(o, node));
    }
  }
  if (!e.cond_flat.empty())
    p.steps.insert(p.steps.end(), e.cond_flat.begin(), e.cond_flat.end());
  else if (!program_any_all(p, node, cond))
    return false;
  const size_t test = p.steps.size();
  Flat br = flat_step(kStepBranch, root);
  br.accept = cond->accept & ~(uint64_t(1) << kTypeUnset);
  br.when = root->call == kCallUnless;
  p.steps.push_back(br);
  if (!program_branch(p, root, branch)) return false;
  const size_t jump = p.steps.size();
  p.steps.push_back(flat_step(kStepJump, root));
  p.steps[test].imm = int32_t(p.steps.size());
  if (other) {
    if (!program_branch(p, root, other)) return false;
  } else {
    p.steps.push_back(flat_step(kStepNone, root));
  }
  p.steps[jump].imm = int32_t(p.steps.size());
  return true;
}

// [steps] without those [drop] marks, the jumps to them on at the step
// after.
void drop_steps(std::vector<Flat>& steps, const std::vector<bool>& drop) {
  std::vector<int32_t> moved(steps.size() + 1);
  std::vector<Flat> out;
  for (size_t i = 0; i < steps.size(); i++) {
    moved[i] = int32_t(out.size());
    if (!drop[i]) out.push_back(steps[i]);
  }
  take_moved_steps(steps, out, moved);
}

// The expression starts of the program [steps] leave the step stream: each
// step keeps where its expression starts (Flat::start) for a stop to say,
// and the values of the expressions before it stay below it on the stack,
// dropped at one start in kStartsApart.
void drop_starts(std::vector<Flat>& steps) {
  int32_t start = 0;
  for (const Flat& f : steps)
    if (f.step == kStepBegin) {
      start = f.imm;
      break;
    }
  std::vector<bool> drop(steps.size());
  int32_t since = 0;
  for (size_t i = 0; i < steps.size(); i++) {
    Flat& f = steps[i];
    if (f.step == kStepBegin) {
      start = f.imm;
      if (++since < kStartsApart)
        drop[i] = true;
      else
        since = 0;
    }
    f.start = start;
  }
  drop_steps(steps, drop);
}

// Each operand step of [steps] that the operator or call step after it
// takes as its right operand, joined with that step as finish_steps would
// have joined them had no look for an operator stood between (the program
// dropped it): an integer literal into kStep*Const, a word into kStep*Word
// or kStepApplyLocal, a field into kStepApplyField. The joined step makes
// the checks of both. Not where a jump lands on the second step.
void join_operand_steps(std::vector<Flat>& steps) {
  join_step_pairs(steps, [](const Flat& y, Flat* j) {
    if (j->step != kStepOperator && j->step != kStepBuiltin) return false;
    const bool builtin = j->step == kStepBuiltin;
    if (y.step == kStepConst && y.op->code.is(kTypeInteger))
      j->step = builtin ? kStepBuiltinConst : kStepOperatorConst;
    else if (y.step == kStepWord)
      j->step = builtin ? kStepBuiltinWord : kStepOperatorWord;
    else if (y.step == kStepLocal)
      j->step = kStepApplyLocal;
    else if (y.step == kStepField)
      j->step = kStepApplyField;
    else
      return false;
    if (y.step == kStepConst) {
      j->imm = integer_get(&y.op->code);
    } else {
      j->word = y.word;
      j->path = y.path;
      j->symbol = y.symbol;
      j->path_copied = y.path_copied;
    }
    return true;
  });
}

// True when a step of [steps] from [from] on, in the same expression and
// before anything in it stores or branches, checks that the global word at
// [index] holds a callee that is no operator: a look for an operator at
// that word before it is made by that check (a word made an operator since
// fails it, and the expression, having stored nothing, goes the ordinary
// way, as the look would have sent it).
bool later_callee_q(const std::vector<Flat>& steps, size_t from, int32_t index) {
  for (size_t j = from; j < steps.size(); j++) {
    const Flat& f = steps[j];
    switch (f.step) {
      case kStepBegin:
      case kStepSetWord:
      case kStepSetLocal:
      case kStepSetField:
      case kStepAppend:
      case kStepBranch:
      case kStepJump:
      case kStepAny:
      case kStepAll:
      case kStepTake: return false;
      default: break;
    }
    if (callee_step_q(f.step) && f.fn.ctx == g_global_context && f.fn.index == index && !f.callee.is(kTypeOp))
      return true;
  }
  return false;
}

// The steps of the program [p], finished (finish_steps), made cheaper to
// run where the whole program shows it (every cell it reads is in a block
// it copied, so the words after operands are known):
// - A step that looks for an operator word after an operand goes when that
//   word is a callee checked at the start that is no operator: no store of
//   the program reaches it (those checks are made only then), or a later
//   step of the expression checks it (later_callee_q), or when the step
//   before looks at the same cell. An operand left next to the step
//   that takes it is joined with that step.
// - The none an `any` gives when nothing passed, taken by an `if` whose
//   condition accepts none, is a jump to where the `if` goes when its
//   condition fails; a jump to a none that the next expression drops goes
//   to that expression.
void program_finish(Program& p) {
  std::vector<Flat>& steps = p.steps;
  std::vector<const Flat*> checked;  // the callee checks made at the start
  for (const Flat& f : steps) {
    if (f.step == kStepLocals || f.step == kStepCallees) continue;
    if (f.step != kStepCallee) break;
    if (!f.callee.is(kTypeOp)) checked.push_back(&f);
  }
  std::vector<bool> drop(steps.size());
  bool any = false;
  for (size_t i = 0; i < steps.size(); i++) {
    const Flat& f = steps[i];
    if (f.step != kStepFollow) continue;
    // The same look made by the step before (an `if`'s and its branch's).
    const Flat& before = steps[i - (i > 0)];
    if (i > 0 && before.step == kStepFollow && before.node == f.node && before.op->next == f.op->next) {
      drop[i] = any = true;
      continue;
    }
    SeriesBuffer* b = series_buffer(f.node);
    const uint32_t at = uint32_t(f.op->next);
    if (at >= b->cell_count()) continue;
    const Cell* word = b->head_cell() + at;
    if (!word->is(kTypeWord) || word_context(word) != g_global_context) continue;
    for (const Flat* c : checked)
      if (c->fn.index == word_index(word)) drop[i] = any = true;
    if (!drop[i] && later_callee_q(steps, i + 1, word_index(word))) drop[i] = any = true;
  }
  if (any) {
    drop_steps(steps, drop);
    join_operand_steps(steps);
  }
  const size_t n = steps.size();
  const std::vector<bool> landing = jump_landings(steps);
  for (size_t i = 0; i + 1 < n; i++) {
    const Flat& br = steps[i + 1];
    if (steps[i].step != kStepNone || landing[i] || br.step != kStepBranch || br.when ||
        !((br.accept >> kTypeNone) & 1) || size_t(br.imm) >= n || steps[size_t(br.imm)].step == kStepTake)
      continue;
    steps[i].step = kStepJump;
    steps[i].imm = br.imm;
  }
  for (Flat& f : steps) {
    if (!jump_step_q(f.step)) continue;
    size_t t = size_t(f.imm);
    while (t + 1 < n && steps[t].step == kStepNone && steps[t + 1].step == kStepBegin) t++;
    f.imm = int32_t(t);
  }
  drop_starts(steps);
}

// The block of [code] from its head copied into [p]'s blocks, once.
void program_copy(Program& p, const Cell& code) {
  const Node node = code.node();
  const int32_t head = std::max(code.head(), 0);
  for (const BlockCopy& copy : p.blocks)
    if (copy.node == node && copy.head == head) return;
  p.blocks.push_back(block_copy(node, head));
}

// The cells of the field paths, parens and call paths the steps of [p]
// read, copied with its blocks: its field steps then need not compare them
// themselves, and a paren's or call path's own check goes (its expression
// was compiled from the cells copied, which hold while the program does).
void program_copy_paths(Program& p) {
  std::vector<bool> drop(p.steps.size());
  bool dropped = false;
  for (size_t i = 0; i < p.steps.size(); i++) {
    Flat& f = p.steps[i];
    if (f.step == kStepParen || f.step == kStepPathCall) {
      program_copy(p, f.op->code);
      drop[i] = dropped = true;
    }
    if (!f.path) continue;
    program_copy(p, f.path->code);
    f.path_copied = true;
  }
  if (dropped) drop_steps(p.steps, drop);
}

// True when a call of [fn] may run the program [p] of the block [node],
// which may run for a call without a frame (Program::leaf), for its body
// without a frame, as leaf_program finds it.
bool self_call_q(const Program& p, const Cell& fn, Node node) {
  const Cell body = function_body_if_ready(&fn, FunctionBody::kRun);
  const Node ctx = function_context(&fn);
  return body.is(kTypeBlock) && body.node() == node && p.head == std::max(body.head(), 0) &&
         (!p.leaf_ctx || p.leaf_ctx == ctx) && context_stack_q(ctx);
}

// The program of the block [node] from [head], or null when some
// expression has no place in one.
std::unique_ptr<Program> program_build(Node node, int32_t head, bool self_calls) {
  const int32_t count = int32_t(series_cell_count(node));
  if (head >= count) return nullptr;
  auto p = std::make_unique<Program>();
  p->head = head;
  p->self_calls = self_calls;
  p->blocks.push_back(block_copy(node, head));
  int32_t at = head;
  while (at < count) {
    std::unique_ptr<Expr> e = compile(node, at);
    Flat begin = flat_step(kStepBegin, e->ops.data());
    begin.imm = at;
    p->steps.push_back(begin);
    if (!e->flat.empty())
      p->steps.insert(p->steps.end(), e->flat.begin(), e->flat.end());
    else if (!program_choice(*p, node, *e))
      return nullptr;
    const int32_t next = e->ops[0].next;
    if (next <= at || next > count) return nullptr;
    at = next;
    p->exprs.push_back(std::move(e));
  }
  finish_steps(p->steps);
  program_finish(*p);
  program_copy_paths(*p);
  p->leaf = true;
  for (const Flat& f : p->steps) {
    switch (f.step) {
      case kStepSetWord:
      case kStepSetLocal:
      case kStepSetField:
      case kStepAppend: p->stores = true; break;
      default: break;
    }
    switch (f.step) {
      case kStepTake:
      case kStepAppend:
      case kStepSetField: p->leaf = false; break;
      // A callee's refinement slots are laid out by a call from a run of
      // its own (call_flat), not in a dive.
      case kStepCallRefined: p->leaf = false; break;
      case kStepSetWord:
      case kStepSetLocal:
        if (f.word.ctx == g_global_context || (p->leaf_ctx && f.word.ctx != p->leaf_ctx)) p->leaf = false;
        p->leaf_ctx = f.word.ctx;
        break;
      default: break;
    }
  }
  // A function's call of itself runs without a frame only from a program
  // that may: from any other it would stop the program at each call, its
  // branch better taken the ordinary way.
  if (!p->leaf && self_calls)
    for (const Flat& f : p->steps)
      if ((f.step == kStepCall || f.step == kStepCallRefined) && body_node_q(f.callee, node))
        return program_build(node, head, false);
  if (p->leaf) {
    for (Flat& f : p->steps)
      if (f.step == kStepCall && self_call_q(*p, f.callee, node)) f.self = p.get();
    p->nested = p->steps;
    std::vector<bool> drop(p->nested.size());
    for (size_t i = 0; i < p->nested.size(); i++)
      if (p->nested[i].step == kStepCallees)
        for (int32_t k = 0; k <= p->nested[i].imm; k++) drop[i + size_t(k)] = true;
    drop_steps(p->nested, drop);
  }
  return p;
}

}  // namespace kiv::fast
