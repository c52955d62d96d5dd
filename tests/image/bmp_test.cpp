// The BMP decoder on files written byte by byte: every header size, bit depth, mask form and row
// order, compared with the pixels they were built from; every failure; the corrupt-file cases.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "tests/image/raw_test_util.h"
#include "vek_image/bmp_header.h"

namespace {

using raw_builder::bmp_file;
using raw_builder::bytes;
using raw_test::first_difference;

// A channel of count bits widened to 8 by repeating its bits from the top (wider channels keep
// their top 8 bits): 5-bit 0x1F gives 0xFF, 6-bit 0x20 gives 0x82.
uint8_t widen(uint32_t v, int count) {
  // Shifts the surplus low bits away: a 10-bit 0x3FF becomes 0x3FF >> 2 = 0xFF, and an 8-bit value
  // passes unchanged.
  if (count >= 8) return (uint8_t)(v >> (count - 8));
  uint32_t out = 0;
  int bits = 0;
  // Appends copies until at least 8 bits are there, then the return drops the excess. 5-bit 0x10
  // becomes 1000010000 after two rounds, and >> 2 leaves 0x84. A 1-bit channel takes eight rounds
  // and gives 0 or 255.
  while (bits < 8) {
    out = (out << count) | v;
    bits += count;
  }
  return (uint8_t)(out >> (bits - 8));
}

// The result of __builtin_ctz is undefined for 0, so callers must skip empty masks first, as build
// does.
int low_bit(uint32_t m) { return __builtin_ctz(m); }
// The number of set bits equals the channel's width only because the masks in the table are
// unbroken runs of ones.
int width_of(uint32_t m) { return __builtin_popcount(m); }

// A generated file with its expected decoding. The pixels in want are held in the file's own
// channel count n, so the tests convert them when they request another count.
struct built {
  bytes file;
  bytes want;  // natural count, top to bottom
  int n;
};

enum form {
  RGB24,      // blue, green, red
  DEFAULT32,  // compression 0: blue, green, red, alpha
  DEFAULT16,  // compression 0: 5-5-5
  MASKS,      // 16 or 32 bits through the masks given
  PALETTE8,   // 8-bit indices
  PALETTE4,   // 4-bit indices
};

// One layout to generate. Size, row order and noise seed are chosen by the test loop, so a single
// row here is tried in many pictures.
struct bmp_case {
  const char *name;
  uint32_t hsz;
  form kind;
  uint32_t bpp;
  std::array<uint32_t, 4> masks;  // MASKS: red, green, blue, alpha (alpha only for 56/108)
  int palette_size;               // palettes: entries written
};

// Builds one file of w x h and the block it must decode to.
built build(const bmp_case &c, int w, int h, bool top_down, uint32_t seed) {
  bmp_file f;
  f.hsz = c.hsz;
  f.width = w;
  // A negative height is how a BMP says that its first stored row is the top one.
  f.height = top_down ? -h : h;
  f.bpp = c.bpp;
  built b;
  b.n = 3;
  std::vector<bytes> rows_top_down;
  // The mask branch draws 2 bytes a channel, up to 8 a pixel, which is more than the 4 a pixel
  // counted here; the spare 1024 bytes make up for it. That holds while w * h is at most 256. A
  // full palette takes 768 of the spare bytes, and the palette branch then draws at most 2 a
  // pixel.
  bytes noise = raw_builder::noise((size_t)w * h * 4 + 1024, seed);
  size_t at = 0;
  auto next = [&] { return noise[at++]; };
  if (c.kind == PALETTE8 || c.kind == PALETTE4) {
    for (int i = 0; i < c.palette_size; ++i) f.palette.push_back({next(), next(), next()});
    for (int y = 0; y < h; ++y) {
      bytes row;
      // On every third diagonal the index is one of the last four entries: with 256 entries, x =
      // 3, y = 0 gives 252. This needs palettes of at least 4 entries, or the index would go
      // negative; the smallest in the table has 7. In 4-bit rows an even x starts a new byte in
      // the high nibble and an odd x fills the low one.
      for (int x = 0; x < w; ++x) {
        // Use the last entries on purpose: a short palette count would lose them.
        int index = (x + y) % 3 == 0 ? c.palette_size - 1 - x % 4 : next() % c.palette_size;
        if (c.kind == PALETTE8)
          row.push_back((uint8_t)index);
        else if (x % 2 == 0)
          row.push_back((uint8_t)(index << 4 | (next() & 15)));  // odd widths: ignored nibble
        else
          row.back() = (uint8_t)((row.back() & 0xF0) | index);
        for (int k = 0; k < 3; ++k) b.want.push_back(f.palette[index][k]);
      }
      rows_top_down.push_back(row);
    }
  } else if (c.kind == RGB24) {
    for (int y = 0; y < h; ++y) {
      bytes row;
      for (int x = 0; x < w; ++x) {
        // The noise is drawn in red, green, blue order, while the file stores blue first; the two
        // inserts that follow keep these orders apart.
        uint8_t r = next(), g = next(), bl = next();
        row.insert(row.end(), {bl, g, r});
        b.want.insert(b.want.end(), {r, g, bl});
      }
      rows_top_down.push_back(row);
    }
    // A 108-byte header still carries masks; an alpha mask there makes the count 4.
    if (c.hsz == 108) f.masks = c.masks;
    // Three-byte pixels have no alpha to read, so the fourth channel that the mask adds must come
    // out as 255 throughout.
    if (c.hsz == 108 && c.masks[3]) {
      b.n = 4;
      bytes with_alpha;
      for (size_t i = 0; i < b.want.size(); i += 3)
        with_alpha.insert(with_alpha.end(), {b.want[i], b.want[i + 1], b.want[i + 2], 255});
      b.want = with_alpha;
    }
  } else if (c.kind == DEFAULT32) {
    // The decoder turns an alpha of 0 in all pixels into opaque, so the block expected here is
    // right as long as the noise gives at least one alpha above 0. Keep that in mind when changing
    // seeds or sizes.
    b.n = 4;
    for (int y = 0; y < h; ++y) {
      bytes row;
      for (int x = 0; x < w; ++x) {
        uint8_t r = next(), g = next(), bl = next(), a = next();
        row.insert(row.end(), {bl, g, r, a});
        b.want.insert(b.want.end(), {r, g, bl, a});
      }
      rows_top_down.push_back(row);
    }
    // A 108-byte header has room for masks even without compression; these describe the same blue,
    // green, red, alpha order that the bytes already follow.
    if (c.hsz == 108) f.masks = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
  } else {
    std::array<uint32_t, 4> m = c.masks;
    if (c.kind == DEFAULT16) m = {0x7C00u, 0x03E0u, 0x001Fu, 0};
    if (c.kind == MASKS) {
      f.masks = m;
      // For these two sizes the masks are written behind the header and announced by compression
      // 3. The 108-byte header holds its masks inside, so its compression field is left alone.
      if (c.hsz == 40 || c.hsz == 56) {
        f.compression = 3;
        f.explicit_masks = true;
        m[3] = 0;  // only red, green and blue follow these headers
      }
    }
    b.n = m[3] ? 4 : 3;
    for (int y = 0; y < h; ++y) {
      bytes row;
      for (int x = 0; x < w; ++x) {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
          if (m[k] == 0) continue;
          // Two noise bytes are cut to the channel's width: red of 5-6-5 allows 0xF800 >> 11 =
          // 0x1F. The field is kept unshifted, as widen needs it that way for the expected byte.
          uint32_t field = (uint32_t)(next() | next() << 8) & (m[k] >> low_bit(m[k]));
          // The top-left pixel gets all ones in its channels, which must widen to 255. It also
          // guarantees one non-zero alpha, so the all-zero alpha rule cannot apply to these files.
          if (x == 0 && y == 0) field = m[k] >> low_bit(m[k]);  // a full channel somewhere
          v |= field << low_bit(m[k]);
          if (k < b.n) b.want.push_back(widen(field, width_of(m[k])));
        }
        if (b.n == 4 && m[3] == 0) b.want.push_back(255);
        // Pixels are stored with the low byte first: a 16-bit 0xF81F becomes 0x1F, 0xF8.
        for (uint32_t k = 0; k < c.bpp / 8; ++k) row.push_back((uint8_t)(v >> (8 * k)));
      }
      rows_top_down.push_back(row);
    }
  }
  // Generation runs from top to bottom so that want needs no reordering; only the stored order
  // changes. With h = 3 a bottom-up file takes rows 2, 1, 0.
  for (int y = 0; y < h; ++y) f.rows.push_back(rows_top_down[top_down ? y : h - 1 - y]);
  b.file = raw_builder::encode(f);
  return b;
}

