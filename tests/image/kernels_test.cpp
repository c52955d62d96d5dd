// Every SIMD kernel against its plain twin: the same inputs (random bytes, the extreme values, odd
// sizes around each vector width) must give the same bytes, for every instruction set this
// processor runs. Inputs end right at an inaccessible page and so do outputs, so a kernel that
// reads or writes one byte past its contract faults instead of passing by luck.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/kit/lcg.h"
#include "vek_image/kernels.h"

using namespace veki;

namespace {

// A block whose last byte sits right before a page that may not be touched; tail(n) gives the
// last n bytes, so whatever a kernel is handed ends at the fence.
class fenced {
 public:
  explicit fenced(size_t capacity) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    span_ = (capacity + page - 1) / page * page + page;
    void *m = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) abort();
    base_ = (uint8_t *)m;
    end_ = base_ + span_ - page;
    if (mprotect(end_, page, PROT_NONE) != 0) abort();
  }
  ~fenced() { munmap(base_, span_); }
  fenced(const fenced &) = delete;
  fenced &operator=(const fenced &) = delete;
  uint8_t *tail(size_t n) { return end_ - n; }

 private:
  size_t span_;
  uint8_t *base_, *end_;
};

std::vector<uint8_t> bytes_of(const uint8_t *p, size_t n) { return std::vector<uint8_t>(p, p + n); }

// Ways of filling an input: random bytes, and the values where rounding, clamping and the
// signed 16-bit lanes meet their limits.
enum content { RANDOM, ZEROS, FULL, ALTERNATE, EXTREMES };
const content all_contents[] = {RANDOM, ZEROS, FULL, ALTERNATE, EXTREMES};

void fill(uint8_t *p, size_t n, content c, test_content::lcg &rng) {
  static const uint8_t extremes[] = {0, 1, 2, 127, 128, 129, 253, 254, 255};
  for (size_t i = 0; i < n; ++i) {
    switch (c) {
      case RANDOM: p[i] = (uint8_t)rng.next(); break;
      case ZEROS: p[i] = 0; break;
      case FULL: p[i] = 255; break;
      case ALTERNATE: p[i] = (i & 1) ? 255 : 0; break;
      case EXTREMES: p[i] = extremes[rng.next() % sizeof extremes]; break;
    }
  }
}

// Sizes: every count around the vector widths (1 to 70) and a few long odd rows.
std::vector<int> sizes() {
  std::vector<int> out;
  for (int w = 1; w <= 70; ++w) out.push_back(w);
  for (int w : {127, 128, 129, 255, 1001}) out.push_back(w);
  return out;
}

std::string where(int size, content c) {
  return "size " + std::to_string(size) + ", content " + std::to_string((int)c);
}

class KernelTwins : public ::testing::TestWithParam<kernel_isa> {
 protected:
  void SetUp() override {
    if (!kernels_for(GetParam(), &simd))
      GTEST_SKIP() << kernel_isa_name(GetParam()) << " is not built in or not run here";
  }
  kernel_table simd{};
  const kernel_table &plain = scalar_kernels;
};

// Large enough for the longest row of any case below (1001 pixels of 8 bytes, plus in-place
// offsets) and for an 8 x 8 block at the widest stride.
constexpr size_t BLOCK = 16384;

TEST_P(KernelTwins, IdctBlock) {
  test_content::lcg rng(1);
  fenced fa(BLOCK), fb(BLOCK);
  for (int stride : {8, 13, 64}) {
    const size_t n = (size_t)stride * 7 + 8;
    uint8_t *a = fa.tail(n), *b = fb.tail(n);
    for (int round = 0; round < 3000; ++round) {
      int16_t quant[64], coeffs[64];
      // Quantisers: random, all 1 (the largest coefficients) or all 255.
      const int qmode = round % 3;
      for (int i = 0; i < 64; ++i)
        quant[i] = (int16_t)(qmode == 0 ? 1 + rng.next() % 255 : qmode == 1 ? 1 : 255);
      // Coefficients so that each product is within the accepted range: sparse random, dense
      // random, or every product at its largest magnitude with random signs.
      const int cmode = (round / 3) % 3;
      for (int i = 0; i < 64; ++i) {
        const int limit = IDCT_SAFE_INPUT / quant[i];
        int v = (int)(rng.next() % (2 * limit + 1)) - limit;
        if (cmode == 0 && rng.next() % 4 != 0) v = 0;
        if (cmode == 2) v = (rng.next() & 1) ? limit : -limit;
        coeffs[i] = (int16_t)v;
      }
      std::memset(a, 0x5a, n);
      std::memset(b, 0x5a, n);
      plain.idct_block(a, stride, coeffs, quant);
      simd.idct_block(b, stride, coeffs, quant);
      ASSERT_EQ(bytes_of(a, n), bytes_of(b, n)) << "stride " << stride << ", round " << round;
    }
  }
}

