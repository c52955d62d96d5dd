// The PNG decoder on files built chunk by chunk: every failure reason, transparency, palettes,
// interlacing corners, CgBI, and inputs that must fail cleanly instead of running off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "tests/image/png_builder.h"
#include "vek_image/image_internal.h"
#include "vek_image/vek_image.h"

// The decoder's internals under test.
using namespace veki;

namespace {

using png_builder::bytes;
using png_builder::writer;

// zlib data of the given rows, each row already with its filter byte.
bytes zdata(const bytes &filtered) { return png_builder::zlib_compress(filtered); }

// Unfiltered rows (filter byte 0) of w x h pixels of n bytes, all bytes = value.
bytes plain_rows(uint32_t w, uint32_t h, int n, uint8_t value = 7) {
  bytes out;
  for (uint32_t j = 0; j < h; ++j) {
    out.push_back(0);
    out.insert(out.end(), (size_t)w * n, value);
  }
  return out;
}

struct decode_result {
  unsigned char *pixels = nullptr;
  int w = 0, h = 0, n = 0;
  std::string reason;
  ~decode_result() { veki_free_pixels(pixels); }
};

// The failure reason outlives a call: forgotten first, so the reason read is this decode's own.
void decode(const bytes &file, int req_comp, decode_result &r) {
  set_failure(nullptr);
  r.pixels = veki_load_buffer(file.data(), (int)file.size(), &r.w, &r.h, &r.n, req_comp);
  if (!r.pixels) r.reason = veki_last_failure() ? veki_last_failure() : "(none)";
}

struct failure_case {
  const char *name;
  std::function<bytes()> build;
  const char *reason;
};

bytes grey_2x2(const std::function<void(writer &)> &between = nullptr) {
  writer w;
  w.ihdr(2, 2, 8, 0);
  if (between) between(w);
  w.chunk("IDAT", zdata(plain_rows(2, 2, 1)));
  w.iend();
  return w.out;
}

TEST(PngDecoder, EachFailureReason) {
  const failure_case cases[] = {
      // The dispatcher finds no format for it; the PNG probe's own reason is covered by the frame tests.
      {"BadSignature",
       [] {
         bytes b = grey_2x2();
         b[3] = 'X';
         return b;
       },
       "unknown image type"},
      {"MultipleIhdr", [] { return grey_2x2([](writer &w) { w.ihdr(2, 2, 8, 0); }); },
       "multiple IHDR"},
      {"IhdrLength12",
       [] {
         writer w;
         w.chunk("IHDR", bytes{0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0});
         return w.out;
       },
       "bad IHDR len"},
      {"WidthAbove2To24",
       [] {
         writer w;
         w.ihdr((1u << 24) + 1, 1, 8, 0);
         return w.out;
       },
       "too large"},
      {"HeightAbove2To24",
       [] {
         writer w;
         w.ihdr(1, (1u << 24) + 1, 8, 0);
         return w.out;
       },
       "too large"},
      {"RgbaAbove2To30Bytes",
       [] {
         writer w;
         w.ihdr(1u << 14, (1u << 14) + 1, 8, 6);
         return w.out;
       },
       "too large"},
      {"PaletteAbove2To28Pixels",
       [] {
         writer w;
         w.ihdr(1u << 14, (1u << 14) + 1, 8, 3);
         return w.out;
       },
       "too large"},
      {"Depth16",
       [] {
         writer w;
         w.ihdr(2, 2, 16, 0);
         return w.out;
       },
       "8bit only"},
      {"Depth1",
       [] {
         writer w;
         w.ihdr(2, 2, 1, 0);
         return w.out;
       },
       "8bit only"},
      {"ColourType1",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 1);
         return w.out;
       },
       "bad ctype"},
      {"ColourType5",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 5);
         return w.out;
       },
       "bad ctype"},
      {"ColourType7",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 7);
         return w.out;
       },
       "bad ctype"},
      {"CompressionMethod1",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 0, 0, 1);
         return w.out;
       },
       "bad comp method"},
      {"FilterMethod1",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 0, 0, 0, 1);
         return w.out;
       },
       "bad filter method"},
      {"InterlaceMethod2",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 0, 2);
         return w.out;
       },
       "bad interlace method"},
      {"ZeroWidth",
       [] {
         writer w;
         w.ihdr(0, 2, 8, 0);
         return w.out;
       },
       "0-pixel image"},
      {"ZeroHeight",
       [] {
         writer w;
         w.ihdr(2, 0, 8, 0);
         return w.out;
       },
       "0-pixel image"},
      {"PlteFirst",
       [] {
         writer w;
         w.chunk("PLTE", bytes(3));
         return w.out;
       },
       "first not IHDR"},
      {"AncillaryFirst",
       [] {
         writer w;
         w.chunk("tEXt", bytes(3));
         return w.out;
       },
       "first not IHDR"},
      {"IendFirst",
       [] {
         writer w;
         w.iend();
         return w.out;
       },
       "first not IHDR"},
      {"Plte769",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 3);
         w.chunk("PLTE", bytes(771));
         return w.out;
       },
       "invalid PLTE"},
      {"PlteNotTriples",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 3);
         w.chunk("PLTE", bytes(7));
         return w.out;
       },
       "invalid PLTE"},
      {"TrnsAfterIdat",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 0);
         w.chunk("IDAT", zdata(plain_rows(2, 2, 1)));
         w.chunk("tRNS", bytes{0, 7});
         w.iend();
         return w.out;
       },
       "tRNS after IDAT"},
      {"TrnsBeforePlte",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 3);
         w.chunk("tRNS", bytes{0});
         return w.out;
       },
       "tRNS before PLTE"},
      {"PaletteTrnsLongerThanPalette",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 3);
         w.chunk("PLTE", bytes(6));
         w.chunk("tRNS", bytes(3));
         return w.out;
       },
       "bad tRNS len"},
      {"GreyKeyOfFourBytes", [] { return grey_2x2([](writer &w) { w.chunk("tRNS", bytes(4)); }); },
       "bad tRNS len"},
      {"RgbKeyOfTwoBytes",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 2);
         w.chunk("tRNS", bytes(2));
         return w.out;
       },
       "bad tRNS len"},
      {"KeyWithAlpha",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 4);
         w.chunk("tRNS", bytes(2));
         return w.out;
       },
       "tRNS with alpha"},
      {"IdatBeforePlte",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 3);
         w.chunk("IDAT", zdata(plain_rows(2, 2, 1, 0)));
         w.chunk("PLTE", bytes(3));
         w.iend();
         return w.out;
       },
       "no PLTE"},
      {"IdatCutShort",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 0);
         w.chunk_with_length("IDAT", zdata(plain_rows(2, 2, 1)), 1000);
         return w.out;
       },
       "outofdata"},
      {"IdatLengthNearFourGigabytes",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 0);
         w.chunk_with_length("IDAT", bytes(16), 0xfffffff0u);
         return w.out;
       },
       "too large"},
      {"IdatLengthTwoGigabytes",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 0);
         w.chunk_with_length("IDAT", bytes(16), 0x7ffffff0u);
         return w.out;
       },
       "outofdata"},
      {"IendWithoutIdat",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 0);
         w.iend();
         return w.out;
       },
       "no IDAT"},
      {"OnlyEmptyIdat",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 0);
         w.chunk("IDAT", {});
         w.iend();
         return w.out;
       },
       "no IDAT"},
      {"UnknownCriticalChunk",
       [] { return grey_2x2([](writer &w) { w.chunk("ABCD", bytes(5)); }); },
       VEKI_FAIL_UNKNOWN_CHUNK},
      {"OneByteTooMany",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 0);
         bytes rows = plain_rows(2, 2, 1);
         rows.push_back(0);
         w.chunk("IDAT", zdata(rows));
         w.iend();
         return w.out;
       },
       "not enough pixels"},
      {"OneByteShort",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 0);
         bytes rows = plain_rows(2, 2, 1);
         rows.pop_back();
         w.chunk("IDAT", zdata(rows));
         w.iend();
         return w.out;
       },
       "not enough pixels"},
      {"InterlacedShort",
       [] {
         writer w;
         w.ihdr(9, 9, 8, 2, 1);
         w.chunk("IDAT", zdata(bytes(50)));
         w.iend();
         return w.out;
       },
       "not enough pixels"},
      {"InterlacedOnePixelWithExtraByte",
       [] {
         // A 1 x 1 interlaced image's only pass is the whole image, so it must fit exactly.
         writer w;
         w.ihdr(1, 1, 8, 0, 1);
         w.chunk("IDAT", zdata(bytes{0, 9, 0}));
         w.iend();
         return w.out;
       },
       "not enough pixels"},
      {"FilterFive",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 0);
         bytes rows = plain_rows(2, 2, 1);
         rows[3] = 5;  // second row's filter byte
         w.chunk("IDAT", zdata(rows));
         w.iend();
         return w.out;
       },
       "invalid filter"},
      {"BadZlibHeader",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 0);
         bytes z = zdata(plain_rows(2, 2, 1));
         z[1] ^= 1;
         w.chunk("IDAT", z);
         w.iend();
         return w.out;
       },
       "bad zlib header"},
      {"TruncatedBeforeIend",
       [] {
         bytes b = grey_2x2();
         b.resize(b.size() - 12);
         return b;
       },
       "outofdata"},
      {"TruncatedInsideAncillaryChunk",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 0);
         w.chunk_with_length("tEXt", bytes(10), 5000);
         return w.out;
       },
       "outofdata"},
  };
  for (const failure_case &c : cases) {
    SCOPED_TRACE(c.name);
    bytes file = c.build();
    for (int req : {0, 4}) {
      decode_result r;
      decode(file, req, r);
      EXPECT_EQ(r.pixels, nullptr);
      if (c.reason) {
        EXPECT_EQ(r.reason, c.reason) << "req_comp " << req;
      }
    }
  }
}