// Several rows repeat one pixel format under different header sizes, because the header decides
// where masks and palette lie and how wide a palette entry is. The "short" rows have fewer entries
// than the bit depth allows, 20, 7 and 9, which moves the start of the pixels forward.
const bmp_case cases[] = {
    {"rgb24 hsz12", 12, RGB24, 24, {}, 0},
    {"rgb24 hsz40", 40, RGB24, 24, {}, 0},
    {"rgb24 hsz56", 56, RGB24, 24, {}, 0},
    {"rgb24 hsz108", 108, RGB24, 24, {}, 0},
    {"rgb24 hsz108 alpha mask", 108, RGB24, 24, {0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u}, 0},
    {"default32 hsz40", 40, DEFAULT32, 32, {}, 0},
    {"default32 hsz56", 56, DEFAULT32, 32, {}, 0},
    {"default32 hsz108", 108, DEFAULT32, 32, {}, 0},
    {"default16 hsz40", 40, DEFAULT16, 16, {}, 0},
    {"default16 hsz56", 56, DEFAULT16, 16, {}, 0},
    {"masks565 hsz40", 40, MASKS, 16, {0xF800u, 0x07E0u, 0x001Fu, 0}, 0},
    {"masks565 hsz56", 56, MASKS, 16, {0xF800u, 0x07E0u, 0x001Fu, 0}, 0},
    {"masks4444 hsz108", 108, MASKS, 16, {0x0F00u, 0x00F0u, 0x000Fu, 0xF000u}, 0},
    {"masks1555 hsz108", 108, MASKS, 16, {0x7C00u, 0x03E0u, 0x001Fu, 0x8000u}, 0},
    {"masks xbgr32 hsz40", 40, MASKS, 32, {0xFF000000u, 0x00FF0000u, 0x0000FF00u, 0}, 0},
    {"masks xbgr32 hsz56", 56, MASKS, 32, {0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0}, 0},
    {"masks 10-10-10-2 hsz108", 108, MASKS, 32, {0x3FF00000u, 0xFFC00u, 0x3FFu, 0xC0000000u}, 0},
    {"masks 3-3-2 in 32 hsz108", 108, MASKS, 32, {0xE0u, 0x1Cu, 0x03u, 0}, 0},
    {"palette8 hsz12", 12, PALETTE8, 8, {}, 256},
    {"palette8 short hsz12", 12, PALETTE8, 8, {}, 20},
    {"palette8 hsz40", 40, PALETTE8, 8, {}, 256},
    {"palette8 short hsz56", 56, PALETTE8, 8, {}, 7},
    {"palette8 hsz108", 108, PALETTE8, 8, {}, 256},
    {"palette4 hsz12", 12, PALETTE4, 4, {}, 16},
    {"palette4 hsz40", 40, PALETTE4, 4, {}, 16},
    {"palette4 short hsz108", 108, PALETTE4, 4, {}, 9},
};

