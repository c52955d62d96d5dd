// The input context: memory blocks read in place, callbacks read a block at a time, and the reads
// every decoder makes through them.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "vek_image/source.h"

namespace veki {

static int stdio_read(void *user, char *data, int size) {
  return (int)std::fread(data, 1, (size_t)size, (FILE *)user);
}
static void stdio_skip(void *user, int n) {
  // The count goes through as an unsigned 32-bit offset; callers only pass counts >= 0.
  std::fseek((FILE *)user, (long)(uint32_t)n, SEEK_CUR);
}
static int stdio_eof(void *user) { return std::feof((FILE *)user); }
static const veki_io stdio_io = {stdio_read, stdio_skip, stdio_eof};

void context_from_memory(veki_context *s, const unsigned char *block, int len) {
  std::memset(s, 0, sizeof *s);
  if (block == nullptr || len < 0) len = 0;
  s->io.read = nullptr;
  s->from_callbacks = 0;
  s->cursor = s->origin = block;
  s->limit = block ? block + len : block;
}

void context_from_io(veki_context *s, const veki_io *io, void *user) {
  std::memset(s, 0, sizeof *s);
  s->io = *io;
  s->io_user = user;
  s->buffer_len = VEKI_BLOCK_LEN;
  s->from_callbacks = 1;
  s->cursor = s->limit = s->origin = s->buffer;
  if (s->io.read == nullptr) {  // an empty read marks a memory source: here an empty one
    s->from_callbacks = 0;
    return;
  }
  refill_context(s);
}

void context_from_stream(veki_context *s, FILE *f) { context_from_io(s, &stdio_io, f); }

void refill_context(veki_context *s) {
  // The probes rewind within the first block, so a short answer must not leave it part-filled:
  // keep asking until the block is full or the source has nothing more.
  const bool first = s->limit == s->origin;
  int n = 0;
  while (s->from_callbacks && n < s->buffer_len) {
    int got = s->io.read(s->io_user, (char *)s->buffer + n, s->buffer_len - n);
    if (got <= 0) break;
    // A callback claiming more than it was asked for counts as having filled the block.
    n += got < s->buffer_len - n ? got : s->buffer_len - n;
  }
  if (n <= 0) {
    // Run dry: keep the buffered bytes for a rewind, behave as a memory source at its end.
    s->from_callbacks = 0;
    s->cursor = s->limit;
    return;
  }
  if (!first) s->left_first_block = 1;
  s->cursor = s->buffer;
  s->limit = s->buffer + n;
}

int read_u8(veki_context *s) {
  if (s->cursor < s->limit) return *s->cursor++;
  if (s->from_callbacks) {
    refill_context(s);
    if (s->cursor < s->limit) return *s->cursor++;
  }
  return 0;
}

int read_u16be(veki_context *s) {
  int z = read_u8(s);
  return (z << 8) + read_u8(s);
}

uint32_t read_u32be(veki_context *s) {
  uint32_t z = (uint32_t)read_u16be(s);
  return (z << 16) + (uint32_t)read_u16be(s);
}

int read_u16le(veki_context *s) {
  int z = read_u8(s);
  return z + (read_u8(s) << 8);
}

uint32_t read_u32le(veki_context *s) {
  uint32_t z = (uint32_t)read_u16le(s);
  return z + ((uint32_t)read_u16le(s) << 16);
}

// Drops n bytes from a source that has no skip operation of its own.
static void skip_by_reading(veki_context *s, int n) {
  char scratch[256];
  while (n > 0) {
    int want = n < (int)sizeof scratch ? n : (int)sizeof scratch;
    int got = s->io.read(s->io_user, scratch, want);
    if (got <= 0) return;
    n -= got < want ? got : want;
  }
}

void skip_long(veki_context *s, int64_t n) { skip_bytes(s, n < 0 || n > INT32_MAX ? -1 : (int)n); }

void skip_bytes(veki_context *s, int n) {
  if (n < 0) {
    s->cursor = s->limit;
    s->from_callbacks = 0;
    return;
  }
  ptrdiff_t buffered = s->limit - s->cursor;
  if (n <= buffered) {
    s->cursor += n;
    return;
  }
  s->cursor = s->limit;
  if (s->from_callbacks) {
    s->left_first_block = 1;
    int rest = n - (int)buffered;
    if (s->io.skip)
      s->io.skip(s->io_user, rest);
    else
      skip_by_reading(s, rest);
  }
}

int read_block(veki_context *s, unsigned char *dst, int n) {
  if (n < 0) return 0;
  if (n == 0) return 1;
  ptrdiff_t buffered = s->limit - s->cursor;
  if (s->from_callbacks && buffered < n) {
    s->left_first_block = 1;
    if (buffered > 0) std::memcpy(dst, s->cursor, (size_t)buffered);
    // A pipe or a socket behind the callbacks answers with what it has at the moment: keep asking
    // until the block is whole or the source says it has nothing more.
    unsigned char *to = dst + buffered;
    int missing = n - (int)buffered;
    while (missing > 0) {
      int got = s->io.read(s->io_user, (char *)to, missing);
      if (got <= 0) break;
      if (got > missing) got = missing;  // a callback claiming more than it was asked for
      to += got;
      missing -= got;
    }
    s->cursor = s->limit;
    return missing == 0;
  }
  if (buffered < n) return 0;
  std::memcpy(dst, s->cursor, (size_t)n);
  s->cursor += n;
  return 1;
}

int at_end(veki_context *s) {
  if (s->cursor < s->limit) return 0;
  // A context that has stopped reading (a memory source, callbacks that ran dry, a negative skip)
  // has nothing beyond its buffered bytes, whatever the caller's eof says; after a rewind those
  // bytes are there to read again.
  if (!s->from_callbacks) return 1;
  if (s->io.eof && s->io.eof(s->io_user)) return 1;
  // An eof that says "not yet" (or none at all) cannot promise a byte: a stdio file of exactly
  // one block is not at its end until a read has come back empty. Asking for the next block
  // settles it, as the next read_u8 would, so every source answers as a memory block would.
  refill_context(s);
  return s->cursor >= s->limit;
}

void rewind_context(veki_context *s) { s->cursor = s->origin; }

void take_bytes(veki_context *s, unsigned char *dst, size_t n) {
  while (n > 0) {
    ptrdiff_t avail = s->limit - s->cursor;
    if (avail <= 0) {
      if (!s->from_callbacks) break;
      refill_context(s);  // either new bytes or a dry source
      continue;
    }
    size_t k = (size_t)avail < n ? (size_t)avail : n;
    std::memcpy(dst, s->cursor, k);
    s->cursor += k;
    dst += k;
    n -= k;
  }
  if (n > 0) std::memset(dst, 0, n);
}

const unsigned char *read_run(veki_context *s, unsigned char *scratch, size_t n) {
  if ((size_t)(s->limit - s->cursor) >= n) {
    const unsigned char *p = s->cursor;
    s->cursor += n;
    return p;
  }
  take_bytes(s, scratch, n);
  return scratch;
}

}  // namespace veki
