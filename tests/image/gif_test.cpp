// The GIF decoder on small files built field by field: what each part of the format does to the
// canvas, every failure reason, hostile fields, every entry point and the vekimg tool.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/kit/gif_builder.h"
#include "tests/image/temp_dir.h"
#include "vek_image/image_internal.h"
#include "vek_image/vek_image.h"

// The decoder's internals under test.
using namespace veki;

namespace {

using gif_builder::bytes;

// ---- Files written field by field --------------------------------------------------------------

struct gif_file {
  bytes b;
  gif_file &u8(int v) {
    b.push_back((uint8_t)v);
    return *this;
  }
  gif_file &u16(unsigned v) {
    gif_builder::put16(b, v);
    return *this;
  }
  gif_file &text(const char *s) {
    while (*s) b.push_back((uint8_t)*s++);
    return *this;
  }
  gif_file &raw(const bytes &more) {
    b.insert(b.end(), more.begin(), more.end());
    return *this;
  }
};

// Colour i of every table in these tests: easy to tell apart, never all zero.
uint8_t red_of(int i) { return (uint8_t)(10 + i); }
uint8_t green_of(int i) { return (uint8_t)(200 - i); }
uint8_t blue_of(int i) { return (uint8_t)(i * 3); }

bytes table(int entries) {
  bytes t;
  for (int i = 0; i < entries; ++i) {
    t.push_back(red_of(i));
    t.push_back(green_of(i));
    t.push_back(blue_of(i));
  }
  return t;
}

// "GIF89a", the logical screen and, when size_code >= 0, a global table of 2 << size_code entries.
gif_file screen(unsigned w, unsigned h, int size_code = 1, int bg = 0) {
  gif_file f;
  f.text("GIF89a").u16(w).u16(h);
  f.u8(size_code >= 0 ? 0x80 | size_code : 0).u8(bg).u8(0);
  if (size_code >= 0) f.raw(table(2 << size_code));
  return f;
}

gif_file &descriptor(gif_file &f, unsigned x, unsigned y, unsigned w, unsigned h, int flags = 0) {
  return f.u8(0x2C).u16(x).u16(y).u16(w).u16(h).u8(flags);
}

// A raster from codes given with their widths, in sub-blocks of block_size bytes.
bytes raster(int min_size, const std::vector<std::pair<uint32_t, int>> &codes,
             size_t block_size = 255, bool terminator = true) {
  gif_builder::bit_writer bits;
  for (auto [code, width] : codes) bits.put(code, width);
  bytes out{(uint8_t)min_size};
  bytes blocks = gif_builder::sub_blocks(bits.finish(), block_size, terminator);
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

// A raster of the given indices through the encoder.
bytes encoded_raster(const bytes &indices, gif_builder::lzw_options o = {}) {
  bytes out{(uint8_t)o.min_code_size};
  bytes blocks = gif_builder::sub_blocks(gif_builder::lzw_encode(indices, o));
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

struct loaded {
  bool ok = false;
  int w = 0, h = 0, n = 0;
  bytes px;
  std::string failure;
};

loaded load(const bytes &file, int req_comp = 0) {
  loaded r;
  unsigned char *p = veki_load_buffer(file.data(), (int)file.size(), &r.w, &r.h, &r.n, req_comp);
  r.failure = veki_last_failure() ? veki_last_failure() : "(null)";
  if (p == nullptr) return r;
  r.ok = true;
  r.px.assign(p, p + (size_t)r.w * r.h * (req_comp ? req_comp : r.n));
  veki_free_pixels(p);
  return r;
}

bytes rgba(int r, int g, int b, int a) { return {(uint8_t)r, (uint8_t)g, (uint8_t)b, (uint8_t)a}; }
bytes colour(int i, int alpha = 255) { return rgba(red_of(i), green_of(i), blue_of(i), alpha); }
bytes pixel(const loaded &l, int x, int y) {
  size_t at = ((size_t)y * l.w + x) * 4;
  return bytes(l.px.begin() + (long)at, l.px.begin() + (long)at + 4);
}

// ---- What the format's parts do to the canvas --------------------------------------------------

TEST(Gif, OnePixelWithGlobalTable) {
  gif_file f = screen(1, 1, 1);
  descriptor(f, 0, 0, 1, 1).raw(raster(2, {{4, 3}, {2, 3}, {5, 3}})).u8(0x3B);
  loaded l = load(f.b);
  ASSERT_TRUE(l.ok) << l.failure;
  EXPECT_EQ(l.w, 1);
  EXPECT_EQ(l.h, 1);
  EXPECT_EQ(l.n, 4);
  EXPECT_EQ(l.px, colour(2));
  EXPECT_EQ(l.failure, "");  // the header leaves the empty reason behind a success
}

TEST(Gif, FrameSmallerThanScreenLeavesBackgroundWithAlphaZero) {
  gif_file f = screen(4, 3, 2, 6);
  descriptor(f, 1, 1, 2, 1).raw(raster(2, {{4, 3}, {1, 3}, {3, 3}, {5, 3}})).u8(0x3B);
  loaded l = load(f.b);
  ASSERT_TRUE(l.ok) << l.failure;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      SCOPED_TRACE("x " + std::to_string(x) + " y " + std::to_string(y));
      if (y == 1 && x == 1)
        EXPECT_EQ(pixel(l, x, y), colour(1));
      else if (y == 1 && x == 2)
        EXPECT_EQ(pixel(l, x, y), colour(3));
      else
        EXPECT_EQ(pixel(l, x, y), colour(6, 0));
    }
}

TEST(Gif, NoGlobalTableMeansAZeroBackground) {
  gif_file f = screen(3, 1, -1, 5);
  descriptor(f, 0, 0, 1, 1, 0x80 | 1).raw(table(4)).raw(raster(2, {{4, 3}, {2, 3}, {5, 3}}));
  loaded l = load(f.b);
  ASSERT_TRUE(l.ok) << l.failure;
  EXPECT_EQ(pixel(l, 0, 0), colour(2));
  EXPECT_EQ(pixel(l, 1, 0), rgba(0, 0, 0, 0));
  EXPECT_EQ(pixel(l, 2, 0), rgba(0, 0, 0, 0));
}

// Index 1 is transparent in both files; only the one whose transparency bit is set shows the
// background there.
TEST(Gif, TransparentIndexOnlyWithItsFlag) {
  for (int flags : {0, 1}) {
    SCOPED_TRACE("control flags " + std::to_string(flags));
    gif_file f = screen(2, 1, 1, 3);
    f.u8(0x21).u8(0xF9).u8(4).u8(flags).u16(0).u8(1).u8(0);
    descriptor(f, 0, 0, 2, 1).raw(raster(2, {{4, 3}, {1, 3}, {2, 3}, {5, 3}}));
    loaded l = load(f.b);
    ASSERT_TRUE(l.ok) << l.failure;
    EXPECT_EQ(pixel(l, 0, 0), flags ? colour(3, 0) : colour(1));
    EXPECT_EQ(pixel(l, 1, 0), colour(2));
  }
}

TEST(Gif, LocalTableColoursWithOnlyTheTransparentEntryClear) {
  gif_file f = screen(3, 1, 1, 0);
  f.u8(0x21).u8(0xF9).u8(4).u8(1).u16(0).u8(2).u8(0);
  bytes local;
  for (int i = 0; i < 4; ++i) local.insert(local.end(), {(uint8_t)(100 + i), 7, 8});
  descriptor(f, 0, 0, 3, 1, 0x80 | 1).raw(local);
  // The third code makes next free 8: the end code is 4 bits wide.
  f.raw(raster(2, {{4, 3}, {0, 3}, {3, 3}, {2, 3}, {5, 4}}));
  loaded l = load(f.b);
  ASSERT_TRUE(l.ok) << l.failure;
  EXPECT_EQ(pixel(l, 0, 0), rgba(100, 7, 8, 255));
  EXPECT_EQ(pixel(l, 1, 0), rgba(103, 7, 8, 255));
  EXPECT_EQ(pixel(l, 2, 0), colour(0, 0));  // transparent: the global background stays
}

// Indices past a table: the global table's unused entries are opaque black, a local table's are
// transparent.
TEST(Gif, IndicesPastTheTable) {
  for (bool local : {false, true}) {
    SCOPED_TRACE(local ? "local" : "global");
    gif_file f = screen(2, 1, local ? -1 : 1, 0);
    descriptor(f, 0, 0, 2, 1, local ? 0x80 | 1 : 0);
    if (local) f.raw(table(4));
    // Minimum code size 3: clear 8, end 9; index 6 lies past the 4-entry table.
    f.raw(raster(3, {{8, 4}, {1, 4}, {6, 4}, {9, 4}}));
    loaded l = load(f.b);
    ASSERT_TRUE(l.ok) << l.failure;
    EXPECT_EQ(pixel(l, 0, 0), colour(1));
    EXPECT_EQ(pixel(l, 1, 0), local ? rgba(0, 0, 0, 0) : rgba(0, 0, 0, 255));
  }
}

// Stream positions 0-9 land on rows 0, 8 (first pass), 4 (second), 2, 6 (third), then 1, 3, 5,
// 7, 9.
TEST(Gif, InterlacedOneByTenFillsRowsPassByPass) {
  gif_file f = screen(1, 10, 3);
  bytes indices{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  gif_builder::lzw_options o;
  o.min_code_size = 4;
  descriptor(f, 0, 0, 1, 10, 0x40).raw(encoded_raster(indices, o));
  loaded l = load(f.b);
  ASSERT_TRUE(l.ok) << l.failure;
  const int row_of_position[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
  for (int p = 0; p < 10; ++p) EXPECT_EQ(pixel(l, 0, row_of_position[p]), colour(p)) << p;
}

TEST(Gif, RasterEndingWithoutEndCodeKeepsPixelsSoFar) {
  gif_file f = screen(6, 1, 1, 2);
  // Four pixels in exactly two bytes (the fourth code is 4 bits wide), then the zero-length
  // sub-block with no end code.
  descriptor(f, 0, 0, 6, 1).raw(raster(2, {{4, 3}, {1, 3}, {3, 3}, {1, 3}, {0, 4}}));
  loaded l = load(f.b);
  ASSERT_TRUE(l.ok) << l.failure;
  const int want[4] = {1, 3, 1, 0};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(pixel(l, x, 0), colour(want[x])) << x;
  EXPECT_EQ(pixel(l, 4, 0), colour(2, 0));
  EXPECT_EQ(pixel(l, 5, 0), colour(2, 0));
}

// Minimum code size 2: after the clear the next free code is 6; the third code defines entry 7,
// making it 8, and from there codes are 4 bits wide. Reading the last two codes at 3 bits would
// give other pixels.
TEST(Gif, CodeSizeGrowsWhenNextFreeReachesEight) {
  gif_file f = screen(5, 1, 1);
  descriptor(f, 0, 0, 5, 1);
  f.raw(raster(2, {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {6, 4}, {5, 4}}));
  loaded l = load(f.b);
  ASSERT_TRUE(l.ok) << l.failure;
  const int want[5] = {1, 2, 3, 1, 2};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(pixel(l, x, 0), colour(want[x])) << x;
}

// A code equal to the next free one stands for the previous string plus its own first byte.
TEST(Gif, CodeDefiningItself) {
  gif_file f = screen(7, 1, 1);
  descriptor(f, 0, 0, 7, 1);
  // 2, then 6 = "2 2", then 7 = "2 2 2" (each defined by its own use).
  f.raw(raster(2, {{4, 3}, {2, 3}, {6, 3}, {7, 3}, {5, 4}}));
  loaded l = load(f.b);
  ASSERT_TRUE(l.ok) << l.failure;
  EXPECT_EQ(l.px.size(), 7u * 4);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(pixel(l, x, 0), colour(2)) << x;
  EXPECT_EQ(pixel(l, 6, 0), colour(0, 0));
}

TEST(Gif, ClearCodeRestartsTheTable) {
  gif_file f = screen(6, 1, 1);
  descriptor(f, 0, 0, 6, 1);
  // 1, 2 (entry 6 = "1 2"), 6, clear, 3, 3: after the clear 6 is free again and 3 plain.
  f.raw(raster(2, {{4, 3}, {1, 3}, {2, 3}, {6, 3}, {4, 4}, {3, 3}, {3, 3}, {5, 3}}));
  loaded l = load(f.b);
  ASSERT_TRUE(l.ok) << l.failure;
  const int want[6] = {1, 2, 1, 2, 3, 3};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(pixel(l, x, 0), colour(want[x])) << x;
}

// Pixels past the frame's last row are dropped; the codes are still checked.
TEST(Gif, PixelsPastTheFrameAreDropped) {
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "plain");
    gif_file f = screen(3, 3, 3, 7);
    bytes indices;
    for (int i = 0; i < 40; ++i) indices.push_back((uint8_t)(i % 6));
    gif_builder::lzw_options o;
    o.min_code_size = 4;
    descriptor(f, 1, 1, 2, 2, interlaced ? 0x40 : 0).raw(encoded_raster(indices, o));
    loaded l = load(f.b);
    ASSERT_TRUE(l.ok) << l.failure;
    EXPECT_EQ(pixel(l, 1, 1), colour(0));
    EXPECT_EQ(pixel(l, 2, 1), colour(1));
    EXPECT_EQ(pixel(l, 1, 2), colour(2));
    EXPECT_EQ(pixel(l, 2, 2), colour(3));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(pixel(l, i, 0), colour(7, 0));
      EXPECT_EQ(pixel(l, 0, i), colour(7, 0));
    }
  }
  gif_file bad = screen(2, 1, 1);
  // Next free is 8 after the fourth code; 9 is past it.
  descriptor(bad, 0, 0, 2, 1).raw(raster(2, {{4, 3}, {1, 3}, {1, 3}, {1, 3}, {9, 4}, {5, 4}}));
  EXPECT_EQ(load(bad.b).failure, "illegal code in raster");
}

// Minimum code sizes outside the usual 2 to 8: 0 and 1 (clear at 1 and 2), and 9 to 11 whose roots
// above 255 are taken modulo 256 as colour indices.
TEST(Gif, UnusualMinimumCodeSizes) {
  {
    gif_file f = screen(3, 1, 0);
    // Size 0: clear 1, end 2, next free 3, codes 1 bit wide; the second code makes next free 4
    // and the width 2.
    descriptor(f, 0, 0, 3, 1).raw(raster(0, {{1, 1}, {0, 1}, {0, 1}, {3, 2}, {2, 2}}));
    loaded l = load(f.b);
    ASSERT_TRUE(l.ok) << l.failure;
    EXPECT_EQ(pixel(l, 2, 0), colour(0));
  }
  {
    gif_file f = screen(3, 1, 0);
    // Size 1: clear 2, end 3; the first code already makes next free 4 and the width 3.
    descriptor(f, 0, 0, 3, 1).raw(raster(1, {{2, 2}, {1, 2}, {0, 3}, {1, 3}, {3, 3}}));
    loaded l = load(f.b);
    ASSERT_TRUE(l.ok) << l.failure;
    EXPECT_EQ(pixel(l, 0, 0), colour(1));
    EXPECT_EQ(pixel(l, 1, 0), colour(0));
    EXPECT_EQ(pixel(l, 2, 0), colour(1));
  }
  for (int m : {9, 10, 11}) {
    SCOPED_TRACE("minimum code size " + std::to_string(m));
    gif_file f = screen(3, 1, 7);
    uint32_t clear = 1u << m;
    descriptor(f, 0, 0, 3, 1);
    f.raw(raster(
        m, {{clear, m + 1}, {7, m + 1}, {256 + 9, m + 1}, {clear + 2, m + 1}, {clear + 1, m + 1}}));
    loaded l = load(f.b);
    ASSERT_TRUE(l.ok) << l.failure;
    EXPECT_EQ(pixel(l, 0, 0), colour(7));
    EXPECT_EQ(pixel(l, 1, 0), colour(9));
    EXPECT_EQ(pixel(l, 2, 0), colour(7));
  }
}

// A control extension whose block size is not 4 is skipped by that size, and nothing else: the
// next byte is read as the next block introducer. Its transparency is not used.
TEST(Gif, ControlExtensionOfOtherSize) {
  gif_file f = screen(1, 1, 1);
  f.u8(0x21).u8(0xF9).u8(5).u8(1).u16(0).u8(2).u8(0);
  descriptor(f, 0, 0, 1, 1).raw(raster(2, {{4, 3}, {2, 3}, {5, 3}}));
  loaded l = load(f.b);
  ASSERT_TRUE(l.ok) << l.failure;
  EXPECT_EQ(l.px, colour(2));
}

// ---- Deferred clear: a full table goes on without new entries at 12 bits ----------------------

TEST(Gif, FullTableGoesOnWithoutClear) {
  // Noise in 256 colours fills the table within a few thousand codes; the rest of the picture is
  // coded with the full table, which only a reader that keeps going can decode.
  const unsigned w = 64, h = 160;
  bytes indices = gif_builder::noise_indices(w, h, 256, 3);
  for (bool late_clear : {false, true}) {
    SCOPED_TRACE(late_clear ? "with a late clear" : "never cleared");
    gif_builder::lzw_options o;
    o.full = gif_builder::when_full::keep_going;
    o.clear_after_full = late_clear ? 700 : 0;
    gif_file f = screen(w, h, 7);
    descriptor(f, 0, 0, w, h).raw(encoded_raster(indices, o));
    loaded l = load(f.b);
    ASSERT_TRUE(l.ok) << l.failure;
    for (size_t i = 0; i < indices.size(); ++i)
      ASSERT_EQ(bytes(l.px.begin() + (long)i * 4, l.px.begin() + (long)i * 4 + 4),
                colour(indices[i]))
          << "pixel " << i;
  }
}

// The longest strings the table can hold: after one index, every code is the next free one, so
// entry k stands for k - 256 copies of the index (minimum code size 8), up to 3839 of them in
// entry 4095; that entry is then repeated with the table full. Writing out a string takes time
// in its length and nothing more.
TEST(Gif, LongestStrings) {
  const unsigned w = 4000, h = 2000;
  gif_builder::code_stream cs(8);
  cs.put(cs.clear);
  cs.put(5);
  size_t pixels = 1;
  for (uint32_t k = 258; k < 4096; ++k) {
    cs.put(k);
    pixels += k - 256;
  }
  for (; pixels < (size_t)w * h; pixels += 3839) cs.put(4095);
  cs.put(cs.end);
  bytes r{8};
  bytes blocks = gif_builder::sub_blocks(cs.bits.finish());
  r.insert(r.end(), blocks.begin(), blocks.end());
  gif_file f = screen(w, h, 7);
  descriptor(f, 0, 0, w, h).raw(r);
  loaded l = load(f.b);
  ASSERT_TRUE(l.ok) << l.failure;
  bytes want = colour(5);
  size_t bad = 0;
  for (size_t i = 0; i < (size_t)w * h; ++i) bad += std::memcmp(&l.px[i * 4], want.data(), 4) != 0;
  EXPECT_EQ(bad, 0u);
}

// ---- Failure reasons ---------------------------------------------------------------------------

struct failure_case {
  const char *name;
  bytes file;
  const char *reason;
};

std::vector<failure_case> failure_cases() {
  std::vector<failure_case> cases;
  auto image = [](gif_file f, const bytes &r) {
    descriptor(f, 0, 0, 2, 1).raw(r).u8(0x3B);
    return f.b;
  };
  const bytes good_raster = raster(2, {{4, 3}, {1, 3}, {2, 3}, {5, 3}});

  {
    gif_file f = screen(2, 1);
    f.u8(0x00);
    cases.push_back({"block introducer 0", f.b, "unknown code"});
  }
  {
    gif_file f = screen(2, 1);
    f.u8(0x21).u8(0xFE).u8(3).text("abc");  // comment, then the data ends
    cases.push_back({"data ends after an extension", f.b, "unknown code"});
  }
  cases.push_back({"data ends after the header", screen(2, 1).b, "unknown code"});
  {
    gif_file f = screen(2, 1);
    f.u8(0x21).u8(0xF9).u8(4).u8(1).u16(0).u8(0).u8(0).u8(0x3B);
    cases.push_back({"trailer before any image", f.b, VEKI_FAIL_NO_IMAGE});
  }
  cases.push_back({"code past next free", image(screen(2, 1), raster(2, {{4, 3}, {7, 3}})),
                   "illegal code in raster"});
  cases.push_back({"next free code right after the clear",
                   image(screen(2, 1), raster(2, {{4, 3}, {6, 3}})), "illegal code in raster"});
  // Checked before the missing clear code: a code past next free is illegal first.
  cases.push_back({"code past next free without clear", image(screen(2, 1), raster(2, {{7, 3}})),
                   "illegal code in raster"});
  cases.push_back(
      {"minimum code size 12", image(screen(2, 1), raster(12, {{4096, 13}})), "bad code size"});
  cases.push_back({"minimum code size 255", image(screen(2, 1), raster(255, {})), "bad code size"});
  cases.push_back({"zero width", screen(0, 5).b, "0-pixel image"});
  cases.push_back({"zero height", screen(5, 0).b, "0-pixel image"});
  // 65535 x 65535 x 4 bytes is about 17 GB; 32768 x 16385 x 4 is 2^31 + 2^17, just past the
  // largest block.
  cases.push_back({"largest screen", screen(65535, 65535).b, "too large"});
  cases.push_back({"screen just past the largest block", screen(32768, 16385).b, "too large"});
  return cases;
}

TEST(Gif, EveryFailureReason) {
  for (const failure_case &c : failure_cases()) {
    SCOPED_TRACE(c.name);
    loaded l = load(c.file);
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.failure, c.reason);
    // The float path reports any 8-bit failure as an unknown type.
    int w, h, n;
    float *f = veki_load_float_buffer(c.file.data(), (int)c.file.size(), &w, &h, &n, 0);
    EXPECT_EQ(f, nullptr);
    veki_free_pixels(f);
    EXPECT_STREQ(veki_last_failure(), "unknown image type");
    // A failed load leaves every out-parameter as the caller had it, even when the screen
    // descriptor was fine and only the image failed.
    w = h = n = -7;
    unsigned char *p = veki_load_buffer(c.file.data(), (int)c.file.size(), &w, &h, &n, 0);
    EXPECT_EQ(p, nullptr);
    veki_free_pixels(p);
    EXPECT_EQ(w, -7);
    EXPECT_EQ(h, -7);
    EXPECT_EQ(n, -7);
  }
}