TEST(Bmp, EveryHeaderDepthMaskAndRowOrder) {
  // Counts up with each file, so the pictures differ but are the same in every run. BMP rows are
  // padded to multiples of 4 bytes, and the widths cover all cases: 24-bit rows of 1, 2, 3 and 8
  // pixels need 1, 2, 3 and 0 bytes of padding.
  uint32_t seed = 5;
  for (const bmp_case &c : cases)
    for (int w : {1, 2, 3, 5, 8})
      for (int h : {1, 2, 3})
        for (bool top_down : {false, true}) {
          built b = build(c, w, h, top_down, seed++);
          std::string where = std::string(c.name) + " " + std::to_string(w) + "x" +
                              std::to_string(h) + (top_down ? " top-down" : " bottom-up");
          for (int req = 0; req <= 4; ++req) {
            raw_test::loaded r = raw_test::load(b.file, req);
            ASSERT_TRUE(r.ok) << where << " req_comp " << req << ": " << r.failure;
            EXPECT_EQ(r.w, w) << where;
            EXPECT_EQ(r.h, h) << where;
            // The reported count is the file's own, whatever req asks for; only the size of the
            // returned pixels follows the request.
            EXPECT_EQ(r.n, b.n) << where << ": reported count";
            bytes want = raw_test::convert(b.want, b.n, req);
            EXPECT_EQ(first_difference(r.px, want, req ? req : b.n), "")
                << where << " req_comp " << req;
          }
        }
}

// Explicit masks after a 40-byte header: the pixels start right after them, not 12 bytes later.
TEST(Bmp, ExplicitMasksAfterTheHeaderAreNotSkippedTwice) {
  bmp_case c = {"565", 40, MASKS, 16, {0xF800u, 0x07E0u, 0x001Fu, 0}, 0};
  built b = build(c, 4, 3, false, 99);
  raw_test::loaded r = raw_test::load(b.file, 3);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(first_difference(r.px, b.want, 3), "");
}

// A 12-byte header's palette entries are 3 bytes: all of them are read, up to the last.
TEST(Bmp, ThreeBytePaletteKeepsItsLastEntries) {
  bmp_file f;
  f.hsz = 12;
  f.bpp = 8;
  f.width = 4;
  f.height = 1;
  // Ten entries of 3 bytes are 30 bytes. Counted as 4-byte entries they would make just 7, and
  // indices 7 to 9 would be lost, so the row below uses exactly the upper end.
  for (int i = 0; i < 10; ++i) f.palette.push_back({(uint8_t)(i * 20), (uint8_t)(i + 1), 7});
  f.rows = {{9, 8, 7, 6}};
  raw_test::loaded r = raw_test::load(raw_builder::encode(f), 0);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(r.px, (bytes{180, 10, 7, 160, 9, 7, 140, 8, 7, 120, 7, 7}));
}

TEST(Bmp, ScaleChannelFigures) {
  struct figure {
    uint32_t value, mask;
    uint8_t want;
  };
  // The mask picks the bits, then they widen: 0x0400 under 0x07E0 is the 6-bit value 0x20, giving
  // 0x82. 0x0800 under 0xF800 is the 5-bit value 1, whose doubled form 0000100001 >> 2 is 0x08.
  const figure figures[] = {
      {0xFFFF, 0xF800, 0xFF}, {0xFFFF, 0x07E0, 0xFF}, {0x0400, 0x07E0, 0x82},
      {0x0000, 0xF800, 0},    {0x0800, 0xF800, 0x08}, {0x1000, 0xF800, 0x10},
  };
  for (const figure &fg : figures) {
    bmp_file f;
    f.bpp = 16;
    f.compression = 3;
    f.explicit_masks = true;
    // Only red is measured. Green and blue still need masks that are neither zero nor all equal,
    // since a zero mask fails with "bad masks" and three equal ones with "bad BMP".
    f.masks = {fg.mask, 0x1u, 0x2u, 0};
    f.rows = {{(uint8_t)fg.value, (uint8_t)(fg.value >> 8)}};
    raw_test::loaded r = raw_test::load(raw_builder::encode(f), 3);
    ASSERT_TRUE(r.ok) << r.failure;
    EXPECT_EQ(r.px[0], fg.want) << std::hex << "value " << fg.value << " mask " << fg.mask;
  }
}

