// Internal contract of the inflate decoder (zlib streams and raw deflate data, memory to memory).
// The block entry points are public: veki_inflate_* in vek_image.h. The PNG decoder streams its
// image data through inflate_streamed instead, so the inflated rows never exist all at once.
// Failure reasons are stored with set_failure (failure.h); the texts the inflate decoder
// uses are the VEKI_FAIL_* constants there. Corrupt streams and their texts:
//   code-length code that over-subscribes, a code-length bit pattern no code claims, a repeat of
//   the previous length (16) with no previous length, repeats past HLIT + HDIST: "bad codelengths";
//   a literal/length or distance bit pattern no code claims, and the codes the deflate format
//   reserves (length symbols 286, 287; distance codes 30, 31, which would mean distance 0):
//   "bad huffman code"; block type 3: "bad block type". The zlib header's window field is not
//   read: the 32K window serves every stream deflate can make.
#ifndef VEK_IMAGE_INFLATE_H
#define VEK_IMAGE_INFLATE_H

#include <cstddef>
#include <cstdint>

#include "vek_image/failure.h"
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

// ---- Streaming: the compressed data in pieces, the output handed on as it comes -------------
// Where the compressed data comes from: each call returns the next piece and stores its length,
// 0 once there is no more. A piece stays readable until the decode ends.
struct inflate_source {
  const unsigned char *(*next)(void *user, size_t *len);
  void *user;
};

// Where the output goes. take is offered the output not taken yet, in order, and returns how many
// bytes it takes from the front; it may leave at most `hold` bytes, which come again, followed by
// more, on the next call. The last call, after the stream's end, offers everything left.
struct inflate_sink {
  size_t (*take)(void *user, const unsigned char *data, size_t len);
  void *user;
  size_t hold;
};

// Decodes a zlib stream (parse_header) or raw deflate data from the source into the sink, holding
// only the last 32K of output (what matches reach), the sink's untaken bytes and working room,
// whatever the total. `expected` is the output the caller counts on (the room starts no larger
// when it is small); more may come. The same streams decode to the same bytes, and fail with the
// same reasons, as with the block forms. Returns true with the total output in *produced, or
// false with the reason stored.
bool inflate_streamed(const inflate_source &source, const inflate_sink &sink, size_t expected,
                      bool parse_header, uint64_t *produced);

}  // namespace veki

#endif