// The signature check of the decoder itself (the probe in front of it turns such files away as
// an unknown type).
TEST(Gif, DecoderRefusesWrongSignature) {
  for (const char *sig : {"GIF87b", "GIF88a", "GIF9", "gif89a"}) {
    SCOPED_TRACE(sig);
    gif_file f;
    f.text(sig).u16(1).u16(1).u8(0).u8(0).u8(0);
    veki_context s;
    context_from_memory(&s, f.b.data(), (int)f.b.size());
    int w = 0, h = 0, n = 0;
    EXPECT_EQ(gif_load(&s, &w, &h, &n, 0), nullptr);
    EXPECT_STREQ(veki_last_failure(), "not GIF");
    context_from_memory(&s, f.b.data(), (int)f.b.size());
    EXPECT_EQ(gif_probe(&s), 0);
    EXPECT_EQ(veki_load_buffer(f.b.data(), (int)f.b.size(), &w, &h, &n, 0), nullptr);
    EXPECT_STREQ(veki_last_failure(), "unknown image type");
  }
}

// ---- Hostile fields that must stay inside the buffers ------------------------------------------

TEST(Gif, EmptyFramesWriteNothing) {
  // Zero-sized frames at the far edges: there is no pixel to write, whatever the raster holds.
  struct empty_case {
    unsigned x, y, w, h;
    int flags;
  };
  for (empty_case c : {empty_case{4, 0, 0, 3, 0}, empty_case{0, 3, 4, 0, 0},
                       empty_case{4, 3, 0, 0, 0x40}, empty_case{4, 1, 0, 2, 0x40}}) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.w) + "x" +
                 std::to_string(c.h));
    gif_file f = screen(4, 3, 1, 1);
    descriptor(f, c.x, c.y, c.w, c.h, c.flags);
    f.raw(encoded_raster(gif_builder::noise_indices(50, 1, 4, 9), {.min_code_size = 2}));
    loaded l = load(f.b);
    ASSERT_TRUE(l.ok) << l.failure;
    for (int i = 0; i < 12; ++i) EXPECT_EQ(pixel(l, i % 4, i / 4), colour(1, 0));
  }
}

