// The PNG decoder on files built chunk by chunk: every failure reason, transparency, palettes,
// interlacing corners, CgBI, and inputs that must fail cleanly instead of running off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "tests/kit/png_builder.h"
#include "vek_image/image_internal.h"
#include "vek_image/png_internal.h"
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
    // The filter byte precedes the pixels of its row, so 2 x 2 grey gives {0, 7, 7, 0, 7, 7}: six
    // bytes, with the second row's filter byte at index 3. FilterFive relies on that index.
    out.push_back(0);
    out.insert(out.end(), (size_t)w * n, value);
  }
  return out;
}

// Owns the pixels of one decode and frees them when it goes out of scope, also when a failed
// ASSERT leaves the test early. Use a fresh one for each decode: a second decode into it would
// lose the first pointer, and a copy would free the same pixels twice.
struct decode_result {
  unsigned char *pixels = nullptr;
  int w = 0, h = 0, n = 0;
  // Stays empty when the decode succeeds, which makes it usable as the message after an ASSERT on
  // the pixels.
  std::string reason;
  ~decode_result() { veki_free_pixels(pixels); }
};

// The failure reason outlives a call: forgotten first, so the reason read is this decode's own.
void decode(const bytes &file, int req_comp, decode_result &r) {
  set_failure(nullptr);
  r.pixels = veki_load_buffer(file.data(), (int)file.size(), &r.w, &r.h, &r.n, req_comp);
  // A failure that left no reason becomes "(none)", since a std::string must not be built from a
  // null pointer and the comparison should still fail readably.
  if (!r.pixels) r.reason = veki_last_failure() ? veki_last_failure() : "(none)";
}

// One row of the failure table. The file is built by a function, so it comes into being when the
// loop reaches its row and not when the table is set up.
struct failure_case {
  const char *name;
  std::function<bytes()> build;
  // A null reason would check just that the decode fails, not why.
  const char *reason;
};

// A valid 2 x 2 grey file with all samples 7. The callback runs between IHDR and IDAT, the place
// where a palette, a colour key or a stray chunk has to go to be seen before the data.
bytes grey_2x2(const std::function<void(writer &)> &between = nullptr) {
  writer w;
  w.ihdr(2, 2, 8, 0);
  if (between) between(w);
  w.chunk("IDAT", zdata(plain_rows(2, 2, 1)));
  w.iend();
  return w.out;
}

