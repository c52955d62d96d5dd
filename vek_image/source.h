// The input context every decoder reads through: a memory block read in place, or callbacks (a
// stdio file among them) read a block at a time, and the reads decoders make on it.
#ifndef VEK_IMAGE_SOURCE_H
#define VEK_IMAGE_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vek_image/vek_image.h"

namespace veki {

// Eight bytes as a little-endian number; the bit readers refill with it wherever the bytes lie.
inline uint64_t load_u64le(const unsigned char *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// ---- Input context ------------------------------------------------------------------------------
inline constexpr int VEKI_BLOCK_LEN = 128;  // refill size of callback and file sources

struct veki_context {
  uint32_t img_w;
  uint32_t img_h;
  int img_n;      // components in the file, as the decoder counts them
  int img_out_n;  // components the decoder produces
  veki_io io;     // empty read: memory source
  void *io_user;
  int from_callbacks;  // 1 while further bytes may come from io.read
  int buffer_len;
  unsigned char buffer[VEKI_BLOCK_LEN];
  const unsigned char *cursor;  // next byte
  const unsigned char *limit;   // one past the last valid byte
  const unsigned char *origin;  // where a rewind returns to
  // Set once a callback source has moved past its first block (a second refill, a read straight
  // into the caller's memory, a skip through the callbacks): a rewind then no longer reaches the
  // first byte. Never set for memory sources.
  int left_first_block;
};

void context_from_memory(veki_context *s, const unsigned char *block, int len);
void context_from_io(veki_context *s, const veki_io *io, void *user);
void context_from_stream(veki_context *s, FILE *f);
void refill_context(veki_context *s);
int read_u8(veki_context *s);
int read_u16be(veki_context *s);
uint32_t read_u32be(veki_context *s);
int read_u16le(veki_context *s);
uint32_t read_u32le(veki_context *s);
// A negative count ends the input: the cursor goes to the end of the buffered bytes and no
// further bytes are read from the callbacks.
void skip_bytes(veki_context *s, int n);
// A skip by a length or offset the file gives, in any range: one that is negative or beyond any
// source (above 2^31 - 1) ends the input, so whatever follows reads as 0.
void skip_long(veki_context *s, int64_t n);
int read_block(veki_context *s, unsigned char *dst, int n);
// 1 when no further byte can come, exactly as a memory block holding the same bytes would say;
// may read the next block from the callbacks to find out.
int at_end(veki_context *s);
void rewind_context(veki_context *s);

// Hands out the next n bytes of the source: a pointer into the source itself when a memory block
// (or the refill buffer) already holds them, otherwise a copy in scratch (n bytes long). Bytes past
// the end of the data come out as 0, as read_u8 gives them.
const unsigned char *read_run(veki_context *s, unsigned char *scratch, size_t n);
// Copies the next n bytes into dst, as n read_u8 calls would give them (0 past the end).
void take_bytes(veki_context *s, unsigned char *dst, size_t n);

}  // namespace veki

#endif
