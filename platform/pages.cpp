// mmap-based page blocks for the memory manager.
#include "platform/pages.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdint>

namespace kiv {

void* os_alloc_pages(size_t size) {
  // mmap reports failure as MAP_FAILED, not null, so it is turned into nullptr for callers that
  // test for null.
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool os_free_pages(void* address, size_t size) { return munmap(address, size) == 0; }

void* os_resize_pages(void* address, size_t old_size, size_t new_size) {
  void* p = mremap(address, old_size, new_size, MREMAP_MAYMOVE);
  return p == MAP_FAILED ? nullptr : p;
}

void* os_reserve_lazy(size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

size_t os_address_space_limit() {
  rlimit limit{};
  // A failed getrlimit and an unlimited RLIMIT_AS both give 0, which callers read as no limit.
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return size_t(limit.rlim_cur);
}

size_t os_reserve_within_limit(size_t wanted, size_t least) {
  const size_t limit = os_address_space_limit();
  // For example, with an 8 GiB limit and 4 GiB wanted, an eighth is 1 GiB, which is less than
  // wanted, so the result is 1 GiB, or least when that is larger.
  if (limit == 0 || limit / 8 >= wanted) return wanted;
  return limit / 8 > least ? limit / 8 : least;
}

void os_discard_pages(void* address, size_t size) { madvise(address, size, MADV_DONTNEED); }

void os_advise_huge_pages(void* address, size_t size) {
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  // The start is rounded up and the end rounded down to 2 MiB: 1 MiB plus 4 MiB gives the single
  // block [2 MiB, 4 MiB).
  const uintptr_t start = (reinterpret_cast<uintptr_t>(address) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(address) + size) & ~(kHuge - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace kiv