TEST(PngDecoder, LyingDataLengthThroughCallbacks) {
  // A callback source cannot tell how much is left; a claimed 2 GB chunk must fail when the bytes
  // stop coming, having reserved room only for what arrived.
  writer w;
  w.ihdr(2, 2, 8, 0);
  w.chunk_with_length("IDAT", bytes(3000, 1), 0x7ffffff0u);
  struct source {
    bytes data;
    size_t at;
  } src{w.out, 0};
  veki_io io = {
      [](void *u, char *d, int n) {
        auto *s = (source *)u;
        size_t k = std::min((size_t)n, s->data.size() - s->at);
        if (k) std::memcpy(d, s->data.data() + s->at, k);
        s->at += k;
        return (int)k;
      },
      [](void *u, int n) { ((source *)u)->at += (size_t)n; },
      [](void *u) { return (int)(((source *)u)->at >= ((source *)u)->data.size()); },
  };
  int x, y, n;
  set_failure(nullptr);
  EXPECT_EQ(veki_load_io(&io, &src, &x, &y, &n, 0), nullptr);
  EXPECT_STREQ(veki_last_failure(), "outofdata");
}

TEST(PngDecoder, FileCutAtABlockBoundary) {
  // 33 bytes of signature and IHDR, a 128-byte-aligned end after an ancillary chunk: the file's
  // end only shows when the next chunk header is read.
  writer w;
  w.ihdr(2, 2, 8, 0);
  w.chunk("tEXt", bytes(128 - 33 - 12, 'x'));
  ASSERT_EQ(w.out.size(), 128u);
  FILE *f = std::tmpfile();
  std::fwrite(w.out.data(), 1, w.out.size(), f);
  std::rewind(f);
  int x, y, n;
  set_failure(nullptr);
  EXPECT_EQ(veki_load_stream(f, &x, &y, &n, 0), nullptr);
  EXPECT_STREQ(veki_last_failure(), "outofdata");
  std::fclose(f);
}

