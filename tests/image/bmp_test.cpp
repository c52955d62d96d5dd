// The BMP decoder on files written byte by byte: every header size, bit depth, mask form and row
// order, compared with the pixels they were built from; every failure; the corrupt-file cases.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "tests/image/raw_test_util.h"

namespace {

using raw_builder::bmp_file;
using raw_builder::bytes;
using raw_test::first_difference;

// A channel of count bits widened to 8 by repeating its bits from the top (wider channels keep
// their top 8 bits): 5-bit 0x1F gives 0xFF, 6-bit 0x20 gives 0x82.
uint8_t widen(uint32_t v, int count) {
  if (count >= 8) return (uint8_t)(v >> (count - 8));
  uint32_t out = 0;
  int bits = 0;
  while (bits < 8) {
    out = (out << count) | v;
    bits += count;
  }
  return (uint8_t)(out >> (bits - 8));
}

int low_bit(uint32_t m) { return __builtin_ctz(m); }
int width_of(uint32_t m) { return __builtin_popcount(m); }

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
  f.height = top_down ? -h : h;
  f.bpp = c.bpp;
  built b;
  b.n = 3;
  std::vector<bytes> rows_top_down;
  bytes noise = raw_builder::noise((size_t)w * h * 4 + 1024, seed);
  size_t at = 0;
  auto next = [&] { return noise[at++]; };
  if (c.kind == PALETTE8 || c.kind == PALETTE4) {
    for (int i = 0; i < c.palette_size; ++i) f.palette.push_back({next(), next(), next()});
    for (int y = 0; y < h; ++y) {
      bytes row;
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
        uint8_t r = next(), g = next(), bl = next();
        row.insert(row.end(), {bl, g, r});
        b.want.insert(b.want.end(), {r, g, bl});
      }
      rows_top_down.push_back(row);
    }
    // A 108-byte header still carries masks; an alpha mask there makes the count 4.
    if (c.hsz == 108) f.masks = c.masks;
    if (c.hsz == 108 && c.masks[3]) {
      b.n = 4;
      bytes with_alpha;
      for (size_t i = 0; i < b.want.size(); i += 3)
        with_alpha.insert(with_alpha.end(), {b.want[i], b.want[i + 1], b.want[i + 2], 255});
      b.want = with_alpha;
    }
  } else if (c.kind == DEFAULT32) {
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
    if (c.hsz == 108) f.masks = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
  } else {
    std::array<uint32_t, 4> m = c.masks;
    if (c.kind == DEFAULT16) m = {0x7C00u, 0x03E0u, 0x001Fu, 0};
    if (c.kind == MASKS) {
      f.masks = m;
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
          uint32_t field = (uint32_t)(next() | next() << 8) & (m[k] >> low_bit(m[k]));
          if (x == 0 && y == 0) field = m[k] >> low_bit(m[k]);  // a full channel somewhere
          v |= field << low_bit(m[k]);
          if (k < b.n) b.want.push_back(widen(field, width_of(m[k])));
        }
        if (b.n == 4 && m[3] == 0) b.want.push_back(255);
        for (uint32_t k = 0; k < c.bpp / 8; ++k) row.push_back((uint8_t)(v >> (8 * k)));
      }
      rows_top_down.push_back(row);
    }
  }
  for (int y = 0; y < h; ++y) f.rows.push_back(rows_top_down[top_down ? y : h - 1 - y]);
  b.file = raw_builder::encode(f);
  return b;
}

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
  const figure figures[] = {
      {0xFFFF, 0xF800, 0xFF}, {0xFFFF, 0x07E0, 0xFF}, {0x0400, 0x07E0, 0x82},
      {0x0000, 0xF800, 0},    {0x0800, 0xF800, 0x08}, {0x1000, 0xF800, 0x10},
  };
  for (const figure &fg : figures) {
    bmp_file f;
    f.bpp = 16;
    f.compression = 3;
    f.explicit_masks = true;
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
  f.rows = {{1, 2, 3, 0, 4, 5, 6, 9}};
  r = raw_test::load(raw_builder::encode(f), 0);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(r.px, (bytes{3, 2, 1, 0, 6, 5, 4, 9}));
}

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
  for (const failure_case &c : table) {
    raw_test::loaded r = raw_test::load(raw_builder::encode(c.f), 0);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.failure, c.want) << c.name;
  }
  // The probe keeps these two from the decoder; called directly it names them.
  bytes not_bmp = raw_builder::encode(small_24());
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
  f.palette = {{10, 20, 30}, {40, 50, 60}};
  f.rows = {{1, 2, 255}};
  raw_test::loaded r = raw_test::load(raw_builder::encode(f), 0);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(r.px, (bytes{40, 50, 60, 0, 0, 0, 0, 0, 0}));

  // An offset pointing into the headers makes the skip negative: the input ends there and the
  // pixels read as 0, for a memory source and for a caller's source alike.
  bmp_file g = small_24();
  g.offset_adjust = -30;
  bytes file = raw_builder::encode(g);
  r = raw_test::load(file, 0);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(r.px, bytes(12, 0));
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
  EXPECT_EQ(r.px, (bytes{0, 0, 0, 0, 0, 0, 3, 2, 1, 6, 5, 4}));

  // A 4-bit file of odd width reads its last pixel from the high nibble only.
  bmp_file nib;
  nib.bpp = 4;
  nib.width = 3;
  nib.palette.resize(16);
  for (int i = 0; i < 16; ++i) nib.palette[i] = {(uint8_t)(i * 16), 0, 0};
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
    if (!c.ok) continue;
    EXPECT_EQ(w, c.w) << c.name;
    EXPECT_EQ(h, c.h) << c.name;
    EXPECT_EQ(n, c.n) << c.name;
  }
}

}  // namespace
