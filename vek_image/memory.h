// Large blocks: pictures, palettes and coefficient planes are written once from start to end, and
// on fresh memory a large share of a decode goes into faulting in 4 KB pages one at a time, so
// such blocks ask the kernel for huge pages.
#ifndef VEK_IMAGE_MEMORY_H
#define VEK_IMAGE_MEMORY_H

#include <cstddef>

namespace veki {

// The size of a transparent huge page on the platforms we build for.
inline constexpr size_t VEKI_HUGE_PAGE = size_t{2} << 20;

// Blocks of this size and more are worth huge pages.
inline constexpr size_t VEKI_HUGE_PAGE_BLOCK = 2 * VEKI_HUGE_PAGE;

// Asks the kernel to back the whole huge-page-aligned stretches of a block with huge pages, when
// the block is large enough and the platform can. Only advice: the block stays an ordinary malloc
// block, freed with free, and nothing changes where the kernel declines.
void advise_huge_pages(void *block, size_t n);

// malloc, with advise_huge_pages on the block.
void *malloc_large(size_t n);

// A zeroed block that the caller writes in full before it reads it (a progressive JPEG frame's
// coefficients). From a huge page up the block is a mapping of its own, aligned to and advised
// for huge pages: in 4 KB pages the first touches cost about as much as the decode itself, and a
// block this size handed back to the heap would soon be returned to the system and faulted in
// again by the next decode. Null on failure. Freed with free_zeroed_large.
struct zeroed_block {
  void *data;
  void *map;      // the mapping data lies in; null when data came from calloc
  size_t mapped;  // bytes of that mapping
};
zeroed_block calloc_large(size_t bytes);
void free_zeroed_large(zeroed_block *block);

}  // namespace veki

#endif