TEST(Gif, TruncatedFilesDecodeWhatIsThere) {
  gif_file f = screen(40, 30, 7);
  descriptor(f, 0, 0, 40, 30).raw(encoded_raster(gif_builder::photo_indices(40, 30, 256, 2)));
  f.u8(0x3B);
  loaded whole = load(f.b);
  ASSERT_TRUE(whole.ok);
  // Past the end every byte reads as 0: a cut after the image introducer leaves a frame of zero
  // fields (or a short raster), which decodes; a cut before it reads block introducer 0.
  const size_t descriptor_at = 13 + 256 * 3;
  const size_t raster_at = descriptor_at + 10 + 1;
  for (size_t len = 0; len <= descriptor_at; len += 7) {
    bytes cut(f.b.begin(), f.b.begin() + (long)len);
    EXPECT_FALSE(load(cut).ok) << len;
  }
  for (size_t len = descriptor_at + 1; len < f.b.size(); len += len < raster_at ? 1 : 37) {
    SCOPED_TRACE("first " + std::to_string(len) + " bytes");
    bytes cut(f.b.begin(), f.b.begin() + (long)len);
    loaded l = load(cut);
    ASSERT_TRUE(l.ok) << l.failure;
    ASSERT_EQ(l.px.size(), whole.px.size());
    // Once the clear and the first code are in, the first pixel is the whole file's.
    if (len >= raster_at + 4) {
      EXPECT_EQ(std::memcmp(l.px.data(), whole.px.data(), 4), 0);
    }
  }
}

