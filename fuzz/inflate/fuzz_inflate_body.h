// Shared body of the inflate fuzz targets; the including file defines FUZZ_INFLATE_RAW as 0 (zlib
// streams) or 1 (raw deflate data).
//
// Input: one option byte, then the stream. Option bits 0-2 choose the initial output size of the
// allocating form (0, 1, 7, 64, 300, 4096, 16384, 65536), bit 3 which convenience entry point also
// runs. Checks, beyond the sanitizers':
//   - a success of the allocating form is repeated exactly by the fixed form into a block of the
//     produced size (held in an exact-size heap block, so a write past it is caught), and a block
//     one byte smaller fails with "output buffer limit";
//   - the convenience entry points agree with the full ones;
//   - every stream zlib (the control) decodes, we decode to the same bytes.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vek_image/image_internal.h"
#include "vek_image/vek_image.h"

// The decoder's internals under test.
using namespace veki;

#ifndef FUZZ_INFLATE_RAW
#error "define FUZZ_INFLATE_RAW"
#endif

namespace {

[[noreturn]] void fuzz_fail(const char *what) {
  std::fprintf(stderr, "inflate fuzz check failed: %s (last failure: %s)\n", what,
               veki_last_failure() ? veki_last_failure() : "(none)");
  std::abort();
}

int into(unsigned char *out, int size, const unsigned char *in, int len) {
  return FUZZ_INFLATE_RAW ? veki_inflate_raw_into(out, size, in, len)
                          : veki_inflate_into(out, size, in, len);
}

// zlib's decode, when it ends the stream within `cap` bytes of output; -1 otherwise.
long zlib_decode(const unsigned char *in, size_t len, unsigned char *out, size_t cap) {
  z_stream s{};
  if (inflateInit2(&s, FUZZ_INFLATE_RAW ? -15 : 15) != Z_OK) return -1;
  s.next_in = (Bytef *)in;
  s.avail_in = (uInt)len;
  s.next_out = out;
  s.avail_out = (uInt)cap;
  const int rc = inflate(&s, Z_FINISH);
  const long produced = (long)s.total_out;
  inflateEnd(&s);
  return rc == Z_STREAM_END ? produced : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static const int initial_sizes[8] = {0, 1, 7, 64, 300, 4096, 16384, 65536};
  const unsigned options = data[0];
  const unsigned char *in = data + 1;
  const int len = (int)(size - 1);

  // The reason outlives a call: forgotten before each one, so a failure without a reason shows.
  int n = -1;
  set_failure(nullptr);
  unsigned char *out = veki_inflate_alloc_sized_header(in, len, initial_sizes[options & 7], &n,
                                                       FUZZ_INFLATE_RAW ? 0 : 1);
  const char *reason = out ? nullptr : veki_last_failure();
  if (out == nullptr && reason == nullptr) fuzz_fail("failure without a reason");

  // The convenience forms are the same decode.
  int n2 = -1;
  unsigned char *out2 = nullptr;
  set_failure(nullptr);
  if (options & 8)
    out2 =
        FUZZ_INFLATE_RAW ? veki_inflate_raw_alloc(in, len, &n2) : veki_inflate_alloc(in, len, &n2);
  else
    out2 = FUZZ_INFLATE_RAW ? veki_inflate_alloc_sized_header(in, len, 5, &n2, 0)
                            : veki_inflate_alloc_sized(in, len, 5, &n2);
  if ((out == nullptr) != (out2 == nullptr)) fuzz_fail("entry points disagree on success");
  if (out != nullptr && (n != n2 || std::memcmp(out, out2, (size_t)n) != 0))
    fuzz_fail("entry points disagree on bytes");
  if (out == nullptr &&
      (veki_last_failure() == nullptr || std::strcmp(reason, veki_last_failure()) != 0))
    fuzz_fail("entry points disagree on the reason");
  std::free(out2);

  if (out != nullptr) {
    unsigned char *exact = (unsigned char *)std::malloc(n > 0 ? (size_t)n : 1);
    if (into(exact, n, in, len) != n || std::memcmp(exact, out, (size_t)n) != 0)
      fuzz_fail("fixed form differs");
    if (n > 0) {
      set_failure(nullptr);
      if (into(exact, n - 1, in, len) != -1) fuzz_fail("fixed form one byte short succeeded");
      if (veki_last_failure() == nullptr ||
          std::strcmp(veki_last_failure(), "output buffer limit") != 0)
        fuzz_fail("one byte short: wrong reason");
    }
    std::free(exact);
  } else {
    // Whatever the fixed form does, it must stay inside its block.
    unsigned char *block = (unsigned char *)std::malloc(4096);
    const int m = into(block, 4096, in, len);
    if (m < -1 || m > 4096) fuzz_fail("fixed form result out of range");
    std::free(block);
  }

  // zlib as the control: what it decodes, we decode the same (we accept more: no Adler-32 check,
  // no window limit on distances, incomplete codes).
  constexpr size_t control_cap = 1 << 20;
  static unsigned char *control = (unsigned char *)std::malloc(control_cap);
  const long zn = zlib_decode(in, (size_t)len, control, control_cap);
  if (zn >= 0) {
    if (out == nullptr) fuzz_fail("zlib decodes a stream we reject");
    if (zn != n || std::memcmp(control, out, (size_t)n) != 0)
      fuzz_fail("zlib decodes to other bytes");
  }
  std::free(out);
  return 0;
}
