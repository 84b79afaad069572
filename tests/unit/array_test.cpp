// Raw arrays: growth keeps the elements, finds by value, removals, copies,
// and the bounds that keep every access inside head..tail. Arrays stay rooted
// through a binary! cell on the data stack.
// Platform-heap arrays: growth from the first capacity keeps the elements,
// unordered removal, trimming, and every block given back.
#include "runtime/array.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/collector.h"
#include "runtime/stack.h"

namespace kiv {
namespace {

Node rooted_array(uint32_t n, uint32_t unit) {
  Node a = array_make(n, unit);
  stack_push_value(series_cell(kTypeBinary, a));
  return a;
}

std::vector<int32_t> ints(Node a) {
  SeriesBuffer* b = series_buffer(a);
  std::vector<int32_t> out(b->used() / 4);
  if (!out.empty()) std::memcpy(out.data(), b->head_ptr(), 4 * out.size());
  return out;
}

TEST(Array, MakeRecordsTheUnit) {
  for (uint32_t unit : {1u, 2u, 4u, 8u, 16u}) {
    Node a = rooted_array(0, unit);
    EXPECT_EQ(series_buffer(a)->unit(), unit);
    EXPECT_EQ(series_buffer(a)->used(), 0u);
    EXPECT_GE(series_buffer(a)->capacity, 16u);
  }
}

TEST(Array, AppendingPastTheCapacityGrowsAndKeepsEveryElement) {
  Node a = rooted_array(2, 4);
  uint32_t capacity = series_buffer(a)->capacity;
  std::vector<int32_t> expected;
  for (int32_t i = 0; i < 1000; i++) {
    array_append_int(a, i * 7 - 300);
    expected.push_back(i * 7 - 300);
  }
  EXPECT_GT(series_buffer(a)->capacity, capacity);
  EXPECT_EQ(ints(a), expected);
  gc_collect();  // the buffer moves; the node keeps naming it
  EXPECT_EQ(ints(a), expected);
}

TEST(Array, BytesRemove) {
  Node a = rooted_array(0, 1);
  std::memcpy(reserve_tail(a, 6), "hello!", 6);
  array_remove_bytes(a, 1, 3);  // "ello" -> "o"
  SeriesBuffer* b = series_buffer(a);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b->head_ptr()), b->used()), "ho!");
  array_remove_bytes(a, 2, 100);  // cut at the tail
  array_remove_bytes(a, 9, 1);    // past the tail: nothing
  b = series_buffer(a);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b->head_ptr()), b->used()), "ho");
}

TEST(Array, IntsFindAndRemove) {
  Node a = rooted_array(4, 4);
  EXPECT_EQ(array_find_int(a, 5), -1);  // empty
  for (int32_t v : {10, 20, 30, 20}) array_append_int(a, v);
  EXPECT_EQ(array_find_int(a, 20), 4);  // byte offset of the first
  EXPECT_EQ(array_find_int(a, 30), 8);
  EXPECT_EQ(array_find_int(a, 77), -1);
  array_remove_bytes(a, uint32_t(array_find_int(a, 20)), 4);  // the first 20 only
  EXPECT_EQ(ints(a), (std::vector<int32_t>{10, 30, 20}));
}

TEST(Array, CopyIsIndependentOfItsSource) {
  Node a = rooted_array(0, 4);
  for (int32_t i = 1; i <= 3; i++) array_append_int(a, i);
  Node copy = array_copy(a);
  stack_push_value(series_cell(kTypeBinary, copy));
  EXPECT_EQ(series_buffer(copy)->unit(), 4u);
  array_remove_bytes(a, 0, 12);
  EXPECT_EQ(ints(a), std::vector<int32_t>{});
  EXPECT_EQ(ints(copy), (std::vector<int32_t>{1, 2, 3}));
  array_append_int(copy, 4);
  EXPECT_EQ(ints(copy), (std::vector<int32_t>{1, 2, 3, 4}));
}

// ---------------------------------------------------------------- HeapArray

TEST(HeapArray, GrowsByDoublingFromItsFirstCapacityAndKeepsEveryElement) {
  size_t blocks = heap_block_count();
  HeapArray<uint32_t, 4> a;
  EXPECT_EQ(a.capacity, 0u);  // zero is empty: no block until the first push
  std::vector<size_t> capacities;
  for (uint32_t i = 0; i < 37; i++) {
    a.push(i * 7);
    if (capacities.empty() || capacities.back() != a.capacity) capacities.push_back(a.capacity);
  }
  EXPECT_EQ(capacities, (std::vector<size_t>{4, 8, 16, 32, 64}));
  ASSERT_EQ(a.count, 37u);
  for (uint32_t i = 0; i < 37; i++) EXPECT_EQ(a[i], i * 7);
  EXPECT_EQ(heap_block_count(), blocks + 1);

  a.reserve(200);  // straight to the first doubling that holds it
  EXPECT_EQ(a.capacity, 256u);
  EXPECT_EQ(a[36], 252u);
  a.release();
  EXPECT_EQ(a.count + a.capacity, 0u);
  EXPECT_EQ(a.items, nullptr);
  EXPECT_EQ(heap_block_count(), blocks);
}

TEST(HeapArray, PopRemoveUnorderedAndResize) {
  HeapArray<int32_t> a;
  for (int32_t v : {10, 20, 30, 40}) a.push(v);
  a.remove_unordered(1);  // the last one takes its place
  EXPECT_EQ(std::vector<int32_t>(a.begin(), a.end()), (std::vector<int32_t>{10, 40, 30}));
  EXPECT_EQ(a.pop(), 30);
  a.remove_unordered(1);  // the last one itself
  EXPECT_EQ(std::vector<int32_t>(a.begin(), a.end()), (std::vector<int32_t>{10}));
  a.resize(40);
  EXPECT_EQ(a.count, 40u);
  EXPECT_EQ(a[0], 10);
  a.clear();
  EXPECT_EQ(a.count, 0u);
  EXPECT_EQ(a.capacity, 64u);  // clearing keeps the memory
  a.release();
}

TEST(HeapArray, TrimGivesBackOnlyWhatFarExceedsTheUse) {
  HeapArray<uint64_t, 8> a;
  a.resize(8);
  a.trim(0);  // never below the first capacity
  EXPECT_EQ(a.capacity, 8u);
  a.resize(100);
  a.trim(32);  // 128 / 4 is not more than 32
  EXPECT_EQ(a.capacity, 128u);
  a.trim(31);
  EXPECT_EQ(a.capacity, 0u);
  EXPECT_EQ(a.count, 0u);
}

}  // namespace
}  // namespace kiv
