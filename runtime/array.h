// The runtime's growable arrays, of two kinds:
//
// Raw arrays (array_*): a series node used as a growable array of bytes or
// 32-bit integers, outside the value system (no cells, no head index). The
// collector owns and moves them, so they hold no C++ pointer.
//
// HeapArray<T>: a growable array on the platform heap (heap_alloc), for the
// runtime's own buffers that must not be series: those the collector uses
// while it runs (its work and scratch lists), the list of fixed buffers,
// rooted cells, the lexer's value stack and the resource table.
//
// Raw arrays: the buffer's unit size (1, 2, 4, 8 or 16, set at creation) is
// the element size; the elements run from the buffer's head to its tail.
// Growing may move the buffer, so callers keep the node and never a pointer
// into the data. Offsets are in bytes from the head.
//
// Bounds: reads and writes outside head..tail never happen: a removal is cut
// at the tail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "runtime/fatal.h"
#include "runtime/memory.h"

namespace kiv {

// MAY ALLOCATE. A new empty array with room for [n] elements of [unit] bytes
// (n = 0 gives 16 bytes' worth).
Node array_make(uint32_t n, uint32_t unit);
// MAY ALLOCATE. A copy of the buffer in a new node.
Node array_copy(Node array);

// MAY ALLOCATE (the append may grow the buffer).
void array_append_int(Node array, int32_t value);

// Byte offset from the head of the first 32-bit element equal to [value], or -1.
int32_t array_find_int(Node array, int32_t value);
// Removes [n] bytes at byte [offset], moving the rest down.
void array_remove_bytes(Node array, uint32_t offset, uint32_t n);

// ---------------------------------------------------------------- platform-heap arrays

// [count] elements of [T] at [items], with room for [capacity]. Zero is empty
// (a global needs no constructor). The array has no destructor: the runtime's
// globals outlive runtime_memory_release, which frees every platform-heap
// block, so an owner that ends sooner gives the memory back with release().
// Growing may move [items]: keep indexes, not pointers, across a push,
// reserve or resize. Growth doubles from kFirstCapacity; a size past what the
// address space holds ends as an exhausted heap does (memory_exhausted).
template <typename T, size_t kFirstCapacity = 16>
struct HeapArray {
  static_assert(std::is_trivially_copyable_v<T> && kFirstCapacity > 0);

  T* items = nullptr;
  size_t count = 0;
  size_t capacity = 0;

  // Makes room for [n] elements.
  void reserve(size_t n) {
    if (!try_reserve(n)) memory_exhausted();
  }
  // reserve that gives false, the array as it was, when the heap refuses.
  [[nodiscard]] bool try_reserve(size_t n) {
    if (n <= capacity) return true;
    if (n > (SIZE_MAX / 2) / sizeof(T)) return false;
    size_t c = capacity ? capacity : kFirstCapacity;
    while (c < n) c *= 2;
    T* grown = static_cast<T*>(heap_try_realloc(items, c * sizeof(T)));
    if (!grown) return false;
    items = grown;
    capacity = c;
    return true;
  }
  // Makes the array [n] elements long; new ones are left for the caller to fill.
  void resize(size_t n) {
    reserve(n);
    count = n;
  }
  void push(const T& value) {
    if (count == capacity) reserve(count + 1);
    items[count++] = value;
  }
  // push that gives false, nothing pushed, when the heap refuses.
  [[nodiscard]] bool try_push(const T& value) {
    if (count == capacity && !try_reserve(count + 1)) return false;
    items[count++] = value;
    return true;
  }
  // The last element, taken off. The array must not be empty.
  T pop() { return items[--count]; }
  // Removes element [i], moving the last one into its place.
  void remove_unordered(size_t i) { items[i] = items[--count]; }
  void clear() { count = 0; }

  T& operator[](size_t i) { return items[i]; }
  const T& operator[](size_t i) const { return items[i]; }
  T* begin() { return items; }
  T* end() { return items + count; }

  // Gives the memory back (emptying the array) when it is far more than
  // [used] elements need, so a burst does not hold it until the process ends.
  void trim(size_t used) {
    if (capacity > kFirstCapacity && capacity / 4 > used) release();
  }
  // Gives the memory back; the array is empty.
  void release() {
    heap_free(items);
    items = nullptr;
    count = capacity = 0;
  }
};

}  // namespace kiv