// The header check on its own: every field, every colour type at every depth, the size limits
// and the order in which the checks come (a file with several faults reports the first).
TEST(PngHeader, EachFieldChecked) {
  struct header_case {
    const char *name;
    png_header fields;   // width, height, bit depth, colour type, compression, filter, interlace
    const char *reason;  // null: accepted
  };
  const uint32_t big = 1u << 24;
  // The large sizes come in pairs, at the limit and one step above it. Rgba8 at 16384 x 16384 is
  // 2^28 pixels of 4 bytes, exactly 2^30, and one more row is refused. Grey1 is held to 2^30
  // pixels although its packed rows are smaller, and a palette image to 2^28 pixels, as if each
  // took 4 bytes. The rows with several faults fix the order: side length, colour type, depth,
  // methods, then zero size.
  const header_case cases[] = {
      {"Grey1", {2, 2, 1, 0, 0, 0, 0}, nullptr},
      {"Grey2", {2, 2, 2, 0, 0, 0, 0}, nullptr},
      {"Grey4", {2, 2, 4, 0, 0, 0, 0}, nullptr},
      {"Grey8", {2, 2, 8, 0, 0, 0, 0}, nullptr},
      {"Grey16", {2, 2, 16, 0, 0, 0, 1}, nullptr},
      {"Rgb8", {2, 2, 8, 2, 0, 0, 0}, nullptr},
      {"Rgb16", {2, 2, 16, 2, 0, 0, 0}, nullptr},
      {"Palette1", {2, 2, 1, 3, 0, 0, 0}, nullptr},
      {"Palette2", {2, 2, 2, 3, 0, 0, 0}, nullptr},
      {"Palette4", {2, 2, 4, 3, 0, 0, 0}, nullptr},
      {"Palette8", {2, 2, 8, 3, 0, 0, 1}, nullptr},
      {"GreyAlpha8", {2, 2, 8, 4, 0, 0, 0}, nullptr},
      {"GreyAlpha16", {2, 2, 16, 4, 0, 0, 0}, nullptr},
      {"Rgba8", {2, 2, 8, 6, 0, 0, 0}, nullptr},
      {"Rgba16", {2, 2, 16, 6, 0, 0, 1}, nullptr},
      {"Grey0", {2, 2, 0, 0, 0, 0, 0}, "bad bit depth"},
      {"Grey3", {2, 2, 3, 0, 0, 0, 0}, "bad bit depth"},
      {"Grey32", {2, 2, 32, 0, 0, 0, 0}, "bad bit depth"},
      {"Grey99", {2, 2, 99, 0, 0, 0, 0}, "bad bit depth"},
      {"Rgb4", {2, 2, 4, 2, 0, 0, 0}, "bad bit depth"},
      {"Rgb1", {2, 2, 1, 2, 0, 0, 0}, "bad bit depth"},
      {"Palette16", {2, 2, 16, 3, 0, 0, 0}, "bad bit depth"},
      {"GreyAlpha4", {2, 2, 4, 4, 0, 0, 0}, "bad bit depth"},
      {"Rgba2", {2, 2, 2, 6, 0, 0, 0}, "bad bit depth"},
      {"ColourType1", {2, 2, 8, 1, 0, 0, 0}, "bad ctype"},
      {"ColourType5", {2, 2, 8, 5, 0, 0, 0}, "bad ctype"},
      {"ColourType7", {2, 2, 8, 7, 0, 0, 0}, "bad ctype"},
      {"ColourType255", {2, 2, 8, 255, 0, 0, 0}, "bad ctype"},
      {"ColourTypeBeforeDepth", {2, 2, 3, 1, 0, 0, 0}, "bad ctype"},
      {"CompressionMethod1", {2, 2, 8, 0, 1, 0, 0}, "bad comp method"},
      {"FilterMethod1", {2, 2, 8, 0, 0, 1, 0}, "bad filter method"},
      {"InterlaceMethod2", {2, 2, 8, 0, 0, 0, 2}, "bad interlace method"},
      {"DepthBeforeMethods", {2, 2, 5, 0, 1, 1, 2}, "bad bit depth"},
      {"ZeroWidth", {0, 2, 8, 0, 0, 0, 0}, "0-pixel image"},
      {"ZeroHeight", {2, 0, 1, 0, 0, 0, 0}, "0-pixel image"},
      {"MethodsBeforeZeroSize", {0, 0, 8, 0, 0, 0, 2}, "bad interlace method"},
      {"WidthAt2To24", {big, 1, 8, 0, 0, 0, 0}, nullptr},
      {"WidthAbove2To24", {big + 1, 1, 8, 0, 0, 0, 0}, "too large"},
      {"HeightAbove2To24", {1, big + 1, 8, 0, 0, 0, 0}, "too large"},
      {"SizeBeforeColourType", {big + 1, 1, 8, 9, 0, 0, 0}, "too large"},
      {"Rgba8At2To30Bytes", {1u << 14, 1u << 14, 8, 6, 0, 0, 0}, nullptr},
      {"Rgba8Above2To30Bytes", {1u << 14, (1u << 14) + 1, 8, 6, 0, 0, 0}, "too large"},
      {"Rgba16At2To30Bytes", {1u << 14, 1u << 13, 16, 6, 0, 0, 0}, nullptr},
      {"Rgba16Above2To30Bytes", {1u << 14, (1u << 13) + 1, 16, 6, 0, 0, 0}, "too large"},
      {"Grey1At2To30Pixels", {1u << 15, 1u << 15, 1, 0, 0, 0, 0}, nullptr},
      {"Grey1Above2To30Pixels", {1u << 15, (1u << 15) + 1, 1, 0, 0, 0, 0}, "too large"},
      {"PaletteAt2To28Pixels", {1u << 14, 1u << 14, 4, 3, 0, 0, 0}, nullptr},
      {"PaletteAbove2To28Pixels", {1u << 14, (1u << 14) + 1, 8, 3, 0, 0, 0}, "too large"},
  };
  // EXPECT_STREQ takes two null pointers as equal and null as different from any text, so the
  // accepted headers need no branch of their own.
  for (const header_case &c : cases) EXPECT_STREQ(png_header_failure(c.fields), c.reason) << c.name;
}