TEST(PngDecoder, BadReqComp) {
  bytes file = grey_2x2();
  for (int req : {-1, 5, 100}) {
    decode_result r;
    decode(file, req, r);
    EXPECT_EQ(r.pixels, nullptr);
    EXPECT_EQ(r.reason, "bad req_comp");
  }
}

TEST(PngDecoder, AncillaryChunksAndCrcsAreIgnored) {
  writer w;
  w.ihdr(2, 2, 8, 0);
  w.chunk("abcd", bytes(5), false);
  w.chunk("IDAT", zdata(plain_rows(2, 2, 1, 42)), false);
  w.chunk("zzzz", bytes(300));
  w.iend();
  w.chunk("JUNK", bytes(3));  // after IEND: never read
  decode_result r;
  decode(w.out, 0, r);
  ASSERT_NE(r.pixels, nullptr) << r.reason;
  EXPECT_EQ(r.n, 1);
  EXPECT_EQ(bytes(r.pixels, r.pixels + 4), (bytes{42, 42, 42, 42}));
}

TEST(PngDecoder, DataChunksNeedNotBeAdjacent) {
  bytes z = zdata(plain_rows(3, 2, 3, 200));
  writer w;
  w.ihdr(3, 2, 8, 2);
  w.chunk("IDAT", bytes(z.begin(), z.begin() + 5));
  w.chunk("ruSt", bytes{9, 9});
  w.chunk("IDAT", {});
  w.chunk("IDAT", bytes(z.begin() + 5, z.end()));
  w.iend();
  decode_result r;
  decode(w.out, 0, r);
  ASSERT_NE(r.pixels, nullptr) << r.reason;
  EXPECT_EQ(bytes(r.pixels, r.pixels + 18), bytes(18, 200));
}

