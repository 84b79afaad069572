// The side tables of the compiled forms, one per block run as code, and
// the collector's sweep over them (see code_internal.h).
// Design: docs/evaluator.md.
#include "evaluator/fast/code_internal.h"
#include "evaluator/fast/field_path.h"
#include "runtime/collector.h"

namespace kiv::fast {

CacheTable g_by_node;
std::vector<std::unique_ptr<CodeCache>> g_caches;
bool g_sweep_registered = false;

// A call without a frame was refused for a while (Program::refusals) since
// a program's run began: its stop is no miss.
bool g_flat_refused = false;

// ---------------------------------------------------------------- the collector

bool callee_alive(const Op& op) { return gc_cell_refs_q(&op.callee, gc_node_marked); }

void disarm_dead_callees(Expr& e) {
  for (auto& sub : e.subs) disarm_dead_callees(*sub);
  bool any = false;
  for (Op& op : e.ops) {
    if ((op.kind == kOpCall || op.kind == kOpRoutine || op.kind == kOpOperator) && !callee_alive(op)) {
      op.kind = kOpGeneral;
      any = true;
    }
  }
  if (any) {
    // A flat form compares callees as the ops do: one that died goes too.
    e.stale = true;
    e.flat.clear();
    e.cond_flat.clear();
  }
}

// True while everything the program [p] keeps a copy of is alive: the
// blocks it copied and the callees its steps compare.
bool program_alive(const Program& p) {
  for (const BlockCopy& copy : p.blocks)
    if (!gc_node_marked(copy.node)) return false;
  for (const Flat& f : p.steps)
    if (f.step != kStepConst && !gc_cell_refs_q(&f.callee, gc_node_marked)) return false;
  return true;
}

void sweep_caches() {
  for (size_t k = 0; k < g_caches.size();) {
    CodeCache* c = g_caches[k].get();
    if (!c->running && !gc_node_marked(c->node)) {
      g_by_node.at(c->node) = nullptr;
      g_caches[k] = std::move(g_caches.back());
      g_caches.pop_back();
      continue;
    }
    for (auto& e : c->entries)
      if (e) disarm_dead_callees(*e);
    // Programs run whole between two allocations: none is running now.
    if (c->program && !program_alive(*c->program)) c->program.reset();
    if (!c->running) c->retired.clear();
    for (auto& e : c->retired) disarm_dead_callees(*e);
    k++;
  }
}

CodeCache*& CacheTable::at(Node node) {
  const size_t p = node >> kPageBits;
  if (p >= pages_.size()) pages_.resize(p + 1);
  if (!pages_[p]) pages_[p] = std::make_unique<CodeCache*[]>(kPageSize);
  return pages_[p][node & (kPageSize - 1)];
}

[[gnu::noinline]] CodeCache* cache_new(Node node) {
  CodeCache*& c = g_by_node.at(node);
  if (!c) {
    g_caches.push_back(std::make_unique<CodeCache>());
    c = g_caches.back().get();
    c->node = node;
  }
  return c;
}

void code_cache_init() {
  g_caches.clear();
  g_by_node.clear();
  g_field_context = FieldContext{};
  if (!g_sweep_registered) {
    add_sweep_callback(sweep_caches);
    g_sweep_registered = true;
  }
}

}  // namespace kiv::fast