// Without compression the fourth byte of a 32-bit pixel is unused: left 0 everywhere, the picture
// is opaque; set anywhere, it is the alpha, 0 included.
TEST(Bmp, UnusedFourthByteOfZeroLoadsOpaque) {
  bmp_file f;
  f.bpp = 32;
  f.width = 2;
  f.rows = {{1, 2, 3, 0, 4, 5, 6, 0}};
  raw_test::loaded r = raw_test::load(raw_builder::encode(f), 0);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(r.n, 4);
  EXPECT_EQ(r.px, (bytes{3, 2, 1, 255, 6, 5, 4, 255}));
  // A single non-zero fourth byte changes the meaning for the whole picture: the first pixel,
  // unchanged from before, now comes out with alpha 0 instead of 255. The decision can thus be
  // made only after all pixels are read.
  f.rows = {{1, 2, 3, 0, 4, 5, 6, 9}};
  r = raw_test::load(raw_builder::encode(f), 0);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(r.px, (bytes{3, 2, 1, 0, 6, 5, 4, 9}));
}

// The valid starting point for the tests that break or alter one property. Its rows are stored
// bottom-up, so {1, ..., 6} is the lower row, and each 6-byte row takes 8 bytes in the file.
bmp_file small_24() {
  bmp_file f;
  f.width = 2;
  f.height = 2;
  f.rows = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
  return f;
}

TEST(Bmp, FailureTexts) {
  struct failure_case {
    const char *name;
    bmp_file f;
    const char *want;
  };
  std::vector<failure_case> table;
  // Each entry starts from a fresh valid file, so changes do not add up, and the failure text can
  // be traced to the fields that the lambda touches.
  auto add = [&](const char *name, auto change, const char *want) {
    bmp_file f = small_24();
    change(f);
    table.push_back({name, f, want});
  };
  add(
      "two planes", [](bmp_file &f) { f.planes = 2; }, "bad BMP");
  add(
      "rle8 on 4 bits", [](bmp_file &f) { f.compression = 1, f.bpp = 4; }, "BMP RLE");
  add(
      "rle4 on 8 bits", [](bmp_file &f) { f.compression = 2, f.bpp = 8; }, "BMP RLE");
  add(
      "os2 2.x rle24", [](bmp_file &f) { f.hsz = 64, f.compression = 4; }, "BMP RLE");
  add(
      "os2 2.x huffman", [](bmp_file &f) { f.hsz = 64, f.bpp = 16, f.compression = 3; }, "bad BMP");
  add(
      "embedded jpeg", [](bmp_file &f) { f.bpp = 0, f.compression = 4; }, "BMP JPEG/PNG");
  add(
      "embedded png", [](bmp_file &f) { f.bpp = 0, f.compression = 5; }, "BMP JPEG/PNG");
  add(
      "compression 7", [](bmp_file &f) { f.compression = 7; }, "bad BMP");
  add(
      "rle on 24 bits", [](bmp_file &f) { f.compression = 1; }, "BMP RLE");
  add(
      "16 bits compression 4", [](bmp_file &f) { f.bpp = 16, f.compression = 4; }, "bad BMP");
  add(
      "32 bits compression 5 hsz56", [](bmp_file &f) { f.hsz = 56, f.bpp = 32, f.compression = 5; },
      "bad BMP");
  add(
      "three equal masks",
      [](bmp_file &f) {
        f.bpp = 32, f.compression = 3, f.explicit_masks = true;
        f.masks = {0xFF, 0xFF, 0xFF, 0};
      },
      "bad BMP");
  add(
      "no palette", [](bmp_file &f) { f.bpp = 8; }, "invalid");
  add(
      "offset before the headers, palette", [](bmp_file &f) { f.bpp = 8, f.offset_adjust = -40; },
      "invalid");
  add(
      "64 bits", [](bmp_file &f) { f.bpp = 64; }, "bad bpp");
  add(
      "12 bits", [](bmp_file &f) { f.bpp = 12, f.palette.resize(4); }, "bad bpp");
  add(
      "zero green mask",
      [](bmp_file &f) {
        f.hsz = 108, f.bpp = 16, f.compression = 3;
        f.masks = {0xF800, 0, 0x1F, 0};
      },
      "bad masks");
  add(
      "16 bits in a 12-byte header", [](bmp_file &f) { f.hsz = 12, f.bpp = 16; }, "bad masks");
  add(
      "zero width", [](bmp_file &f) { f.width = 0; }, "0-pixel image");
  add(
      "zero height", [](bmp_file &f) { f.height = 0; }, "0-pixel image");
  add(
      "negative width", [](bmp_file &f) { f.width = -2; }, "bad BMP");
  add(
      "width x height overflows", [](bmp_file &f) { f.width = INT_MAX, f.height = INT_MAX; },
      "outofmem");
  add(
      "most negative height", [](bmp_file &f) { f.width = 1, f.height = INT_MIN; }, "outofmem");
  add(
      "too large for a block", [](bmp_file &f) { f.width = 1 << 16, f.height = 1 << 14; },
      "outofmem");
  // All of these pass the probe, so the text comes from the BMP decoder itself. Where a file
  // breaks several rules, the expected text also fixes the order of the checks.
  for (const failure_case &c : table) {
    raw_test::loaded r = raw_test::load(raw_builder::encode(c.f), 0);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.failure, c.want) << c.name;
  }
  // The probe keeps these two from the decoder; called directly it names them.
  bytes not_bmp = raw_builder::encode(small_24());
  // A BMP starts with the letters BM; spoiling the second one is enough to fail the signature
  // check.
  not_bmp[1] = 'N';
  EXPECT_EQ(raw_test::direct_failure(bmp_load, not_bmp), "not BMP");
  bmp_file odd = small_24();
  odd.hsz = 20;
  EXPECT_EQ(raw_test::direct_failure(bmp_load, raw_builder::encode(odd)), "unknown BMP");
  EXPECT_EQ(raw_test::load(raw_builder::encode(odd), 0).failure, "unknown image type");
}

