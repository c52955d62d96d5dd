// Large blocks and huge-page advice.
#include "vek_image/memory.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace veki {

void advise_huge_pages(void *block, size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // A null from a failed malloc in malloc_large also stops here.
  if (block == nullptr || n < VEKI_HUGE_PAGE_BLOCK) return;
  constexpr uintptr_t huge = VEKI_HUGE_PAGE;
  // Start rounds up and end rounds down, so only huge pages wholly inside the block are advised: 5
  // MB at address 3 MB gives 4 MB to 8 MB.
  const uintptr_t start = ((uintptr_t)block + huge - 1) & ~(huge - 1);
  const uintptr_t end = ((uintptr_t)block + n) & ~(huge - 1);
  if (end > start) madvise((void *)start, end - start, MADV_HUGEPAGE);
#else
  (void)block;
  (void)n;
#endif
}

void *malloc_large(size_t n) {
  void *block = std::malloc(n);
  advise_huge_pages(block, n);
  return block;
}

zeroed_block calloc_large(size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr size_t huge = VEKI_HUGE_PAGE;
  if (bytes >= huge) {
    // Whole huge pages plus one for the alignment; callers keep bytes within VEKI_MAX_BLOCK, so
    // no overflow.
    const size_t len = (bytes + huge - 1) / huge * huge + huge;
    // Anonymous mappings arrive zeroed, so no memset is needed. For 5 MB, len is 6 + 2 = 8 MB.
    void *m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m != MAP_FAILED) {
      const uintptr_t start = ((uintptr_t)m + huge - 1) & ~(uintptr_t)(huge - 1);
      madvise((void *)start, len - huge, MADV_HUGEPAGE);
      // data may lie inside the mapping, so the original address is kept for munmap.
      return {(void *)start, m, len};
    }
  }
#endif
  // Also reached when mmap fails; the null map tells free_zeroed_large to use free.
  return {std::calloc(bytes, 1), nullptr, 0};
}

void free_zeroed_large(zeroed_block *block) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (block->map != nullptr) {
    munmap(block->map, block->mapped);
    *block = {nullptr, nullptr, 0};
    return;
  }
#endif
  std::free(block->data);
  *block = {nullptr, nullptr, 0};
}

}  // namespace veki