// The checks the JPEG decoder makes on each block before its transform. Blocks end at the fence;
// a coefficient at each position in turn finds a kernel that skips a lane or reads one too many.
TEST_P(KernelTwins, BlockChecks) {
  test_content::lcg rng(6);
  fenced fa(BLOCK), fb(BLOCK), fq(BLOCK);
  int16_t *a = (int16_t *)fa.tail(128), *b = (int16_t *)fb.tail(128);
  int16_t *quant = (int16_t *)fq.tail(128);

  for (int round = 0; round < 20; ++round) {
    fill((uint8_t *)a, 128, RANDOM, rng);
    std::memcpy(b, a, 128);
    plain.clear_block(a);
    simd.clear_block(b);
    ASSERT_EQ(bytes_of((uint8_t *)a, 128), bytes_of((uint8_t *)b, 128)) << "clear, round " << round;
    ASSERT_EQ(std::vector<uint8_t>(128, 0), bytes_of((uint8_t *)b, 128))
        << "clear, round " << round;
  }

  // Zero, the DC alone, one coefficient at each position, and random blocks.
  for (int round = 0; round < 200; ++round) {
    std::memset(a, 0, 128);
    if (round == 1) a[0] = -1;
    if (round >= 2 && round < 66) a[round - 2] = (int16_t)(round % 2 ? 1 : -32768);
    if (round >= 66) fill((uint8_t *)a, 128, round % 2 ? RANDOM : EXTREMES, rng);
    ASSERT_EQ(plain.block_has_ac(a), simd.block_has_ac(a)) << "has ac, round " << round;
  }

  // Quantisers: random, all 1, all 32767, zeros among them; coefficients at, just past and far
  // past each entry's limit, with both signs, one position at a time or all at once.
  for (int round = 0; round < 3000; ++round) {
    const int qmode = round % 4;
    for (int i = 0; i < 64; ++i) {
      const int r = (int)(rng.next() % 32768);
      quant[i] = (int16_t)(qmode == 0   ? r
                           : qmode == 1 ? 1
                           : qmode == 2 ? 32767
                           : r % 3      ? r % 300
                                        : 0);
    }
    const int cmode = (round / 4) % 4, spot = (int)(rng.next() % 64);
    for (int i = 0; i < 64; ++i) {
      const int q = quant[i] ? quant[i] : 1, limit = IDCT_SAFE_INPUT / q;
      const int sign = (rng.next() & 1) ? 1 : -1;
      int v = sign * limit;
      if (cmode == 1 && i == spot) v = sign * (limit + 1);
      if (cmode == 2) v = (rng.next() & 1) ? sign * (limit + 1) : sign * limit;
      if (cmode == 3) v = (int)(rng.next() % 65536) - 32768;
      a[i] = (int16_t)v;
    }
    ASSERT_EQ(plain.block_fits_idct(a, quant), simd.block_fits_idct(a, quant))
        << "fits, round " << round;
  }
}

// One coefficient at a time, at each position, at the largest accepted magnitude of either sign
// and at a small one: the transform's basis patterns, where a lane or row put in the wrong place
// shows at once.
TEST_P(KernelTwins, IdctBlockBasis) {
  fenced fa(BLOCK), fb(BLOCK);
  for (int stride : {8, 21}) {
    const size_t n = (size_t)stride * 7 + 8;
    uint8_t *a = fa.tail(n), *b = fb.tail(n);
    for (int pos = 0; pos < 64; ++pos)
      for (int value : {IDCT_SAFE_INPUT, -IDCT_SAFE_INPUT, 3, -3}) {
        int16_t quant[64], coeffs[64] = {};
        for (int i = 0; i < 64; ++i) quant[i] = 1;
        coeffs[pos] = (int16_t)value;
        std::memset(a, 0x5a, n);
        std::memset(b, 0x5a, n);
        plain.idct_block(a, stride, coeffs, quant);
        simd.idct_block(b, stride, coeffs, quant);
        ASSERT_EQ(bytes_of(a, n), bytes_of(b, n))
            << "stride " << stride << ", position " << pos << ", value " << value;
      }
  }
}