TEST(Bmp, CorruptFilesHaveDefinedResults) {
  // Indices beyond the palette's entries come out black.
  bmp_file f;
  f.bpp = 8;
  f.width = 3;
  // Two entries for an 8-bit file: index 1 is the last valid one, while 2 and 255 lie just past
  // and far past the end.
  f.palette = {{10, 20, 30}, {40, 50, 60}};
  f.rows = {{1, 2, 255}};
  raw_test::loaded r = raw_test::load(raw_builder::encode(f), 0);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(r.px, (bytes{40, 50, 60, 0, 0, 0, 0, 0, 0}));

  // An offset pointing into the headers makes the skip negative: the input ends there and the
  // pixels read as 0, for a memory source and for a caller's source alike.
  bmp_file g = small_24();
  // The pixel offset of this file drops from 54 to 24, yet the headers have been read up to byte
  // 54, so the skip comes out as -30.
  g.offset_adjust = -30;
  bytes file = raw_builder::encode(g);
  r = raw_test::load(file, 0);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(r.px, bytes(12, 0));
  // The same bytes go through the caller's read callbacks this time, since skipping is handled
  // differently there than for a memory block.
  raw_test::vector_source src{file};
  int w, h, n;
  unsigned char *p = veki_load_io(&raw_test::vector_io, &src, &w, &h, &n, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(bytes(p, p + 12), bytes(12, 0));
  veki_free_pixels(p);

  // A file cut short reads the missing pixels as 0.
  bytes cut = raw_builder::encode(small_24());
  cut.resize(cut.size() - 8);  // the top row, stored last
  r = raw_test::load(cut, 3);
  ASSERT_TRUE(r.ok) << r.failure;
  // The upper row was lost, so its 6 bytes are 0; the lower row 1 to 6 was complete and appears
  // with red and blue swapped.
  EXPECT_EQ(r.px, (bytes{0, 0, 0, 0, 0, 0, 3, 2, 1, 6, 5, 4}));

  // A 4-bit file of odd width reads its last pixel from the high nibble only.
  bmp_file nib;
  nib.bpp = 4;
  nib.width = 3;
  nib.palette.resize(16);
  for (int i = 0; i < 16; ++i) nib.palette[i] = {(uint8_t)(i * 16), 0, 0};
  // The nibbles are 1, 2, 3 and F. Three pixels use the first three, and the F must not show up;
  // entry i is pure red i * 16, so the results are the luma of 16, 32 and 48.
  nib.rows = {{0x12, 0x3F}};
  r = raw_test::load(raw_builder::encode(nib), 1);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(r.px,
            (bytes{raw_test::luma(16, 0, 0), raw_test::luma(32, 0, 0), raw_test::luma(48, 0, 0)}));
}

// The query answers what a load gives: the height made positive, the count of the block.
TEST(Bmp, QueryReportsWhatALoadGives) {
  struct query_case {
    const char *name;
    bmp_file f;
    int ok, w, h, n;
  };
  bmp_file top = small_24();
  top.height = -2;
  bmp_file pal4 = small_24();
  // Only the header matters to the query, so the pixel rows can stay as they were for 24 bits. A
  // palette file reports 3, the count of the colours, not of the index bytes.
  pal4.bpp = 4;
  pal4.palette.resize(2);
  bmp_file planes = small_24();
  planes.planes = 0;
  bmp_file os2 = small_24();
  os2.hsz = 12;
  const query_case table[] = {
      {"bottom-up", small_24(), 1, 2, 2, 3}, {"top-down", top, 1, 2, 2, 3},
      {"4 bits", pal4, 1, 2, 2, 3},          {"12-byte header", os2, 1, 2, 2, 3},
      {"planes 0", planes, 0, 0, 0, 0},
  };
  for (const query_case &c : table) {
    bytes file = raw_builder::encode(c.f);
    int w = 0, h = 0, n = 0;
    EXPECT_EQ(veki_query_buffer(file.data(), (int)file.size(), &w, &h, &n), c.ok) << c.name;
    // For a refused file the sizes in the table are placeholders, and the outputs are not
    // compared.
    if (!c.ok) continue;
    EXPECT_EQ(w, c.w) << c.name;
    EXPECT_EQ(h, c.h) << c.name;
    EXPECT_EQ(n, c.n) << c.name;
  }
}

// ---- The header check, field by field --------------------------------------------------------

TEST(Bmp, HeaderCheckTable) {
  // The fields of a good 2 x 2 24-bit file with a 40-byte header; each row changes a few.
  const bmp_header good = {54, 40, 2, 2, 1, 24, 0, 0, {0, 0, 0, 0}, 0};
  // Here the header fields go straight into bmp_check_header, without a file around them. That
  // allows offsets and counts that need no matching data.
  struct row {
    const char *name;
    bmp_header h;
    const char *want;  // null: decodable
    int img_n;         // when decodable
    uint32_t entries;  // palette entries, when decodable
  };
  // Works on a copy, so good stays intact and a row can be added or moved without affecting the
  // others.
  auto with = [&](auto change) {
    bmp_header h = good;
    change(h);
    return h;
  };
  // In the palette rows the entry count is the smallest of three limits: what the bit depth can
  // index, the colours-used field unless it is 0, and the room before the pixels. Colours used
  // 1000 at 8 bits gives 256; an offset of 54 + 20 leaves 20 / 4 = 5; a 12-byte header with 48
  // bytes of room has 48 / 3 = 16. No room at all is "invalid".
  const row rows[] = {
      {"good 24-bit", good, nullptr, 3, 0},
      {"header size 20", with([](bmp_header &h) { h.hsz = 20; }), "unknown BMP", 0, 0},
      {"two planes", with([](bmp_header &h) { h.planes = 2; }), "bad BMP", 0, 0},
      {"negative width", with([](bmp_header &h) { h.width = -2; }), "bad BMP", 0, 0},
      {"zero width", with([](bmp_header &h) { h.width = 0; }), "0-pixel image", 0, 0},
      {"zero height", with([](bmp_header &h) { h.height = 0; }), "0-pixel image", 0, 0},
      {"most negative height", with([](bmp_header &h) { h.height = INT32_MIN; }), "outofmem", 0, 0},
      {"past the largest block", with([](bmp_header &h) { h.width = 65536, h.height = 16384; }),
       "outofmem", 0, 0},
      {"rle8 on 4 bits", with([](bmp_header &h) { h.compression = 1, h.bpp = 4; }), "BMP RLE", 0,
       0},
      {"rle4 on 8 bits", with([](bmp_header &h) { h.compression = 2, h.bpp = 8; }), "BMP RLE", 0,
       0},
      {"os2 2.x rle24", with([](bmp_header &h) { h.hsz = 64, h.compression = 4; }), "BMP RLE", 0,
       0},
      {"os2 2.x huffman", with([](bmp_header &h) { h.hsz = 64, h.bpp = 16, h.compression = 3; }),
       "bad BMP", 0, 0},
      {"embedded jpeg", with([](bmp_header &h) { h.bpp = 0, h.compression = 4; }), "BMP JPEG/PNG",
       0, 0},
      {"embedded png", with([](bmp_header &h) { h.bpp = 0, h.compression = 5; }), "BMP JPEG/PNG", 0,
       0},
      {"jpeg compression on 24 bits", with([](bmp_header &h) { h.compression = 4; }), "bad BMP", 0,
       0},
      {"compression 7", with([](bmp_header &h) { h.compression = 7; }), "bad BMP", 0, 0},
      {"0 bits", with([](bmp_header &h) { h.bpp = 0; }), "bad bpp", 0, 0},
      {"64 bits", with([](bmp_header &h) { h.bpp = 64; }), "bad bpp", 0, 0},
      {"three equal masks", with([](bmp_header &h) {
         h.bpp = 32, h.compression = 3, h.masks[0] = h.masks[1] = h.masks[2] = 0xFF;
       }),
       "bad BMP", 0, 0},
      {"zero blue mask", with([](bmp_header &h) {
         // Blue keeps the 0 it has in good, which is the fault being tested; red and green are
         // valid 5-6-5 masks.
         h.bpp = 16, h.compression = 3, h.masks[0] = 0xF800, h.masks[1] = 0x7E0;
       }),
       "bad masks", 0, 0},
      {"16 bits in a 12-byte header", with([](bmp_header &h) { h.hsz = 12, h.bpp = 16; }),
       "bad masks", 0, 0},
      {"palette without room", with([](bmp_header &h) { h.bpp = 8; }), "invalid", 0, 0},
      {"offset inside the header", with([](bmp_header &h) { h.bpp = 8, h.offset = 30; }), "invalid",
       0, 0},
      // Decodable layouts: the count a load reports and the palette entries it reads.
      {"1 bit, colours used 0", with([](bmp_header &h) { h.bpp = 1, h.offset = 54 + 1024; }),
       nullptr, 3, 2},
      {"8 bits, colours used 3, a gap",
       with([](bmp_header &h) { h.bpp = 8, h.colors_used = 3, h.offset = 54 + 100; }), nullptr, 3,
       3},
      {"8 bits, colours used 1000",
       with([](bmp_header &h) { h.bpp = 8, h.colors_used = 1000, h.offset = 54 + 2000; }), nullptr,
       3, 256},
      {"8 bits, room for 5 only", with([](bmp_header &h) { h.bpp = 8, h.offset = 54 + 20; }),
       nullptr, 3, 5},
      {"12-byte header, 3-byte entries",
       with([](bmp_header &h) { h.hsz = 12, h.bpp = 4, h.offset = 26 + 48; }), nullptr, 3, 16},
      {"rle8: transparent where no code reaches",
       with([](bmp_header &h) { h.bpp = 8, h.compression = 1, h.offset = 54 + 8; }), nullptr, 4, 2},
      {"32 bits, no compression", with([](bmp_header &h) { h.bpp = 32; }), nullptr, 4, 0},
      {"16 bits, no compression", with([](bmp_header &h) { h.bpp = 16; }), nullptr, 3, 0},
      {"alpha bitfields", with([](bmp_header &h) {
         // Compression 6 brings a fourth mask, for alpha: 4 masks of 4 bytes are the 16 mask
         // bytes, and the reported count rises to 4.
         h.bpp = 32, h.compression = 6, h.mask_bytes = 16;
         h.masks[0] = 0xFF, h.masks[1] = 0xFF00, h.masks[2] = 0xFF0000, h.masks[3] = 0xFF000000;
       }),
       nullptr, 4, 0},
      {"108-byte header, no compression, no masks",
       with([](bmp_header &h) { h.hsz = 108, h.bpp = 32; }), nullptr, 4, 0},
      {"os2 2.x short header", with([](bmp_header &h) { h.hsz = 16; }), nullptr, 3, 0},
  };
  for (const row &r : rows) {
    bmp_layout l{};
    const char *have = bmp_check_header(r.h, &l);
    EXPECT_STREQ(have, r.want) << r.name;
    // The layout is compared only when the header was expected to pass and did; after a refusal
    // its contents say nothing, and the text has already been checked.
    if (r.want || have) continue;
    EXPECT_EQ(l.img_n, r.img_n) << r.name;
    EXPECT_EQ(l.palette_entries, r.entries) << r.name;
  }
}

// ---- Files of the newer variants, byte by byte ---------------------------------------------------

const std::vector<std::array<uint8_t, 3>> four = {
    {10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}};

// Turns palette indices into expected RGB bytes. A negative index gives black, which is what a
// pixel gets whose index lies beyond the palette.
bytes rgb(std::initializer_list<int> indices) {
  bytes out;
  for (int i : indices)
    if (i < 0)
      out.insert(out.end(), {0, 0, 0});
    else
      out.insert(out.end(), four[i].begin(), four[i].end());
  return out;
}

// Index -1 is a pixel no code reached: transparent black.
bytes rgba_of(std::initializer_list<int> indices) {
  bytes out;
  for (int i : indices)
    if (i < 0)
      out.insert(out.end(), {0, 0, 0, 0});
    else
      out.insert(out.end(), {four[i][0], four[i][1], four[i][2], 255});
  return out;
}

struct variant {
  const char *name;
  bmp_file f;
  int n;
  bytes want;  // top to bottom
};

std::vector<variant> variants() {
  std::vector<variant> v;
  // Starts from a default bmp_file rather than from small_24, so each variant sets the fields it
  // depends on and leaves the rest at the builder's defaults.
  auto add = [&](const char *name, auto make, int n, bytes want) {
    bmp_file f;
    make(f);
    v.push_back({name, f, n, want});
  };
  add(
      "1 bit",
      [](bmp_file &f) {
        f.bpp = 1, f.width = 10, f.palette = {four[0], four[1]};
        f.rows = {{0xA0, 0xC0}};  // 1010000011
      },
      3, rgb({1, 0, 1, 0, 0, 0, 0, 0, 1, 1}));
  add(
      "2 bits",
      [](bmp_file &f) {
        f.bpp = 2, f.width = 5, f.palette = four;
        f.rows = {{0xE4, 0xC0}};  // 3 2 1 0 | 3
      },
      3, rgb({3, 2, 1, 0, 3}));
  add(
      "4 bits, colours used 3, a gap before the pixels",
      [](bmp_file &f) {
        f.bpp = 4, f.width = 3, f.colors_used = 3, f.palette = {four[0], four[1], four[2]};
        // The gap has room for two more 4-byte entries, so a decoder that sized the palette by the
        // offset alone would take index 4 from the 0xEE bytes. The colours-used field of 3 must
        // win.
        f.gap = bytes(8, 0xEE);   // not palette entries: index 4 stays black
        f.rows = {{0x20, 0x40}};  // 2 0 4
      },
      3, rgb({2, 0, -1}));
  add(
      "8 bits in a 64-byte OS/2 header",
      [](bmp_file &f) {
        // The file's palette has its own numbering: its entry 1 is four[3], so the stored indices
        // 1, 0 must decode to four[3], four[0].
        f.hsz = 64, f.bpp = 8, f.width = 2, f.colors_used = 2, f.palette = {four[0], four[3]};
        f.rows = {{1, 0}};
      },
      3, rgb({3, 0}));
  add("24 bits in a 16-byte OS/2 header",
      [](bmp_file &f) {
        f.hsz = 16, f.rows = {{3, 2, 1}};
      },
      3, {1, 2, 3});
  add("32-bit masks in a 124-byte header",
      [](bmp_file &f) {
        f.hsz = 124, f.bpp = 32, f.compression = 3;
        f.masks = {0xFF000000u, 0x00FF0000u, 0x0000FF00u, 0x000000FFu};
        // Read with the low byte first, these make 0x11223344, and the red mask selects the top
        // byte, 0x11. The masks therefore reverse the byte order of the file.
        f.rows = {{0x44, 0x33, 0x22, 0x11}};
      },
      4, {0x11, 0x22, 0x33, 0x44});
  add("16-bit masks in a 52-byte header, nothing after it",
      [](bmp_file &f) {
        f.hsz = 52, f.bpp = 16, f.compression = 3, f.width = 2;
        f.masks = {0xF800u, 0x07E0u, 0x001Fu, 0};
        // The two pixels are 0xFFFF, white, and 0x001F, full blue. The masks are inside the
        // 52-byte header, so the pixels follow it directly; skipping 12 more bytes for masks would
        // miss them.
        f.rows = {{0xFF, 0xFF, 0x1F, 0x00}};
      },
      3, {255, 255, 255, 0, 0, 255});
  add("32-bit masks in a 56-byte header, nothing after it",
      [](bmp_file &f) {
        f.hsz = 56, f.bpp = 32, f.compression = 3;
        f.masks = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
        f.rows = {{1, 2, 3, 4}};
      },
      4, {3, 2, 1, 4});
  add("alpha bitfields after a 40-byte header",
      [](bmp_file &f) {
        // Unlike compression 3, which puts three masks behind a 40-byte header, compression 6 puts
        // four there, so the pixels start 16 bytes after it.
        f.bpp = 32, f.compression = 6, f.explicit_masks = true;
        f.masks = {0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0xFF000000u};
        f.rows = {{1, 2, 3, 4}};
      },
      4, {1, 2, 3, 4});
  add("108-byte header without compression or masks",
      [](bmp_file &f) {
        // The masks stay 0, yet the file must not fail as "bad masks": without compression the
        // usual blue, green, red, alpha order applies. The lone pixel has 0 as its fourth byte, so
        // it loads opaque.
        f.hsz = 108, f.bpp = 32, f.rows = {{1, 2, 3, 0}};
      },
      4, {3, 2, 1, 255});
  add(
      "rle8: run, literal, delta, end of line and of picture",
      [](bmp_file &f) {
        f.bpp = 8, f.compression = 1, f.width = 4, f.height = 3, f.palette = four;
        // The literal leaves the position at x 3 of the middle row. No end of line follows, so the
        // delta moves up from there and the last run lands at x 3 of the top row. The pixels that
        // were jumped over, and the last one of the bottom row, stay transparent.
        f.stream = {3, 1, 0, 0,        // bottom row: 1 1 1, end of line
                    0, 3, 2, 3, 1, 0,  // middle row: literal 2 3 1, padded to even
                    0, 2, 0, 1,        // move 0 right, 1 up
                    1, 0, 0, 1};       // one 0 at x 3 of the top row, end of picture
      },
      4, rgba_of({-1, -1, -1, 0, 2, 3, 1, -1, 1, 1, 1, -1}));
  add(
      "rle4: alternating run and odd literal",
      [](bmp_file &f) {
        f.bpp = 4, f.compression = 2, f.width = 8, f.palette = four;
        // In a 4-bit run the two nibbles alternate, so 5 pixels of 0x12 end on the first one. The
        // literal of 3 pixels fills 2 bytes; the last nibble is padding and the byte count is
        // already even. 5 + 3 pixels make up the row of 8.
        f.stream = {5, 0x12, 0, 3, 0x30, 0x20, 0, 1};  // 1 2 1 2 1, literal 3 0 2
      },
      4, rgba_of({1, 2, 1, 2, 1, 3, 0, 2}));
  add(
      "rle8 top-down, runs past the row end dropped",
      [](bmp_file &f) {
        f.bpp = 8, f.compression = 1, f.width = 2, f.height = -2, f.palette = four;
        // The run of 3 meets a row of 2 pixels: the third is dropped and must not spill into the
        // next row. With the negative height the first coded row is the top one.
        f.stream = {3, 1, 0, 0, 2, 2, 0, 1};
      },
      4, rgba_of({1, 1, 2, 2}));
  return v;
}

TEST(Bmp, NewerVariantsDecode) {
  for (const variant &c : variants()) {
    bytes file = raw_builder::encode(c.f);
    for (int req = 0; req <= 4; ++req) {
      raw_test::loaded r = raw_test::load(file, req);
      ASSERT_TRUE(r.ok) << c.name << ": " << r.failure;
      EXPECT_EQ(r.n, c.n) << c.name;
      EXPECT_EQ(first_difference(r.px, raw_test::convert(c.want, c.n, req), req ? req : c.n), "")
          << c.name << " req_comp " << req;
    }
    // The query has to reach the same count from the header alone, without decoding: an RLE file
    // reports 4 because skipped pixels may be transparent. The height must be positive even for
    // the variant stored with -2.
    int w = 0, h = 0, n = 0;
    ASSERT_EQ(veki_query_buffer(file.data(), (int)file.size(), &w, &h, &n), 1) << c.name;
    EXPECT_EQ(n, c.n) << c.name << ": the query's count";
    EXPECT_GT(h, 0) << c.name;
  }
}

}  // namespace