// Builds a file for each row, decodes it and compares the reason. Most builders stop writing right
// after the faulty chunk, so a decoder that missed the fault would run out of data and report
// another reason.
TEST(PngDecoder, EachFailureReason) {
  const failure_case cases[] = {
      // The dispatcher finds no format for it; the PNG probe's own reason is covered by the frame tests.
      {"BadSignature",
       [] {
         bytes b = grey_2x2();
         // Index 3 is the G of the signature; the rest of the file stays valid.
         b[3] = 'X';
         return b;
       },
       "unknown image type"},
      {"MultipleIhdr", [] { return grey_2x2([](writer &w) { w.ihdr(2, 2, 8, 0); }); },
       "multiple IHDR"},
      {"IhdrLength12",
       [] {
         writer w;
         // Width 1, height 1, depth 8 and colour type 0 are fine; the 13th byte, the interlace
         // method, is left out, so the length alone is at fault.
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
      {"Depth3",
       [] {
         writer w;
         w.ihdr(2, 2, 3, 0);
         return w.out;
       },
       "bad bit depth"},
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
         // 771 bytes are 257 whole triples, one entry more than the 256 a palette may have. The
         // length divides by three, so the count is what gets refused.
         w.chunk("PLTE", bytes(771));
         return w.out;
       },
       "invalid PLTE"},
      {"PlteNotTriples",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 3);
         // Seven bytes are far below the size limit but leave one byte over after two triples.
         w.chunk("PLTE", bytes(7));
         return w.out;
       },
       "invalid PLTE"},
      {"TrnsAfterIdat",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 0);
         w.chunk("IDAT", zdata(plain_rows(2, 2, 1)));
         // The key is well formed and would match the pixels; its place after data has been
         // gathered is the fault. EmptyDataChunksGatherNothing has the counterpart, where the
         // earlier IDAT is empty and the key still counts.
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
         // The palette holds 6 / 3 = 2 entries, so a third alpha value has no entry to belong to.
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
         // A truecolour key takes six bytes, a 16-bit sample for each of the three channels; two
         // bytes would suit a grey image.
         w.chunk("tRNS", bytes(2));
         return w.out;
       },
       "bad tRNS len"},
      {"KeyWithAlpha",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 4);
         // The length would be right for a grey key, so the refusal comes from colour type 4,
         // which already carries alpha.
         w.chunk("tRNS", bytes(2));
         return w.out;
       },
       "tRNS with alpha"},
      {"IdatBeforePlte",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 3);
         // The rows hold index 0, which the one-entry palette would cover, so the late palette is
         // the sole fault.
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
         // The chunk claims 1000 bytes but the file ends long before that.
         w.chunk_with_length("IDAT", zdata(plain_rows(2, 2, 1)), 1000);
         return w.out;
       },
       "outofdata"},
      {"IdatLengthNearFourGigabytes",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 0);
         // 4294967280 bytes are refused for the size alone, before the missing data can matter.
         // The next case claims about half of that, passes the size check and fails with
         // "outofdata" instead.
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
         // Seven bytes where two rows of filter byte and two samples need six.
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
         // Five bytes, so the last sample of the second row is missing.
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
         // In 9 x 9 truecolour the first three passes take 14 + 8 + 10 = 32 bytes and the fourth
         // needs 21 more, so 50 bytes run out inside the fourth pass and not at the very start.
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
         // The two header bytes, read as one big-endian number, must be a multiple of 31. Flipping
         // the lowest bit changes the number by one and breaks that.
         z[1] ^= 1;
         w.chunk("IDAT", z);
         w.iend();
         return w.out;
       },
       "bad zlib header"},
      {"TruncatedBeforeIend",
       [] {
         bytes b = grey_2x2();
         // An IEND chunk is 12 bytes: length, type and checksum of four bytes each, with no data.
         // The image data is complete, yet the file must still fail without its end chunk.
         b.resize(b.size() - 12);
         return b;
       },
       "outofdata"},
      {"TruncatedInsideAncillaryChunk",
       [] {
         writer w;
         w.ihdr(2, 2, 8, 0);
         // Skipping an ignored chunk has to notice the end of the data too, here 10 bytes into a
         // claimed 5000.
         w.chunk_with_length("tEXt", bytes(10), 5000);
         return w.out;
       },
       "outofdata"},
  };
  for (const failure_case &c : cases) {
    SCOPED_TRACE(c.name);
    bytes file = c.build();
    // 0 keeps the file's own channels and 4 asks for a conversion; the reason must not depend on
    // which was requested.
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
  // The callbacks are captureless lambdas used as plain function pointers, so their state, the
  // data and the read position, travels through the void pointer.
  struct source {
    bytes data;
    size_t at;
  } src{w.out, 0};
  veki_io io = {
      [](void *u, char *d, int n) {
        auto *s = (source *)u;
        // Hands over what is left when less than n remains. A short count, and finally 0, is how
        // this source says it has run dry.
        size_t k = std::min((size_t)n, s->data.size() - s->at);
        if (k) std::memcpy(d, s->data.data() + s->at, k);
        s->at += k;
        return (int)k;
      },
      [](void *u, int n) { ((source *)u)->at += (size_t)n; },
      [](void *u) { return (int)(((source *)u)->at >= ((source *)u)->data.size()); },
  };
  int x, y, n;
  // This test calls the loader without decode(), so it has to clear the old reason itself.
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
  // 33 bytes, 12 bytes of chunk framing and 83 of text make 128. If the builder's framing ever
  // changed, the file would end elsewhere and the test would no longer cover this corner, hence
  // the check before anything is loaded.
  ASSERT_EQ(w.out.size(), 128u);
  FILE *f = std::tmpfile();
  std::fwrite(w.out.data(), 1, w.out.size(), f);
  // The stream stands at its end after writing; without the rewind the loader would find no data
  // at all.
  std::rewind(f);
  int x, y, n;
  set_failure(nullptr);
  EXPECT_EQ(veki_load_stream(f, &x, &y, &n, 0), nullptr);
  EXPECT_STREQ(veki_last_failure(), "outofdata");
  std::fclose(f);
}