TEST_P(KernelTwins, UpsampleRows) {
  test_content::lcg rng(2);
  fenced fnear(BLOCK), ffar(BLOCK), fa(BLOCK), fb(BLOCK);
  for (int w : sizes()) {
    for (content c : all_contents) {
      uint8_t *near = fnear.tail(w), *far = ffar.tail(w);
      fill(near, w, c, rng);
      fill(far, w, c == ALTERNATE ? FULL : c, rng);
      uint8_t *a = fa.tail(2 * w), *b = fb.tail(2 * w);
      plain.upsample_h2(a, near, w);
      simd.upsample_h2(b, near, w);
      ASSERT_EQ(bytes_of(a, 2 * w), bytes_of(b, 2 * w)) << "h2, " << where(w, c);
      plain.upsample_hv2(a, near, far, w);
      simd.upsample_hv2(b, near, far, w);
      ASSERT_EQ(bytes_of(a, 2 * w), bytes_of(b, 2 * w)) << "hv2, " << where(w, c);
      a = fa.tail(w);
      b = fb.tail(w);
      plain.upsample_v2(a, near, far, w);
      simd.upsample_v2(b, near, far, w);
      ASSERT_EQ(bytes_of(a, w), bytes_of(b, w)) << "v2, " << where(w, c);
    }
  }
}

TEST_P(KernelTwins, YCbCrToRgb) {
  test_content::lcg rng(3);
  fenced fy(BLOCK), fcb(BLOCK), fcr(BLOCK), fa(BLOCK), fb(BLOCK);
  std::vector<int> counts = sizes();
  counts.push_back(0);
  for (int count : counts) {
    for (content c : all_contents) {
      // Each plane gets its own extreme pattern too, so that chroma at 0 and 255 meets luma at
      // both ends (the clamped cases).
      uint8_t *y = fy.tail(count), *cb = fcb.tail(count), *cr = fcr.tail(count);
      fill(y, count, c, rng);
      fill(cb, count, c == ZEROS ? FULL : c, rng);
      fill(cr, count, c == FULL ? ZEROS : c, rng);
      for (int step : {3, 4}) {
        const size_t n = (size_t)count * step;
        uint8_t *a = fa.tail(n), *b = fb.tail(n);
        plain.ycbcr_to_rgb(a, y, cb, cr, count, step);
        simd.ycbcr_to_rgb(b, y, cb, cr, count, step);
        ASSERT_EQ(bytes_of(a, n), bytes_of(b, n)) << "step " << step << ", " << where(count, c);
      }
    }
  }
}

// Both layouts the PNG decoder uses: separate rows, and in place with the filtered bytes a few
// bytes after the output (d = 1 is the second row of an image).
TEST_P(KernelTwins, UnfilterRow) {
  test_content::lcg rng(4);
  fenced fraw(BLOCK), fprior(BLOCK), fa(BLOCK), fb(BLOCK);
  for (int bpp : {1, 2, 3, 4, 6, 8}) {
    for (int filter = F_NONE; filter <= F_AVG_FIRST; ++filter) {
      for (int w : sizes()) {
        for (content c : all_contents) {
          const size_t n = (size_t)w * bpp;
          uint8_t *raw = fraw.tail(n), *prior = fprior.tail(n);
          fill(raw, n, c, rng);
          fill(prior, n, c == ALTERNATE ? EXTREMES : c, rng);
          const row_filter f = (row_filter)filter;
          const std::string at = "bpp " + std::to_string(bpp) + ", filter " +
                                 std::to_string(filter) + ", " + where(w, c);

          uint8_t *a = fa.tail(n), *b = fb.tail(n);
          plain.unfilter_row(bpp, f, a, prior, raw, n);
          simd.unfilter_row(bpp, f, b, prior, raw, n);
          const std::vector<uint8_t> want = bytes_of(a, n);
          ASSERT_EQ(want, bytes_of(b, n)) << at;

          for (size_t d : {(size_t)1, (size_t)2, (size_t)7}) {
            uint8_t *pa = fa.tail(n + d), *pb = fb.tail(n + d);
            std::memcpy(pa + d, raw, n);
            std::memcpy(pb + d, raw, n);
            plain.unfilter_row(bpp, f, pa, prior, pa + d, n);
            simd.unfilter_row(bpp, f, pb, prior, pb + d, n);
            ASSERT_EQ(want, bytes_of(pa, n)) << "plain in place, d " << d << ", " << at;
            ASSERT_EQ(want, bytes_of(pb, n)) << "in place, d " << d << ", " << at;
          }
        }
      }
    }
  }
}