// An empty data chunk gathers nothing: a colour key after it is still in time, and a file whose
// only data chunks are empty has no data.
TEST(PngDecoder, EmptyDataChunksGatherNothing) {
  {
    writer w;
    w.ihdr(2, 2, 8, 0);
    w.chunk("IDAT", {});
    w.chunk("tRNS", bytes{0, 7});
    w.chunk("IDAT", zdata(plain_rows(2, 2, 1)));
    w.iend();
    decode_result r;
    decode(w.out, 0, r);
    ASSERT_NE(r.pixels, nullptr) << r.reason;
    EXPECT_EQ(r.n, 2);
    EXPECT_EQ(bytes(r.pixels, r.pixels + 8), (bytes{7, 0, 7, 0, 7, 0, 7, 0}));
  }
  {
    writer w;
    w.ihdr(2, 2, 8, 0);
    w.chunk("IDAT", {});
    w.iend();
    decode_result r;
    decode(w.out, 0, r);
    EXPECT_EQ(r.pixels, nullptr);
    EXPECT_EQ(r.reason, "no IDAT");
  }
}

TEST(PngDecoder, SpriteSheetLayout) {
  png_builder::image im;
  im.w = 128;
  im.h = 64;
  im.colour = 6;
  im.filter = png_builder::FILTER_ADAPTIVE;
  im.pixels = png_builder::noise_pixels(128, 64, 4, 3);
  bytes file = png_builder::encode(im);
  int w, h;
  unsigned char *p = veki_load_buffer(file.data(), (int)file.size(), &w, &h, nullptr, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(w, 128);
  EXPECT_EQ(std::memcmp(p, im.pixels.data(), im.pixels.size()), 0);  // 512 bytes per row
  veki_free_pixels(p);
}

TEST(PngDecoder, ColourKeys) {
  // Truecolour key (10, 20, 30): matching pixels get alpha 0, others 255; 4 reported.
  png_builder::image im;
  im.w = 3;
  im.h = 1;
  im.colour = 2;
  im.pixels = {10, 20, 30, 10, 20, 31, 0, 0, 0};
  im.trns = {0, 10, 0, 20, 0, 30};
  for (int interlace = 0; interlace <= 1; ++interlace) {
    im.interlace = interlace;
    decode_result r;
    decode(png_builder::encode(im), 0, r);
    ASSERT_NE(r.pixels, nullptr) << r.reason;
    EXPECT_EQ(r.n, 4);
    EXPECT_EQ(bytes(r.pixels, r.pixels + 12),
              (bytes{10, 20, 30, 0, 10, 20, 31, 255, 0, 0, 0, 255}));
  }
  // Grey key: only the low byte of the 16-bit sample counts.
  png_builder::image g;
  g.w = 3;
  g.h = 1;
  g.colour = 0;
  g.pixels = {5, 6, 5};
  g.trns = {1, 5};
  decode_result r;
  decode(png_builder::encode(g), 0, r);
  ASSERT_NE(r.pixels, nullptr);
  EXPECT_EQ(r.n, 2);
  EXPECT_EQ(bytes(r.pixels, r.pixels + 6), (bytes{5, 0, 6, 255, 5, 0}));
}

TEST(PngDecoder, AlphaAddedWhileUnfiltering) {
  // Grey with req_comp 2 and truecolour with req_comp 4, through every filter and interlacing.
  for (int colour : {0, 2})
    for (int interlace = 0; interlace <= 1; ++interlace) {
      png_builder::image im;
      im.w = 13;
      im.h = 11;
      im.colour = colour;
      im.interlace = interlace;
      im.filter = png_builder::FILTER_CYCLE;
      int ch = png_builder::channels_of(colour);
      im.pixels = png_builder::noise_pixels(13, 11, ch, 99);
      decode_result r;
      decode(png_builder::encode(im), ch + 1, r);
      ASSERT_NE(r.pixels, nullptr) << r.reason;
      EXPECT_EQ(r.n, ch);
      for (int i = 0; i < 13 * 11; ++i) {
        ASSERT_EQ(std::memcmp(r.pixels + i * (ch + 1), &im.pixels[(size_t)i * ch], ch), 0) << i;
        ASSERT_EQ(r.pixels[i * (ch + 1) + ch], 255) << i;
      }
    }
}

TEST(PngDecoder, PaletteImages) {
  png_builder::image im;
  im.w = 4;
  im.h = 1;
  im.colour = 3;
  im.palette = {255, 0, 0, 0, 255, 0};
  im.pixels = {0, 1, 1, 7};  // 7 is beyond the two entries
  decode_result r3;
  decode(png_builder::encode(im), 0, r3);
  ASSERT_NE(r3.pixels, nullptr) << r3.reason;
  EXPECT_EQ(r3.n, 3);
  // Entries the file does not set decode as opaque black.
  EXPECT_EQ(bytes(r3.pixels, r3.pixels + 12), (bytes{255, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0}));

  decode_result grey;
  decode(png_builder::encode(im), 1, grey);
  ASSERT_NE(grey.pixels, nullptr);
  EXPECT_EQ(bytes(grey.pixels, grey.pixels + 4), (bytes{76, 149, 149, 0}));

  im.trns = {128};
  decode_result r4;
  decode(png_builder::encode(im), 0, r4);
  ASSERT_NE(r4.pixels, nullptr);
  EXPECT_EQ(r4.n, 4);
  EXPECT_EQ(bytes(r4.pixels, r4.pixels + 16),
            (bytes{255, 0, 0, 128, 0, 255, 0, 255, 0, 255, 0, 255, 0, 0, 0, 255}));
  int w, h, n;
  bytes file = png_builder::encode(im);
  EXPECT_EQ(veki_query_buffer(file.data(), (int)file.size(), &w, &h, &n), 1);
  EXPECT_EQ(n, 4);
}

TEST(PngDecoder, InterlacedNarrowImages) {
  // 1 x 1 has data only in the first pass; 1 pixel wide has nothing in passes 2, 4 and 6.
  for (uint32_t h : {1u, 2u, 5u, 9u, 17u}) {
    png_builder::image im;
    im.w = 1;
    im.h = h;
    im.colour = 0;
    im.interlace = 1;
    im.filter = png_builder::FILTER_CYCLE;
    im.pixels = png_builder::noise_pixels(1, h, 1, h);
    decode_result r;
    decode(png_builder::encode(im), 0, r);
    ASSERT_NE(r.pixels, nullptr) << r.reason;
    EXPECT_EQ(bytes(r.pixels, r.pixels + h), im.pixels) << "height " << h;
  }
}

TEST(PngDecoder, CgbiFiles) {
  // Blue-first pixels, raw deflate, premultiplied colour.
  png_builder::image im;
  im.w = 2;
  im.h = 1;
  im.colour = 6;
  im.cgbi = true;
  im.pixels = {50, 100, 200, 128, 9, 8, 7, 0};  // B, G, R, A
  bytes file = png_builder::encode(im);

  decode_result plain;  // flag off: CgBI is skipped and the raw data is no zlib stream
  decode(file, 0, plain);
  EXPECT_EQ(plain.pixels, nullptr);

  // The flags are process-wide: put back to their start values however this test ends.
  struct flags_reset {
    ~flags_reset() {
      veki_set_unpremultiply(0);
      veki_set_cgbi_conversion(0);
    }
  } reset;
  veki_set_cgbi_conversion(1);
  decode_result swapped;
  decode(file, 0, swapped);
  ASSERT_NE(swapped.pixels, nullptr) << swapped.reason;
  EXPECT_EQ(bytes(swapped.pixels, swapped.pixels + 8), (bytes{200, 100, 50, 128, 7, 8, 9, 0}));

  veki_set_unpremultiply(1);
  decode_result unpremultiplied;
  decode(file, 0, unpremultiplied);
  ASSERT_NE(unpremultiplied.pixels, nullptr);
  // 200 * 255 / 128 = 398 -> low byte 142; 100 * 255 / 128 = 199; 50 * 255 / 128 = 99.
  EXPECT_EQ(bytes(unpremultiplied.pixels, unpremultiplied.pixels + 8),
            (bytes{142, 199, 99, 128, 7, 8, 9, 0}));

  png_builder::image rgb = im;
  rgb.colour = 2;
  rgb.pixels = {1, 2, 3, 4, 5, 6};
  decode_result r3;
  decode(png_builder::encode(rgb), 0, r3);
  ASSERT_NE(r3.pixels, nullptr);
  EXPECT_EQ(bytes(r3.pixels, r3.pixels + 6), (bytes{3, 2, 1, 6, 5, 4}));
}

TEST(PngDecoder, QueryReportsHeaderWithoutDecoding) {
  struct query_case {
    int colour;
    bytes trns;
    int want_n;
  };
  const query_case cases[] = {{0, {}, 1}, {2, {}, 3}, {4, {}, 2},
                              {6, {}, 4}, {3, {}, 3}, {3, {255}, 4}};
  for (const query_case &c : cases) {
    png_builder::image im;
    im.w = 300;
    im.h = 7;
    im.colour = c.colour;
    im.pixels = bytes((size_t)300 * 7 * png_builder::channels_of(c.colour));
    if (c.colour == 3) im.palette = {1, 2, 3};
    im.trns = c.trns;
    bytes file = png_builder::encode(im);
    file[file.size() - 20] ^= 0xff;  // corrupt data: the query never inflates
    int w = 0, h = 0, n = 0;
    EXPECT_EQ(veki_query_buffer(file.data(), (int)file.size(), &w, &h, &n), 1);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 7);
    EXPECT_EQ(n, c.want_n) << "colour type " << c.colour;
  }
}

}  // namespace