TEST(PngDecoder, BadReqComp) {
  bytes file = grey_2x2();
  // The file itself is valid, so the failure can come from the requested channel count alone,
  // below or above the accepted range.
  for (int req : {-1, 5, 100}) {
    decode_result r;
    decode(file, req, r);
    EXPECT_EQ(r.pixels, nullptr);
    EXPECT_EQ(r.reason, "bad req_comp");
  }
}

// The lower-case first letter marks a chunk as ancillary, so "abcd" and "zzzz" are passed over,
// whereas "ABCD" in the failure table stops the decode.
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
  // The cut falls three bytes past the two-byte zlib header, so neither piece can be inflated
  // alone. The decoder has to join the pieces in order, across an ancillary chunk and an empty
  // data chunk.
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
    // The key 7 equals all the samples, so the expected alpha is 0 throughout. Had the empty IDAT
    // counted as data, this chunk would fail with "tRNS after IDAT".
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
  // The channel count may be passed as null by a caller who does not want it. A req_comp of 0
  // keeps the file's four channels, which the comparison below depends on.
  unsigned char *p = veki_load_buffer(file.data(), (int)file.size(), &w, &h, nullptr, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(w, 128);
  EXPECT_EQ(std::memcmp(p, im.pixels.data(), im.pixels.size()), 0);  // 512 bytes per row
  // Freed by hand, as no decode_result holds these pixels.
  veki_free_pixels(p);
}