// Every 16-bit value at each position of a vector, then rows of every length and content.
TEST_P(KernelTwins, Round16To8) {
  test_content::lcg rng(6);
  fenced fsrc(BLOCK), fa(BLOCK), fb(BLOCK);
  std::vector<uint8_t> every(2 * 65536);
  for (unsigned v = 0; v < 65536; ++v) {
    every[2 * v] = (uint8_t)(v >> 8);
    every[2 * v + 1] = (uint8_t)v;
  }
  std::vector<uint8_t> a(65536), b(65536);
  for (size_t shift : {0, 1, 2, 7}) {
    const size_t n = 65536 - shift;
    plain.round16_to_8(a.data(), every.data() + 2 * shift, n);
    simd.round16_to_8(b.data(), every.data() + 2 * shift, n);
    ASSERT_EQ(a, b) << "every value, from " << shift;
  }
  plain.round16_to_8(a.data(), every.data(), 65536);
  for (unsigned v = 0; v < 65536; ++v)
    ASSERT_EQ(a[v], (uint8_t)((v + 128) / 257)) << "v " << v;  // the definition: v / 257 rounded
  std::vector<int> counts = sizes();
  counts.push_back(0);
  for (int count : counts) {
    for (content c : all_contents) {
      const size_t n = (size_t)count;
      uint8_t *src = fsrc.tail(2 * n), *pa = fa.tail(n), *pb = fb.tail(n);
      fill(src, 2 * n, c, rng);
      plain.round16_to_8(pa, src, n);
      simd.round16_to_8(pb, src, n);
      ASSERT_EQ(bytes_of(pa, n), bytes_of(pb, n)) << where(count, c);
    }
  }
}

TEST_P(KernelTwins, RowCopies) {
  test_content::lcg rng(5);
  fenced fsrc(BLOCK), fa(BLOCK), fb(BLOCK), fr(BLOCK), fg(BLOCK), fbl(BLOCK), fal(BLOCK);
  std::vector<int> counts = sizes();
  counts.push_back(0);
  for (int count : counts) {
    for (content c : all_contents) {
      const size_t px = (size_t)count;
      for (int n : {3, 4}) {
        uint8_t *src = fsrc.tail(px * n), *a = fa.tail(px * n), *b = fb.tail(px * n);
        fill(src, px * n, c, rng);
        if (n == 3) {
          plain.bgr_to_rgb(a, src, px);
          simd.bgr_to_rgb(b, src, px);
        } else {
          plain.bgra_to_rgba(a, src, px);
          simd.bgra_to_rgba(b, src, px);
        }
        ASSERT_EQ(bytes_of(a, px * n), bytes_of(b, px * n)) << n << " bytes, " << where(count, c);
      }

      uint8_t *r = fr.tail(px), *g = fg.tail(px), *bl = fbl.tail(px), *al = fal.tail(px);
      fill(r, px, c, rng);
      fill(g, px, RANDOM, rng);
      fill(bl, px, c, rng);
      fill(al, px, RANDOM, rng);
      uint8_t *a = fa.tail(px * 4), *b = fb.tail(px * 4);
      for (const uint8_t *alpha : {(const uint8_t *)al, (const uint8_t *)nullptr}) {
        plain.planes_to_rgba(a, r, g, bl, alpha, px);
        simd.planes_to_rgba(b, r, g, bl, alpha, px);
        ASSERT_EQ(bytes_of(a, px * 4), bytes_of(b, px * 4))
            << "planes, " << (alpha ? "with" : "without") << " alpha, " << where(count, c);
      }
    }
  }
}

std::string isa_test_name(const ::testing::TestParamInfo<kernel_isa> &info) {
  return kernel_isa_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Isa, KernelTwins, ::testing::Values(ISA_SSE2, ISA_SSSE3, ISA_AVX2),
                         isa_test_name);

// The table is all function pointers; none may be left unset by any set's file.
using any_fn = void (*)();
static_assert(sizeof(kernel_table) % sizeof(any_fn) == 0);
constexpr size_t table_entries = sizeof(kernel_table) / sizeof(any_fn);

bool complete(const kernel_table &t) {
  any_fn entries[table_entries];
  std::memcpy(entries, &t, sizeof t);
  for (any_fn e : entries)
    if (e == nullptr) return false;
  return true;
}

TEST(Kernels, EveryTableIsCompleteAndTheBestIsChosen) {
  kernel_table best = scalar_kernels;
  for (int isa = ISA_SCALAR; isa < ISA_COUNT; ++isa) {
    kernel_table t{};
    if (!kernels_for((kernel_isa)isa, &t)) continue;
    EXPECT_TRUE(complete(t)) << kernel_isa_name((kernel_isa)isa);
    best = t;
  }
  EXPECT_EQ(0, std::memcmp(&best, &kernels(), sizeof best));
#if !VEKI_X86_KERNELS
  // Without SIMD kernels only the plain table exists.
  EXPECT_EQ(0, std::memcmp(&scalar_kernels, &kernels(), sizeof best));
  kernel_table t{};
  EXPECT_EQ(0, kernels_for(ISA_SSE2, &t));
#endif
}

}  // namespace
