// Internal contract of the inflate decoder (zlib streams and raw deflate data, memory to memory).
// The entry points themselves are public: veki_inflate_* in vek_image.h. The PNG decoder calls
// veki_inflate_alloc_sized_header with an initial size of 16384.
// Failure reasons are stored with set_failure (image_internal.h); the texts the inflate decoder
// uses are the VEKI_FAIL_* constants there. Corrupt streams and their texts:
//   code-length code that over-subscribes, a code-length bit pattern no code claims, a repeat of
//   the previous length (16) with no previous length, repeats past HLIT + HDIST: "bad codelengths";
//   a literal/length or distance bit pattern no code claims, and the codes the deflate format
//   reserves (length symbols 286, 287; distance codes 30, 31, which would mean distance 0):
//   "bad huffman code"; block type 3: "bad block type".
#ifndef VEK_IMAGE_INFLATE_H
#define VEK_IMAGE_INFLATE_H

#include "vek_image/image_internal.h"
#include "vek_image/vek_image.h"

namespace veki {

// The largest output a decode may produce: the output count is a signed 32-bit int. Asking for
// more fails with "outofmem", exactly as if the allocation had failed.
inline constexpr int VEKI_INFLATE_MAX_OUTPUT = 0x7fffffff;

// Compressed blocks read zero bits once the input has run out, so a stream cut short can still end.
// Consuming more than this many whole bytes beyond the end fails with "read past buffer": without
// a bound, a truncated stream whose all-zero code is a literal would produce literals until memory
// runs out. The bound rejects no stream that could end: zero bits repeat one symbol, so a run of
// them ends a stream only as the rest of the symbol in progress or the tail of a final block's
// header, then the end-of-block code: at most 17 + 57 + 320 * 7 + 15 bits (header fields,
// code-length code, 320 lengths of up to 7 bits each, end of block), under 300 bytes.
inline constexpr int VEKI_INFLATE_MAX_OVERRUN = 512;

// Blocks of this size and more are worth transparent huge pages: a picture's pixels are written
// once from start to end, and on fresh memory a large share of the decode goes into faulting in
// 4 KB pages one at a time.
inline constexpr size_t VEKI_HUGE_PAGE_BLOCK = size_t{4} << 20;

// Asks the kernel to back the whole 2 MB-aligned stretches of a block with huge pages, when the
// block is large enough and the platform can. Only advice: the block stays an ordinary malloc
// block, freed with free, and nothing changes where the kernel declines.
void advise_huge_pages(void *block, size_t n);

// malloc, with advise_huge_pages on the block.
void *malloc_large(size_t n);

}  // namespace veki

#endif
