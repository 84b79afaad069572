// The collector's run-time stress modes: reading them from text, a failed
// series allocation surfacing as a clean internal no-memory error, and the
// collector and the error path with the platform heap refusing memory.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "datatypes/block.h"
#include "datatypes/error.h"
#include "datatypes/integer.h"
#include "datatypes/object.h"
#include "kiv_test.h"
#include "runtime/array.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/gc_root.h"
#include "runtime/memory.h"
#include "runtime/root_block.h"

namespace kiv {
namespace {

using test::catch_error;

// Puts back the stress modes a test changes (a KIV_GC_STRESS build runs with move on).
class SavedStressModes {
 public:
  SavedStressModes() : move_(gc_stress_move_q()), fail_(gc_stress_fail_countdown()) {}
  ~SavedStressModes() {
    gc_set_stress_mode(StressMode::kNone);
    if (move_) gc_set_stress_mode(StressMode::kMove);
    if (fail_) gc_set_stress_mode(StressMode::kFailAllocation, fail_);
  }
  SavedStressModes(const SavedStressModes&) = delete;
  SavedStressModes& operator=(const SavedStressModes&) = delete;

 private:
  bool move_;
  uint64_t fail_;
};

TEST(CollectorStress, ParsesModeText) {
  struct Case {
    const char* text;
    bool ok;
    bool move;
    uint64_t fail;
  } cases[] = {
      {.text = "", .ok = true, .move = false, .fail = 0},
      {.text = "none", .ok = true, .move = false, .fail = 0},
      {.text = "move", .ok = true, .move = true, .fail = 0},
      {.text = "fail:1", .ok = true, .move = false, .fail = 1},
      {.text = "fail:250", .ok = true, .move = false, .fail = 250},
      {.text = "move,fail:7", .ok = true, .move = true, .fail = 7},
      {.text = "fail:7,move", .ok = true, .move = true, .fail = 7},
      {.text = "fail:7,fail:9", .ok = true, .move = false, .fail = 9},
      {.text = "fail:0", .ok = false, .move = false, .fail = 0},
      {.text = "fail:", .ok = false, .move = false, .fail = 0},
      {.text = "fail:-3", .ok = false, .move = false, .fail = 0},
      {.text = "fail:12x", .ok = false, .move = false, .fail = 0},
      {.text = "fail:99999999999999999999", .ok = false, .move = false, .fail = 0},
      {.text = "Move", .ok = false, .move = false, .fail = 0},
      {.text = "move,", .ok = false, .move = false, .fail = 0},
      {.text = "none,move", .ok = false, .move = false, .fail = 0},
  };
  for (const Case& c : cases) {
    SavedStressModes saved;
    gc_set_stress_mode(StressMode::kNone);
    EXPECT_EQ(gc_parse_stress(c.text), c.ok) << c.text;
    // Text that is refused switches nothing on.
    EXPECT_EQ(gc_stress_move_q(), c.ok && c.move) << c.text;
    EXPECT_EQ(gc_stress_fail_countdown(), c.ok ? c.fail : 0) << c.text;
  }
}

// Series allocation number N fails, for every N the operation reaches: each
// failure is a Kiv error (internal no-memory), after which the heap verifies
// and the data stack is where it was; past the last allocation it succeeds.
TEST(CollectorStress, FailedAllocationIsACleanError) {
  struct Case {
    const char* name;
    std::function<void()> body;
  } cases[] = {
      {"string grows",
       [] {
         Cell* s = test::push_text("");
         for (int i = 0; i < 100; i++) string_append_utf8(s, "abcdefghijklmnopq");
       }},
      {"block grows",
       [] {
         Cell* b = test::block_of({});
         for (int32_t i = 0; i < 200; i++) {
           Cell v = integer_cell(i);
           block_append_value(b, &v);
         }
       }},
      {"deep copy",
       [] {
         Cell* inner = test::block_of({integer_cell(1), test::text_cell("two")});
         Cell* outer = test::block_of({*inner, *inner, integer_cell(3)});
         for (int i = 0; i < 4; i++) outer = test::block_of({*outer, *inner, *outer});
         test::Act(kActionCopy, {*outer}).ref("deep").run();
       }},
  };
  for (const Case& c : cases) {
    SavedStressModes saved;
    int failures = 0;
    for (uint64_t n = 1;; n++) {
      ASSERT_LT(n, 10000u) << c.name << ": never completed";
      Cell* top = g_stack.top;
      gc_set_stress_mode(StressMode::kFailAllocation, n);
      ErrorId error = catch_error(c.body);
      bool armed = gc_stress_fail_countdown() != 0;
      gc_set_stress_mode(StressMode::kFailAllocation, 0);
      EXPECT_EQ(g_stack.top, top) << c.name << " failing allocation " << n;
      gc_collect();
      ASSERT_EQ(gc_verify(), 0) << c.name << " failing allocation " << n;
      if (error == test::kNoError) {
        EXPECT_TRUE(armed) << c.name << ": allocation " << n << " was reached but raised nothing";
        break;
      }
      ASSERT_EQ(error, kErrInternalNoMemory) << c.name << " failing allocation " << n;
      EXPECT_FALSE(armed);  // the mode switched itself off when it fired
      failures++;
    }
    EXPECT_GE(failures, 3) << c.name << " allocates too little to test";
  }
}

// With move on, every series allocation moves every live buffer: a rooted
// series keeps its content, at a new address, across one allocation.
TEST(CollectorStress, MoveModeMovesLiveBuffers) {
  SavedStressModes saved;
  gc_set_stress_mode(StressMode::kMove);
  Root kept(make_cell(kTypeBinary, 0, series_alloc_bytes(16)));
  *reserve_tail(kept.node(), 1) = 'k';
  SeriesBuffer* before = series_buffer(kept.node());
  uint32_t count = gc_collection_count();
  series_alloc_bytes(16);
  EXPECT_EQ(gc_collection_count(), count + 1);
  EXPECT_NE(series_buffer(kept.node()), before);
  EXPECT_EQ(*series_buffer(kept.node())->head_ptr(), 'k');
}

// The collector's work list and list of live buffers are on the platform
// heap. With the heap refusing every block and both lists given back, a
// collection still marks all that is reachable (what the work list cannot
// hold waits in the node table) and frees what is not; only compaction waits
// for a collection that has memory.
TEST(CollectorStress, CollectsWhileTheHeapRefusesEveryBlock) {
  SavedStressModes saved;
  StackSave save;
  constexpr int32_t kChildren = 5000;  // more than the work list's first room
  Cell* wide = test::block_of({});
  for (int32_t i = 0; i < kChildren; i++) {
    StackSave each;
    Cell* child = test::block_of({integer_cell(i)});
    block_append_value(wide, child);
  }
  {
    // Unreachable small series, which stay in their frames, and a big one.
    CollectorPause pause;
    for (int i = 0; i < 100; i++) series_alloc_bytes(100);
    series_alloc_bytes(3 * kSeriesFrameMax);
  }
  gc_release_kept_memory();
  const size_t pages = g_memory.total_pages;
  HeapArray<uint8_t*> heaps;
  for (SeriesFrame* f = g_memory.first_series_frame; f; f = f->next) heaps.push(f->heap);

  gc_set_stress_mode(StressMode::kRefuseHeap, 1);
  gc_collect();
  gc_set_stress_mode(StressMode::kRefuseHeap, 0);

  EXPECT_LT(g_memory.total_pages, pages) << "the dead big buffer stayed";
  size_t k = 0;
  for (SeriesFrame* f = g_memory.first_series_frame; f; f = f->next, k++)
    ASSERT_EQ(f->heap, heaps[k]) << "a frame was compacted";
  heaps.release();
  ASSERT_EQ(gc_verify(), 0);
  ASSERT_EQ(series_cell_count(wide->node()), uint32_t(kChildren));
  for (int32_t i = 0; i < kChildren; i++) {
    const Cell& child = series_cells(wide->node())[i];
    ASSERT_EQ(series_cell_count(child.node()), 1u);
    ASSERT_EQ(test::integer_of(series_cells(child.node())[0]), i);
  }
}

// Outside a collection a refused platform-heap block is internal no-memory;
// a refused growth leaves the block, or the array, as it was.
TEST(CollectorStress, RefusedHeapBlocksRaiseNoMemory) {
  SavedStressModes saved;
  HeapArray<int, 4> numbers;
  for (int i = 0; i < 4; i++) numbers.push(i);
  void* block = heap_alloc(16);
  std::memcpy(block, "kept", 5);
  gc_set_stress_mode(StressMode::kRefuseHeap, 1);
  EXPECT_EQ(catch_error([] { heap_alloc(16); }), kErrInternalNoMemory);
  EXPECT_EQ(heap_try_realloc(block, 4096), nullptr);
  EXPECT_FALSE(numbers.try_push(4));
  EXPECT_EQ(catch_error([&] { numbers.push(4); }), kErrInternalNoMemory);
  gc_set_stress_mode(StressMode::kRefuseHeap, 0);
  EXPECT_STREQ(static_cast<char*>(block), "kept");
  EXPECT_EQ(numbers.count, 4u);
  EXPECT_EQ(numbers[3], 3);
  heap_free(block);
  numbers.release();
}

// Raising no-memory gives the reserve back first, so that making the error
// and unwinding find room; the next collection takes it again.
TEST(CollectorStress, NoMemoryGivesTheReserveBackUntilTheNextCollection) {
  SavedStressModes saved;
  gc_set_stress_mode(StressMode::kNone);  // making the error would collect
  gc_collect();
  ASSERT_TRUE(memory_reserve_held());
  EXPECT_EQ(catch_error([] { memory_exhausted(); }), kErrInternalNoMemory);
  EXPECT_FALSE(memory_reserve_held());
  gc_collect();
  EXPECT_TRUE(memory_reserve_held());
}

// Making an error! allocates. When that runs out of memory, at the raise or
// at the catch point that makes it later, the raise becomes no-memory and
// gets the spare error! made while there was memory; the next error made
// with memory makes a new spare.
TEST(CollectorStress, AnErrorThatCannotBeMadeGetsTheSpare) {
  struct Case {
    const char* name;
    bool deferred;  // raised where nothing may allocate: made at the catch point
  } cases[] = {{"made at the raise", false}, {"made at the catch point", true}};
  for (const Case& c : cases) {
    SavedStressModes saved;
    catch_error([] { raise_error(kErrInternalNotDone); });
    ASSERT_TRUE(root_slot(kRootSpareError)->is(kTypeError)) << c.name;
    Root spare(*root_slot(kRootSpareError));
    ErrorId raised = catch_error([&] {
      Cell seven = integer_cell(7);
      if (c.deferred) {
        NoGcScope no_gc;
        raise_error(kErrScriptInvalidArg, &seven);
      }
      gc_set_stress_mode(StressMode::kFailAllocation, 1);
      raise_error(kErrScriptInvalidArg, &seven);
    });
    if (c.deferred) {
      EXPECT_EQ(raised, kErrScriptInvalidArg) << c.name;
      gc_set_stress_mode(StressMode::kFailAllocation, 1);
    }
    Root made(raised_error_value());
    EXPECT_EQ(last_raised_error().id, kErrInternalNoMemory) << c.name;
    ASSERT_TRUE(made->is(kTypeError)) << c.name;
    EXPECT_EQ(object_context(made.get()), object_context(spare.get())) << c.name;
    EXPECT_EQ(test::mold(error_field(made.get(), kErrorId)), "no-memory") << c.name;
    EXPECT_TRUE(root_slot(kRootSpareError)->is(kTypeNone)) << c.name;
    gc_set_stress_mode(StressMode::kFailAllocation, 0);
    catch_error([] { raise_error(kErrInternalNotDone); });
    EXPECT_TRUE(root_slot(kRootSpareError)->is(kTypeError)) << c.name;
    EXPECT_NE(object_context(root_slot(kRootSpareError)), object_context(spare.get())) << c.name;
  }
}

}  // namespace
}  // namespace kiv