// ---- Component counts, float and every entry point ---------------------------------------------

bytes small_picture() {
  gif_file f = screen(3, 2, 1, 0);
  f.u8(0x21).u8(0xF9).u8(4).u8(1).u16(0).u8(3).u8(0);
  descriptor(f, 0, 0, 3, 2).raw(encoded_raster({1, 2, 3, 0, 1, 2}, {.min_code_size = 2}));
  f.u8(0x3B);
  return f.b;
}

TEST(Gif, EveryComponentCount) {
  bytes file = small_picture();
  loaded base = load(file, 0);
  ASSERT_TRUE(base.ok) << base.failure;
  ASSERT_EQ(base.n, 4);
  EXPECT_EQ(pixel(base, 2, 0), colour(0, 0));  // index 3 is transparent
  EXPECT_EQ(pixel(base, 0, 1), colour(0, 255));
  for (int req = 1; req <= 4; ++req) {
    SCOPED_TRACE("req_comp " + std::to_string(req));
    loaded l = load(file, req);
    ASSERT_TRUE(l.ok) << l.failure;
    EXPECT_EQ(l.n, 4);
    ASSERT_EQ(l.px.size(), 6u * req);
    for (int i = 0; i < 6; ++i) {
      const uint8_t *p = &base.px[i * 4];
      const uint8_t *q = &l.px[i * req];
      int y = (77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8;
      switch (req) {
        case 1: EXPECT_EQ(q[0], y); break;
        case 2:
          EXPECT_EQ(q[0], y);
          EXPECT_EQ(q[1], p[3]);
          break;
        default:
          for (int k = 0; k < req; ++k) EXPECT_EQ(q[k], p[k]) << i << " " << k;
      }
    }
  }
}

TEST(Gif, FloatLoad) {
  bytes file = small_picture();
  loaded base = load(file, 0);
  ASSERT_TRUE(base.ok);
  for (int req : {0, 3, 4}) {
    SCOPED_TRACE("req_comp " + std::to_string(req));
    int w, h, n;
    float *f = veki_load_float_buffer(file.data(), (int)file.size(), &w, &h, &n, req);
    ASSERT_NE(f, nullptr) << veki_last_failure();
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(n, 4);
    int out_n = req ? req : 4;
    for (int i = 0; i < 6; ++i) {
      for (int k = 0; k < 3; ++k) {
        float want = (float)std::pow((double)(base.px[i * 4 + k] / 255.0f), (double)2.2f);
        EXPECT_FLOAT_EQ(f[i * out_n + k], want) << i << " " << k;
      }
      if (out_n == 4) {
        EXPECT_FLOAT_EQ(f[i * 4 + 3], base.px[i * 4 + 3] / 255.0f);
      }
    }
    veki_free_pixels(f);
  }
}

struct vector_source {
  const bytes *data;
  size_t at = 0;
};
int vs_read(void *user, char *out, int n) {
  auto *s = (vector_source *)user;
  size_t k = std::min((size_t)n, s->data->size() - s->at);
  std::memcpy(out, s->data->data() + s->at, k);
  s->at += k;
  return (int)k;
}
void vs_skip(void *user, int n) {
  auto *s = (vector_source *)user;
  s->at = std::min(s->data->size(), s->at + (size_t)n);
}
int vs_eof(void *user) {
  auto *s = (vector_source *)user;
  return s->at >= s->data->size();
}
const veki_io vs_io = {vs_read, vs_skip, vs_eof};

using test_files::write_temp;

TEST(Gif, EveryEntryPointDecodesAlike) {
  gif_builder::image im;
  im.w = 300;  // several 128-byte blocks through callbacks and files
  im.h = 40;
  im.global_size_code = 7;
  im.global_table = gif_builder::palette(256, 4);
  gif_builder::frame fr;
  fr.x = 10;
  fr.y = 5;
  fr.w = 200;
  fr.h = 30;
  fr.interlace = true;
  fr.indices = gif_builder::photo_indices(200, 30, 256, 8);
  im.frames.push_back(fr);
  bytes file = gif_builder::encode(im);
  loaded want = load(file);
  ASSERT_TRUE(want.ok) << want.failure;
  std::string path = write_temp("entry_points.gif", file);

  int w, h, n;
  auto same = [&](unsigned char *p, const char *what) {
    ASSERT_NE(p, nullptr) << what << ": " << veki_last_failure();
    EXPECT_EQ(w, 300) << what;
    EXPECT_EQ(h, 40) << what;
    EXPECT_EQ(std::memcmp(p, want.px.data(), want.px.size()), 0) << what;
    veki_free_pixels(p);
  };
  same(veki_load_path(path.c_str(), &w, &h, &n, 0), "path");
  FILE *fp = std::fopen(path.c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  same(veki_load_stream(fp, &w, &h, &n, 0), "stream");
  std::fclose(fp);
  vector_source src{&file};
  same(veki_load_io(&vs_io, &src, &w, &h, &n, 0), "callbacks");

  float *f = veki_load_float_path(path.c_str(), &w, &h, &n, 4);
  ASSERT_NE(f, nullptr);
  EXPECT_FLOAT_EQ(f[3], want.px[3] / 255.0f);
  veki_free_pixels(f);

  // Queries: the header only, through every source; the stream's position is kept.
  w = h = n = 0;
  EXPECT_EQ(veki_query_buffer(file.data(), (int)file.size(), &w, &h, &n), 1);
  EXPECT_EQ(w * 1000 + h * 10 + n, 300 * 1000 + 40 * 10 + 4);
  w = h = n = 0;
  EXPECT_EQ(veki_query_path(path.c_str(), &w, &h, &n), 1);
  EXPECT_EQ(w * 1000 + h * 10 + n, 300 * 1000 + 40 * 10 + 4);
  src.at = 0;
  w = h = n = 0;
  EXPECT_EQ(veki_query_io(&vs_io, &src, &w, &h, &n), 1);
  EXPECT_EQ(w * 1000 + h * 10 + n, 300 * 1000 + 40 * 10 + 4);
  fp = std::fopen(path.c_str(), "rb");
  std::fseek(fp, 0, SEEK_SET);
  EXPECT_EQ(veki_query_stream(fp, &w, &h, &n), 1);
  EXPECT_EQ(std::ftell(fp), 0);
  std::fclose(fp);
  std::remove(path.c_str());
}

// A query reads the header only: a file whose raster is broken still answers; a screen that
// cannot be decoded does not.
TEST(Gif, QueryReadsTheHeaderOnly) {
  gif_file broken = screen(7, 9);
  descriptor(broken, 0, 0, 1, 1).raw(raster(2, {{7, 3}}));
  int w = 0, h = 0, n = 0;
  EXPECT_EQ(veki_query_buffer(broken.b.data(), (int)broken.b.size(), &w, &h, &n), 1);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(h, 9);
  EXPECT_EQ(n, 4);
  for (const bytes &file : {screen(0, 9).b, screen(65535, 65535).b}) {
    EXPECT_EQ(veki_query_buffer(file.data(), (int)file.size(), &w, &h, &n), 0);
    EXPECT_STREQ(veki_last_failure(), "unknown image type");
  }
}

// ---- The vekimg tool ----------------------------------------------------------------------------

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Gif, VekimgInfoAndDecode) {
  std::string gif = write_temp("vekimg_picture.gif", small_picture());
  std::string out = test_files::temp_dir() + "/vekimg_gif_stdout";
  std::string pam = test_files::temp_dir() + "/vekimg_gif.pam";
  int status = std::system((std::string(VEKIMG_PATH) + " info " + gif + " >" + out).c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(out), "3 2 4\n");
  status = std::system((std::string(VEKIMG_PATH) + " decode " + gif + " " + pam).c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string header = "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  std::string file = slurp(pam);
  ASSERT_EQ(file.substr(0, header.size()), header);
  loaded want = load(small_picture());
  EXPECT_EQ(file.substr(header.size()), std::string(want.px.begin(), want.px.end()));

  // A broken raster fails with the file's name and the decoder's reason.
  gif_file bad = screen(2, 1);
  descriptor(bad, 0, 0, 2, 1).raw(raster(2, {{7, 3}}));
  std::string bad_path = write_temp("vekimg_broken.gif", bad.b);
  std::string err = test_files::temp_dir() + "/vekimg_gif_stderr";
  status = std::system(
      (std::string(VEKIMG_PATH) + " decode " + bad_path + " " + pam + " 2>" + err).c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(slurp(err), "vekimg: " + bad_path + ": illegal code in raster\n");
}

}  // namespace