TEST(PngDecoder, ColourKeys) {
  // Truecolour key (10, 20, 30): matching pixels get alpha 0, others 255; 4 reported.
  png_builder::image im;
  im.w = 3;
  im.h = 1;
  im.colour = 2;
  // The second pixel differs from the key by one in blue, which shows that all three channels have
  // to match.
  im.pixels = {10, 20, 30, 10, 20, 31, 0, 0, 0};
  // Key samples are stored as two bytes each, high byte first, even for an 8-bit image.
  im.trns = {0, 10, 0, 20, 0, 30};
  // The key must give the same result with the rows in order and with the pixels spread over
  // passes.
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
  // The bytes 1, 5 make the sample 261; its low byte 5 matches the first and third pixel.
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
      // Neither side is a multiple of 8, so the interlace passes have uneven widths: 2, 2, 4, 3,
      // 7, 6 and 13 pixels.
      im.w = 13;
      im.h = 11;
      im.colour = colour;
      im.interlace = interlace;
      im.filter = png_builder::FILTER_CYCLE;
      int ch = png_builder::channels_of(colour);
      im.pixels = png_builder::noise_pixels(13, 11, ch, 99);
      decode_result r;
      // Asks for one channel more than the file has, which is the alpha the decoder must fill in.
      decode(png_builder::encode(im), ch + 1, r);
      ASSERT_NE(r.pixels, nullptr) << r.reason;
      // The reported count is the file's own, not the requested one; a caller has to step through
      // the pixels by req_comp instead.
      EXPECT_EQ(r.n, ch);
      // The two buffers have different strides: ch + 1 bytes per pixel in the result, ch in the
      // source.
      for (int i = 0; i < 13 * 11; ++i) {
        ASSERT_EQ(std::memcmp(r.pixels + i * (ch + 1), &im.pixels[(size_t)i * ch], ch), 0) << i;
        ASSERT_EQ(r.pixels[i * (ch + 1) + ch], 255) << i;
      }
    }
}

// Decodes one indexed row as colour, as grey and with transparency, and has the query agree with
// the last of these on the channel count.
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
  // The grey weights are 77, 150 and 29 over 256, rounded down: red gives 255 * 77 >> 8 = 76,
  // green 255 * 150 >> 8 = 149, and the unset entry is black.
  EXPECT_EQ(bytes(grey.pixels, grey.pixels + 4), (bytes{76, 149, 149, 0}));

  // One alpha value for two entries: red becomes 128, while green and the unset entry 7 keep 255.
  // The mere presence of the chunk turns the result into four channels.
  im.trns = {128};
  decode_result r4;
  decode(png_builder::encode(im), 0, r4);
  ASSERT_NE(r4.pixels, nullptr);
  EXPECT_EQ(r4.n, 4);
  EXPECT_EQ(bytes(r4.pixels, r4.pixels + 16),
            (bytes{255, 0, 0, 128, 0, 255, 0, 255, 0, 255, 0, 255, 0, 0, 0, 255}));
  int w, h, n;
  bytes file = png_builder::encode(im);
  // The query has to look past the header to the tRNS chunk to arrive at 4, the same count the
  // decode reports.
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

// Decodes the same file under changing flags, so the order of the steps matters: conversion off,
// conversion on, then unpremultiplying as well. Both flags are still on for the truecolour file at
// the end.
TEST(PngDecoder, CgbiFiles) {
  // Blue-first pixels, raw deflate, premultiplied colour.
  png_builder::image im;
  im.w = 2;
  im.h = 1;
  im.colour = 6;
  im.cgbi = true;
  // The second pixel has alpha 0, the value by which unpremultiplying cannot divide.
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
  // With the conversion alone, red and blue change places but the colours stay premultiplied.
  EXPECT_EQ(bytes(swapped.pixels, swapped.pixels + 8), (bytes{200, 100, 50, 128, 7, 8, 9, 0}));

  veki_set_unpremultiply(1);
  decode_result unpremultiplied;
  decode(file, 0, unpremultiplied);
  ASSERT_NE(unpremultiplied.pixels, nullptr);
  // 200 * 255 / 128 = 398 -> low byte 142; 100 * 255 / 128 = 199; 50 * 255 / 128 = 99.
  EXPECT_EQ(bytes(unpremultiplied.pixels, unpremultiplied.pixels + 8),
            (bytes{142, 199, 99, 128, 7, 8, 9, 0}));

  // The copy keeps the cgbi flag. Three-channel pixels have no alpha to divide by, so the swap is
  // all that happens, although unpremultiplying is on.
  png_builder::image rgb = im;
  rgb.colour = 2;
  rgb.pixels = {1, 2, 3, 4, 5, 6};
  decode_result r3;
  decode(png_builder::encode(rgb), 0, r3);
  ASSERT_NE(r3.pixels, nullptr);
  EXPECT_EQ(bytes(r3.pixels, r3.pixels + 6), (bytes{3, 2, 1, 6, 5, 4}));
}

// The channel count follows from the colour type and, for a palette, from whether a tRNS chunk is
// there.
TEST(PngDecoder, QueryReportsHeaderWithoutDecoding) {
  struct query_case {
    int colour;
    bytes trns;
    int want_n;
  };
  // The last two rows differ in their tRNS alone. Its one value is 255, fully opaque, and the
  // answer is still 4: the chunk counts, not its contents.
  const query_case cases[] = {{0, {}, 1}, {2, {}, 3}, {4, {}, 2},
                              {6, {}, 4}, {3, {}, 3}, {3, {255}, 4}};
  for (const query_case &c : cases) {
    png_builder::image im;
    im.w = 300;
    im.h = 7;
    im.colour = c.colour;
    im.pixels = bytes((size_t)300 * 7 * png_builder::channels_of(c.colour));
    // The builder gets a palette for colour type 3 alone; the pixels are all 0, so one entry
    // covers them.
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

namespace {

// Samples as the builder takes 16-bit ones: two bytes each, most significant first.
bytes be16(std::initializer_list<unsigned> samples) {
  // For example 1000 = 3 * 256 + 232 becomes the bytes 3, 232.
  bytes out;
  for (unsigned v : samples) {
    out.push_back((uint8_t)(v >> 8));
    out.push_back((uint8_t)v);
  }
  return out;
}

// Shorthand for the depth tests. Samples below 8 bits are given one per byte, those of 16 bits as
// two bytes from be16. The filter types are cycled, so the tests also go through unfiltering at
// depths other than 8.
png_builder::image picture(uint32_t w, uint32_t h, int colour, int depth, bytes pixels) {
  png_builder::image im;
  im.w = w;
  im.h = h;
  im.colour = colour;
  im.depth = depth;
  im.filter = png_builder::FILTER_CYCLE;
  im.pixels = std::move(pixels);
  return im;
}

TEST(PngSamples, SixteenBitsRoundToEight) {
  // v / 257 to the nearest: 128 / 257 = 0.498, 129 / 257 = 0.502, 385 / 257 = 1.498.
  const bytes file =
      png_builder::encode(picture(8, 1, 0, 16, be16({0, 128, 129, 385, 386, 32767, 65406, 65535})));
  decode_result r;
  decode(file, 0, r);
  ASSERT_NE(r.pixels, nullptr) << r.reason;
  EXPECT_EQ(r.n, 1);
  EXPECT_EQ(bytes(r.pixels, r.pixels + 8), (bytes{0, 0, 1, 1, 2, 127, 254, 255}));
  // Every value, against the plain rational rounding.
  for (unsigned v = 0; v <= 65535; ++v)
    ASSERT_EQ(png_sample_to_8(v), (2 * v + 257) / 514) << "sample " << v;
}

// The key is compared with the sample as stored, before scaling. At 2 bits the key 2 matches the
// sample 2, which then comes out as 170 with alpha 0.
TEST(PngSamples, FewerBitsScaleUpAndKeysUseTheLowBits) {
  struct depth_case {
    int depth;
    bytes samples;  // one row
    uint8_t key_low_byte;
    bytes want;  // grey, alpha per pixel
  };
  const depth_case cases[] = {
      // 1 bit: 0 and 255; a key of 0xff keeps only its low bit, 1.
      {1, {0, 1, 1, 0}, 0xff, {0, 255, 255, 0, 255, 0, 0, 255}},
      // 2 bits: times 85; key 0x06 is 2.
      {2, {0, 1, 2, 3}, 0x06, {0, 255, 85, 255, 170, 0, 255, 255}},
      // 4 bits: times 17; key 0x1f is 15.
      {4, {15, 0, 7, 15}, 0x1f, {255, 0, 0, 255, 119, 255, 255, 0}},
  };
  for (const depth_case &c : cases) {
    png_builder::image im = picture(4, 1, 0, c.depth, c.samples);
    // The high byte of the key is 0; the varied low byte carries bits above the sample's depth,
    // which must not prevent a match.
    im.trns = {0, c.key_low_byte};
    decode_result r;
    decode(png_builder::encode(im), 0, r);
    ASSERT_NE(r.pixels, nullptr) << r.reason;
    EXPECT_EQ(r.n, 2);
    EXPECT_EQ(bytes(r.pixels, r.pixels + 8), c.want) << "depth " << c.depth;
  }
}

TEST(PngSamples, SixteenBitKeyComparesAllSixteenBits) {
  // (1000, 2000, 3000) is the key; (1000, 2000, 3001) rounds to the same bytes but is not it.
  png_builder::image im = picture(2, 1, 2, 16, be16({1000, 2000, 3000, 1000, 2000, 3001}));
  im.trns = be16({1000, 2000, 3000});
  decode_result r;
  decode(png_builder::encode(im), 0, r);
  ASSERT_NE(r.pixels, nullptr) << r.reason;
  EXPECT_EQ(r.n, 4);
  // 3000 / 257 = 11.67 and 3001 / 257 = 11.68 both round to 12, so the pixels differ in alpha
  // alone. Comparing after the reduction to 8 bits would make both transparent.
  EXPECT_EQ(bytes(r.pixels, r.pixels + 8), (bytes{4, 8, 12, 0, 4, 8, 12, 255}));
  int w, h, n;
  const bytes file = png_builder::encode(im);
  unsigned short *wide = veki_load_16_buffer(file.data(), (int)file.size(), &w, &h, &n, 0);
  ASSERT_NE(wide, nullptr);
  // The 16-bit load keeps the two blue samples apart and uses 65535 as opaque alpha.
  EXPECT_EQ(std::vector<unsigned short>(wide, wide + 8),
            (std::vector<unsigned short>{1000, 2000, 3000, 0, 1000, 2000, 3001, 65535}));
  veki_free_pixels(wide);
}

// One pointer is reused for all the loads, so each result is freed before the next one is
// assigned.
TEST(PngSixteenBitLoad, KeepsSixteenBitsAndWidensTheRest) {
  int w, h, n;
  // A 16-bit file keeps every bit; req_comp converts with the 8-bit load's weights.
  const bytes deep = png_builder::encode(picture(2, 1, 2, 16, be16({65535, 0, 0, 1, 2, 3})));
  // This answers for the file's own depth. The 16-bit load also accepts files for which the answer
  // is 0, as the cases below show.
  EXPECT_EQ(veki_is_16_bit_buffer(deep.data(), (int)deep.size()), 1);
  unsigned short *p = veki_load_16_buffer(deep.data(), (int)deep.size(), &w, &h, &n, 0);
  ASSERT_NE(p, nullptr) << veki_last_failure();
  EXPECT_EQ(n, 3);
  EXPECT_EQ(std::vector<unsigned short>(p, p + 6),
            (std::vector<unsigned short>{65535, 0, 0, 1, 2, 3}));
  veki_free_pixels(p);
  p = veki_load_16_buffer(deep.data(), (int)deep.size(), &w, &h, &n, 2);
  ASSERT_NE(p, nullptr);
  // 65535 * 77 >> 8 = 19711; (1 * 77 + 2 * 150 + 3 * 29) >> 8 = 1.
  EXPECT_EQ(std::vector<unsigned short>(p, p + 4),
            (std::vector<unsigned short>{19711, 65535, 1, 65535}));
  veki_free_pixels(p);

  // An 8-bit file and a 4-bit palette file are widened: v * 257.
  const bytes grey = png_builder::encode(picture(2, 1, 0, 8, {0, 200}));
  EXPECT_EQ(veki_is_16_bit_buffer(grey.data(), (int)grey.size()), 0);
  // Grey is repeated into three colour channels and an opaque alpha is added, while n still
  // reports the file's single channel. 200 * 257 = 51400, and 255 would reach the full 65535.
  p = veki_load_16_buffer(grey.data(), (int)grey.size(), &w, &h, &n, 4);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(std::vector<unsigned short>(p, p + 8),
            (std::vector<unsigned short>{0, 0, 0, 65535, 51400, 51400, 51400, 65535}));
  veki_free_pixels(p);
  // The indices are out of order, so the third entry comes first: 7 * 257 = 1799, 8 * 257 = 2056,
  // 9 * 257 = 2313.
  png_builder::image pal = picture(3, 1, 3, 4, {2, 0, 1});
  pal.palette = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const bytes indexed = png_builder::encode(pal);
  p = veki_load_16_buffer(indexed.data(), (int)indexed.size(), &w, &h, &n, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(std::vector<unsigned short>(p, p + 9),
            (std::vector<unsigned short>{1799, 2056, 2313, 257, 514, 771, 1028, 1285, 1542}));
  veki_free_pixels(p);

  // Another format goes through its 8-bit load and is widened too.
  const unsigned char bmp[] = {
      'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,        // file header: size, offset 54
      40,  0,   0,  0, 1, 0, 0, 0, 1, 0, 0,  0,              // header size 40, 1 x 1
      1,   0,   24, 0, 0, 0, 0, 0, 8, 0, 0,  0,              // 1 plane, 24 bits, no compression
      0,   0,   0,  0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0,  // resolution, colours
      30,  20,  10, 0,                                       // one pixel, blue first, padded
  };
  EXPECT_EQ(veki_is_16_bit_buffer(bmp, (int)sizeof bmp), 0);
  p = veki_load_16_buffer(bmp, (int)sizeof bmp, &w, &h, &n, 0);
  ASSERT_NE(p, nullptr) << veki_last_failure();
  EXPECT_EQ(n, 3);
  // The stored 30, 20, 10 is blue first, so the result is 10, 20, 30, each times 257.
  EXPECT_EQ(std::vector<unsigned short>(p, p + 3), (std::vector<unsigned short>{2570, 5140, 7710}));
  veki_free_pixels(p);

  // The same answers through a file and the failure reasons of the 8-bit load.
  set_failure(nullptr);
  EXPECT_EQ(veki_load_16_buffer(deep.data(), (int)deep.size(), &w, &h, &n, 5), nullptr);
  EXPECT_STREQ(veki_last_failure(), "bad req_comp");
  EXPECT_EQ(veki_load_16_path("/nonexistent/picture.png", &w, &h, &n, 0), nullptr);
  EXPECT_STREQ(veki_last_failure(), "can't fopen");
  // A file that cannot be opened gives the plain answer 0, the same as a file of 8 bits.
  EXPECT_EQ(veki_is_16_bit_path("/nonexistent/picture.png"), 0);
  FILE *f = std::tmpfile();
  std::fwrite(deep.data(), 1, deep.size(), f);
  std::rewind(f);
  p = veki_load_16_stream(f, &w, &h, &n, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 65535);
  veki_free_pixels(p);
  std::fclose(f);
}

// Red and blue are exchanged as whole 16-bit samples; exchanging single bytes would mix the halves
// of different channels. Alpha is the full 65535.
TEST(PngSixteenBitLoad, CgbiSwapsSixteenBitSamples) {
  png_builder::image im = picture(1, 1, 6, 16, be16({100, 200, 300, 65535}));
  im.cgbi = true;
  // Restores the one flag this test sets, also when the ASSERT below leaves early, so tests run
  // later in the process start with the conversion off.
  struct flags_reset {
    ~flags_reset() { veki_set_cgbi_conversion(0); }
  } reset;
  veki_set_cgbi_conversion(1);
  const bytes file = png_builder::encode(im);
  int w, h, n;
  unsigned short *p = veki_load_16_buffer(file.data(), (int)file.size(), &w, &h, &n, 0);
  ASSERT_NE(p, nullptr) << veki_last_failure();
  EXPECT_EQ(std::vector<unsigned short>(p, p + 4),
            (std::vector<unsigned short>{300, 200, 100, 65535}));
  veki_free_pixels(p);
}

}  // namespace
