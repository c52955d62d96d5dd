// The loader's frame: input contexts, probes that rewind, the dispatcher's failures, the
// component-count conversions and the float conversions.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/image/format_samples.h"
#include "tests/kit/png_builder.h"
#include "tests/image/temp_dir.h"
#include "vek_image/image_internal.h"
#include "vek_image/vek_image.h"

// The decoder's internals under test.
using namespace veki;

namespace {

using png_builder::bytes;

// A caller's source over a byte vector, delivering at most `chunk` bytes per read.
struct vector_source {
  bytes data;
  size_t at = 0;
  int chunk = 1 << 30;
  int reads = 0;
};

int vs_read(void *user, char *out, int n) {
  auto *s = (vector_source *)user;
  ++s->reads;
  size_t k = std::min({(size_t)n, (size_t)s->chunk, s->data.size() - s->at});
  if (k) std::memcpy(out, s->data.data() + s->at, k);
  s->at += k;
  return (int)k;
}
void vs_skip(void *user, int n) {
  auto *s = (vector_source *)user;
  s->at = std::min(s->data.size(), s->at + (size_t)n);
}
int vs_eof(void *user) {
  auto *s = (vector_source *)user;
  return s->at >= s->data.size();
}
const veki_io vs_io = {vs_read, vs_skip, vs_eof};

bytes sample_png(uint32_t w = 40, uint32_t h = 30) {
  png_builder::image im;
  im.w = w;
  im.h = h;
  im.colour = 6;
  im.filter = png_builder::FILTER_CYCLE;
  im.pixels = png_builder::noise_pixels(w, h, 4, 7);
  im.idat_chunks = 3;
  return png_builder::encode(im);
}

FILE *temp_file_with(const bytes &data) {
  FILE *f = std::tmpfile();
  // An empty vector's data() may be null, which fwrite must not be given even for 0 bytes.
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
  std::rewind(f);
  return f;
}

// ---- Contexts ----------------------------------------------------------------------------------

TEST(ImageFrame, MemoryCallbackAndFileSourcesDecodeAlike) {
  bytes file = sample_png();
  int w, h, n;
  unsigned char *mem = veki_load_buffer(file.data(), (int)file.size(), &w, &h, &n, 0);
  ASSERT_NE(mem, nullptr) << veki_last_failure();
  ASSERT_EQ(w, 40);
  ASSERT_EQ(h, 30);
  ASSERT_EQ(n, 4);
  size_t size = (size_t)w * h * n;

  // Callbacks that deliver whatever is asked.
  vector_source whole;
  whole.data = file;
  int w2, h2, n2;
  unsigned char *cb = veki_load_io(&vs_io, &whole, &w2, &h2, &n2, 0);
  ASSERT_NE(cb, nullptr) << veki_last_failure();
  EXPECT_EQ(std::memcmp(mem, cb, size), 0);
  veki_free_pixels(cb);

  // A caller whose read never delivers more than 128 bytes: the large block read of a data chunk
  // is filled by asking again.
  vector_source trickle;
  trickle.data = file;
  trickle.chunk = 128;
  unsigned char *trickled = veki_load_io(&vs_io, &trickle, &w2, &h2, &n2, 0);
  ASSERT_NE(trickled, nullptr) << veki_last_failure();
  EXPECT_EQ(std::memcmp(mem, trickled, size), 0);
  veki_free_pixels(trickled);

  FILE *f = temp_file_with(file);
  unsigned char *fromfile = veki_load_stream(f, &w2, &h2, &n2, 0);
  std::fclose(f);
  ASSERT_NE(fromfile, nullptr) << veki_last_failure();
  EXPECT_EQ(std::memcmp(mem, fromfile, size), 0);
  veki_free_pixels(fromfile);

  std::string path = test_files::temp_dir() + "/frame_sample.png";
  FILE *out = std::fopen(path.c_str(), "wb");
  std::fwrite(file.data(), 1, file.size(), out);
  std::fclose(out);
  unsigned char *frompath = veki_load_path(path.c_str(), &w2, &h2, &n2, 0);
  ASSERT_NE(frompath, nullptr) << veki_last_failure();
  EXPECT_EQ(std::memcmp(mem, frompath, size), 0);
  veki_free_pixels(frompath);
  std::remove(path.c_str());
  veki_free_pixels(mem);
}

// A source behind a pipe or a socket: each read answers 1 to 7 bytes, whatever was asked.
struct dribble_source {
  bytes data;
  size_t at = 0;
  int reads = 0;
};

int dribble_read(void *user, char *out, int n) {
  auto *s = (dribble_source *)user;
  size_t k = std::min({(size_t)n, (size_t)(s->reads % 7 + 1), s->data.size() - s->at});
  ++s->reads;
  if (k) std::memcpy(out, s->data.data() + s->at, k);
  s->at += k;
  return (int)k;
}
int dribble_eof(void *user) {
  auto *s = (dribble_source *)user;
  return s->at >= s->data.size();
}

TEST(ImageFrame, ShortReadsFromCallbacksStillDecode) {
  // Large images, so that the decoder reads whole blocks far beyond the 128-byte buffer.
  for (uint32_t side : {40u, 300u}) {
    bytes file = sample_png(side, side);
    int w, h, n;
    unsigned char *mem = veki_load_buffer(file.data(), (int)file.size(), &w, &h, &n, 0);
    ASSERT_NE(mem, nullptr) << veki_last_failure();
    for (bool with_eof : {true, false}) {
      const veki_io io = {dribble_read, nullptr, with_eof ? dribble_eof : nullptr};
      dribble_source src;
      src.data = file;
      int w2 = 0, h2 = 0, n2 = 0;
      unsigned char *p = veki_load_io(&io, &src, &w2, &h2, &n2, 0);
      ASSERT_NE(p, nullptr) << side << " " << with_eof << ": " << veki_last_failure();
      EXPECT_EQ(w2, w);
      EXPECT_EQ(h2, h);
      EXPECT_EQ(n2, n);
      EXPECT_EQ(std::memcmp(mem, p, (size_t)w * h * n), 0) << side;
      veki_free_pixels(p);
    }
    veki_free_pixels(mem);
  }

  // A block read over a dribbling source fills the block, and one past the end still fails.
  dribble_source src;
  src.data = bytes(1000);
  for (size_t i = 0; i < src.data.size(); ++i) src.data[i] = (uint8_t)(i * 7);
  const veki_io io = {dribble_read, nullptr, dribble_eof};
  veki_context s;
  context_from_io(&s, &io, &src);
  std::vector<unsigned char> block(900);
  ASSERT_EQ(read_block(&s, block.data(), 900), 1);
  for (size_t i = 0; i < block.size(); ++i) ASSERT_EQ(block[i], (uint8_t)(i * 7)) << i;
  EXPECT_EQ(read_block(&s, block.data(), 200), 0);  // only 100 remain
}

TEST(ImageFrame, CallbackSourceShorterThanOneBlock) {
  // A whole PNG in fewer than 128 bytes: every probe and then the decoder see the same bytes.
  bytes file = sample_png(1, 1);
  ASSERT_LT(file.size(), 128u);
  vector_source src;
  src.data = file;
  int w, h, n;
  unsigned char *p = veki_load_io(&vs_io, &src, &w, &h, &n, 0);
  ASSERT_NE(p, nullptr) << veki_last_failure();
  EXPECT_EQ(w, 1);
  EXPECT_EQ(n, 4);
  veki_free_pixels(p);

  // Short text: rejected by every probe; reads past its end are harmless.
  vector_source text;
  text.data = bytes{'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(veki_load_io(&vs_io, &text, &w, &h, &n, 0), nullptr);
  EXPECT_STREQ(veki_last_failure(), "unknown image type");

  vector_source empty;
  EXPECT_EQ(veki_load_io(&vs_io, &empty, &w, &h, &n, 0), nullptr);
  EXPECT_STREQ(veki_last_failure(), "unknown image type");
}

TEST(ImageFrame, ReadsPastTheEndGiveZero) {
  const unsigned char data[3] = {1, 2, 3};
  veki_context s;
  context_from_memory(&s, data, 3);
  EXPECT_EQ(read_u16be(&s), 0x0102);
  EXPECT_EQ(read_u8(&s), 3);
  EXPECT_EQ(at_end(&s), 1);
  EXPECT_EQ(read_u8(&s), 0);
  EXPECT_EQ(read_u32le(&s), 0u);
  rewind_context(&s);
  EXPECT_EQ(read_u32be(&s), 0x01020300u);

  vector_source src;
  src.data = bytes{0x11, 0x22, 0x33};
  context_from_io(&s, &vs_io, &src);
  EXPECT_EQ(at_end(&s), 0);  // the caller is at its end, but three bytes are still buffered
  EXPECT_EQ(read_u16le(&s), 0x2211);
  EXPECT_EQ(read_u8(&s), 0x33);
  EXPECT_EQ(at_end(&s), 1);
  EXPECT_EQ(read_u8(&s), 0);  // runs dry
  EXPECT_EQ(read_u8(&s), 0);
  EXPECT_EQ(at_end(&s), 1);
  rewind_context(&s);  // the first block's bytes are still there
  EXPECT_EQ(read_u8(&s), 0x11);
}

TEST(ImageFrame, SkipsStayInsideTheSource) {
  unsigned char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  veki_context s;
  context_from_memory(&s, data, 10);
  skip_bytes(&s, 4);
  EXPECT_EQ(read_u8(&s), 4);
  skip_bytes(&s, 1000);  // beyond the end: at the end, not past it
  EXPECT_EQ(s.cursor, s.limit);
  EXPECT_EQ(read_u8(&s), 0);
  rewind_context(&s);
  skip_bytes(&s, -3);  // a negative count ends the input, never moves backwards
  EXPECT_EQ(s.cursor, s.limit);
  EXPECT_EQ(read_u8(&s), 0);

  // Callback source: a negative skip also stops further reads.
  vector_source src;
  src.data = bytes(300, 7);
  context_from_io(&s, &vs_io, &src);
  skip_bytes(&s, -1);
  EXPECT_EQ(read_u8(&s), 0);
  EXPECT_EQ(at_end(&s), 1);  // the context has stopped reading: that wins over the caller's eof

  // A positive skip beyond the buffer hands the rest to the caller's skip.
  vector_source big;
  big.data = bytes(1000);
  for (size_t i = 0; i < big.data.size(); ++i) big.data[i] = (uint8_t)i;
  context_from_io(&s, &vs_io, &big);
  skip_bytes(&s, 500);
  EXPECT_EQ(read_u8(&s), 500 & 255);
}

// at_end gives a memory block's answer for the same bytes: from callbacks with and without eof,
// after the callbacks ran dry and a rewind, and for a source of exactly one block.
TEST(ImageFrame, AtEndAnswersAsMemoryWould) {
  struct step_case {
    const char *name;
    size_t size;  // bytes in the source
    int reads;    // read_u8 calls before asking
    bool rewind;  // rewind before asking
    int want;     // at_end
  };
  static const step_case cases[] = {
      {"empty source", 0, 0, false, 1},
      {"short source, nothing read", 50, 0, false, 0},
      {"short source, all read", 50, 50, false, 1},
      {"short source read past its end, then rewound", 50, 92, true, 0},
      {"one whole block, all read", 128, 128, false, 1},
      {"one block and one byte, a block read", 129, 128, false, 0},
      {"two blocks, all read", 256, 256, false, 1},
  };
  for (const step_case &c : cases) {
    bytes data(c.size, 0x41);
    unsigned char *mem = data.empty() ? nullptr : data.data();
    veki_context m;
    context_from_memory(&m, mem, (int)data.size());
    for (int i = 0; i < c.reads; ++i) read_u8(&m);
    if (c.rewind) rewind_context(&m);
    EXPECT_EQ(at_end(&m), c.want) << c.name << " from memory";
    for (int chunk : {1, 5, 128, 1 << 20}) {
      for (bool eof : {false, true}) {
        vector_source src;
        src.data = data;
        src.chunk = chunk;
        const veki_io io = {vs_read, vs_skip, eof ? vs_eof : nullptr};
        veki_context s;
        context_from_io(&s, &io, &src);
        for (int i = 0; i < c.reads; ++i) read_u8(&s);
        if (c.rewind) rewind_context(&s);
        EXPECT_EQ(at_end(&s), c.want)
            << c.name << " from reads of " << chunk << (eof ? " with eof" : " without eof");
      }
    }
    FILE *f = temp_file_with(data);
    veki_context s;
    context_from_stream(&s, f);
    for (int i = 0; i < c.reads; ++i) read_u8(&s);
    if (c.rewind) rewind_context(&s);
    EXPECT_EQ(at_end(&s), c.want) << c.name << " from a stdio file";
    std::fclose(f);
  }
}

TEST(ImageFrame, ReadBlockNeverPassesTheEnd) {
  unsigned char data[6] = {1, 2, 3, 4, 5, 6};
  unsigned char dst[8] = {};
  veki_context s;
  context_from_memory(&s, data, 6);
  EXPECT_EQ(read_block(&s, dst, 7), 0);  // more than is there: nothing read
  EXPECT_EQ(read_u8(&s), 1);
  EXPECT_EQ(read_block(&s, dst, 5), 1);
  EXPECT_EQ(dst[4], 6);
  EXPECT_EQ(read_block(&s, dst, -1), 0);

  // Callback source: buffered bytes first, the rest straight from the caller.
  vector_source src;
  src.data = bytes(200);
  for (size_t i = 0; i < 200; ++i) src.data[i] = (uint8_t)i;
  context_from_io(&s, &vs_io, &src);
  read_u8(&s);
  unsigned char big[190];
  EXPECT_EQ(read_block(&s, big, 190), 1);
  EXPECT_EQ(big[0], 1);
  EXPECT_EQ(big[189], 190);
  EXPECT_EQ(read_block(&s, big, 20), 0);  // only 9 remain
}

TEST(ImageFrame, ProbesRewindSoTheDecoderSeesTheStart) {
  // HDR is probed by its own entry points; a PNG through callbacks passes the HDR-less probes
  // and still decodes from its first byte.
  const char hdr[] = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n";
  EXPECT_EQ(veki_probe_hdr_buffer((const unsigned char *)hdr, (int)std::strlen(hdr)), 1);
  EXPECT_EQ(veki_probe_hdr_buffer((const unsigned char *)hdr, 10), 0);
  vector_source src;
  src.data = bytes(hdr, hdr + std::strlen(hdr));
  EXPECT_EQ(veki_probe_hdr_io(&vs_io, &src), 1);

  bytes png = sample_png(3, 2);
  veki_context s;
  context_from_memory(&s, png.data(), (int)png.size());
  EXPECT_EQ(png_probe(&s), 1);
  EXPECT_EQ(s.cursor, s.origin);
  EXPECT_EQ(hdr_probe(&s), 0);
  EXPECT_EQ(s.cursor, s.origin);
  const unsigned char not_png[8] = {137, 'P', 'N', 'X', 0, 0, 0, 0};
  context_from_memory(&s, not_png, 8);
  EXPECT_EQ(png_probe(&s), 0);
  EXPECT_STREQ(veki_last_failure(), "bad png sig");
  EXPECT_EQ(s.cursor, s.origin);
}

TEST(ImageFrame, QueryStreamKeepsTheFilePosition) {
  bytes file = bytes{'j', 'u', 'n', 'k', '!'};
  bytes png = sample_png(17, 9);
  file.insert(file.end(), png.begin(), png.end());
  FILE *f = temp_file_with(file);
  std::fseek(f, 5, SEEK_SET);
  int w = 0, h = 0, n = 0;
  EXPECT_EQ(veki_query_stream(f, &w, &h, &n), 1);
  EXPECT_EQ(std::ftell(f), 5);
  EXPECT_EQ(w, 17);
  EXPECT_EQ(h, 9);
  EXPECT_EQ(n, 4);
  std::fseek(f, 0, SEEK_SET);
  EXPECT_EQ(veki_query_stream(f, &w, &h, &n), 0);  // junk first
  EXPECT_STREQ(veki_last_failure(), "unknown image type");
  EXPECT_EQ(std::ftell(f), 0);
  std::fclose(f);

  EXPECT_EQ(veki_query_buffer(png.data(), (int)png.size(), &w, &h, &n), 1);
  vector_source src;
  src.data = png;
  EXPECT_EQ(veki_query_io(&vs_io, &src, &w, &h, nullptr), 1);
}

TEST(ImageFrame, MissingFileAndUnknownData) {
  int w, h, n;
  const char *missing = "/nonexistent/no/such/picture.png";
  EXPECT_EQ(veki_load_path(missing, &w, &h, &n, 0), nullptr);
  EXPECT_STREQ(veki_last_failure(), "can't fopen");
  EXPECT_EQ(veki_load_float_path(missing, &w, &h, &n, 0), nullptr);
  EXPECT_STREQ(veki_last_failure(), "can't fopen");
  EXPECT_EQ(veki_query_path(missing, &w, &h, &n), 0);
  EXPECT_STREQ(veki_last_failure(), "can't fopen");
  set_failure("sentinel");
  EXPECT_EQ(veki_probe_hdr_path(missing), 0);
  EXPECT_STREQ(veki_last_failure(), "sentinel");  // the probe stores no reason

  const char text[] = "This is a text file, not a picture.\n";
  EXPECT_EQ(veki_load_buffer((const unsigned char *)text, (int)sizeof text, &w, &h, &n, 0),
            nullptr);
  EXPECT_STREQ(veki_last_failure(), "unknown image type");
  EXPECT_EQ(veki_query_buffer((const unsigned char *)text, (int)sizeof text, &w, &h, &n), 0);
  EXPECT_STREQ(veki_last_failure(), "unknown image type");
  EXPECT_EQ(veki_load_buffer(nullptr, 0, &w, &h, &n, 0), nullptr);
  EXPECT_EQ(veki_load_buffer((const unsigned char *)text, -5, &w, &h, &n, 0), nullptr);

  // The float path replaces any 8-bit failure with "unknown image type".
  bytes png = sample_png(2, 2);
  png[24] = 3;  // bit depth 3
  EXPECT_EQ(veki_load_buffer(png.data(), (int)png.size(), &w, &h, &n, 0), nullptr);
  EXPECT_STREQ(veki_last_failure(), "bad bit depth");
  EXPECT_EQ(veki_load_float_buffer(png.data(), (int)png.size(), &w, &h, &n, 0), nullptr);
  EXPECT_STREQ(veki_last_failure(), "unknown image type");
}

// ---- The front door ----------------------------------------------------------------------------

// Every load entry point, run on one file: the block (8-bit or float, as void) or null.
struct load_entry {
  const char *name;
  void *(*load)(const bytes &file, int *w, int *h, int *n, int req_comp, vector_source *src);
};

std::string temp_path_with(const bytes &data) {
  std::string path = test_files::temp_dir() + "/frame_front_door.img";
  FILE *out = std::fopen(path.c_str(), "wb");
  std::fwrite(data.data(), 1, data.size(), out);
  std::fclose(out);
  return path;
}

const load_entry load_entries[] = {
    {"load_buffer",
     [](const bytes &f, int *w, int *h, int *n, int r, vector_source *) -> void * {
       return veki_load_buffer(f.data(), (int)f.size(), w, h, n, r);
     }},
    {"load_io",
     [](const bytes &, int *w, int *h, int *n, int r, vector_source *src) -> void * {
       return veki_load_io(&vs_io, src, w, h, n, r);
     }},
    {"load_stream",
     [](const bytes &f, int *w, int *h, int *n, int r, vector_source *) -> void * {
       FILE *file = temp_file_with(f);
       void *p = veki_load_stream(file, w, h, n, r);
       std::fclose(file);
       return p;
     }},
    {"load_path",
     [](const bytes &f, int *w, int *h, int *n, int r, vector_source *) -> void * {
       std::string path = temp_path_with(f);
       void *p = veki_load_path(path.c_str(), w, h, n, r);
       std::remove(path.c_str());
       return p;
     }},
    {"load_float_buffer",
     [](const bytes &f, int *w, int *h, int *n, int r, vector_source *) -> void * {
       return veki_load_float_buffer(f.data(), (int)f.size(), w, h, n, r);
     }},
    {"load_float_io",
     [](const bytes &, int *w, int *h, int *n, int r, vector_source *src) -> void * {
       return veki_load_float_io(&vs_io, src, w, h, n, r);
     }},
    {"load_float_stream",
     [](const bytes &f, int *w, int *h, int *n, int r, vector_source *) -> void * {
       FILE *file = temp_file_with(f);
       void *p = veki_load_float_stream(file, w, h, n, r);
       std::fclose(file);
       return p;
     }},
    {"load_float_path",
     [](const bytes &f, int *w, int *h, int *n, int r, vector_source *) -> void * {
       std::string path = temp_path_with(f);
       void *p = veki_load_float_path(path.c_str(), w, h, n, r);
       std::remove(path.c_str());
       return p;
     }},
};

// A count outside 0 to 4 is refused by every load of every format before the source is touched:
// it once reached the conversion's assertion and ended the process (BMP, GIF, PSD, PIC), was
// ignored (TGA) or handed back floats never written (HDR).
TEST(ImageFrontDoor, BadReqCompFailsEveryLoad) {
  const int bad_counts[] = {-1, 5, 7, 100, INT_MIN, INT_MAX};
  for (const format_samples::sample &sample : format_samples::one_per_format()) {
    for (const load_entry &entry : load_entries) {
      SCOPED_TRACE(sample.name + " " + entry.name);
      for (int req : bad_counts) {
        vector_source src;
        src.data = sample.file;
        int w = -7, h = -7, n = -7;
        set_failure(nullptr);
        void *p = entry.load(sample.file, &w, &h, &n, req, &src);
        EXPECT_EQ(p, nullptr) << "req_comp " << req;
        std::free(p);
        EXPECT_STREQ(veki_last_failure(), VEKI_FAIL_BAD_REQ_COMP) << "req_comp " << req;
        EXPECT_EQ(src.reads, 0) << "req_comp " << req << ": the source was read";
        EXPECT_TRUE(w == -7 && h == -7 && n == -7) << "req_comp " << req;
      }
      // The same file and entry with each count the loader accepts: the file is sound, so the
      // refusal above came from the count alone.
      for (int req = 0; req <= 4; ++req) {
        vector_source src;
        src.data = sample.file;
        int w = 0, h = 0, n = 0;
        void *p = entry.load(sample.file, &w, &h, &n, req, &src);
        EXPECT_NE(p, nullptr) << "req_comp " << req << ": " << veki_last_failure();
        std::free(p);
      }
    }
  }
}

TEST(ImageFrontDoor, BadReqCompLeavesTheStreamWhereItWas) {
  bytes file = format_samples::one_per_format()[0].file;
  FILE *f = temp_file_with(file);
  std::fseek(f, 3, SEEK_SET);
  int w, h, n;
  EXPECT_EQ(veki_load_stream(f, &w, &h, &n, 9), nullptr);
  EXPECT_EQ(veki_load_float_stream(f, &w, &h, &n, -2), nullptr);
  EXPECT_EQ(std::ftell(f), 3);
  std::fclose(f);
  // A bad count wins over a missing file: the arguments are checked before anything else.
  EXPECT_EQ(veki_load_path("/nonexistent/no/such/picture.png", &w, &h, &n, 5), nullptr);
  EXPECT_STREQ(veki_last_failure(), VEKI_FAIL_BAD_REQ_COMP);
}

// The shared load ending converts from the decoder's count to the caller's and reports the
// format's own count, for every format.
TEST(ImageFrontDoor, EveryFormatEndsTheSameWay) {
  for (const format_samples::sample &sample : format_samples::one_per_format()) {
    SCOPED_TRACE(sample.name);
    int w0, h0, n0;
    unsigned char *natural =
        veki_load_buffer(sample.file.data(), (int)sample.file.size(), &w0, &h0, &n0, 0);
    ASSERT_NE(natural, nullptr) << veki_last_failure();
    for (int req = 1; req <= 4; ++req) {
      int w = 0, h = 0, n = 0;
      unsigned char *p =
          veki_load_buffer(sample.file.data(), (int)sample.file.size(), &w, &h, &n, req);
      ASSERT_NE(p, nullptr) << veki_last_failure();
      EXPECT_EQ(w, w0);
      EXPECT_EQ(h, h0);
      EXPECT_EQ(n, n0) << "req_comp " << req << " changed the reported count";
      // The natural block converted by the frame's own table gives the same bytes.
      unsigned char *copy = (unsigned char *)std::malloc((size_t)w0 * h0 * n0);
      std::memcpy(copy, natural, (size_t)w0 * h0 * n0);
      unsigned char *want = convert_format(copy, n0, req, (uint32_t)w0, (uint32_t)h0);
      ASSERT_NE(want, nullptr);
      // JPEG takes grey from its own Y plane and HDR averages its floats, so their grey differs.
      bool own_grey = (sample.name == "jpeg" || sample.name == "hdr") && req < 3;
      if (!own_grey) {
        EXPECT_EQ(std::memcmp(p, want, (size_t)w * h * req), 0) << "req_comp " << req;
      }
      std::free(want);
      veki_free_pixels(p);
    }
    veki_free_pixels(natural);
  }
}

// ---- Conversions -------------------------------------------------------------------------------

TEST(ImageFrame, ConvertFormatTable) {
  // Two pixels per case: grey 200 / alpha 100 and grey 5 / alpha 250 in grey form; (255, 0, 0) /
  // alpha 9 and (10, 20, 30) / alpha 40 in colour form.
  struct conversion {
    int from, to;
    bytes in, want;
  };
  const uint8_t y_red = (255 * 77) >> 8;                       // 76
  const uint8_t y_dark = (10 * 77 + 20 * 150 + 30 * 29) >> 8;  // 18
  const conversion cases[] = {
      {1, 2, {200, 5}, {200, 255, 5, 255}},
      {1, 3, {200, 5}, {200, 200, 200, 5, 5, 5}},
      {1, 4, {200, 5}, {200, 200, 200, 255, 5, 5, 5, 255}},
      {2, 1, {200, 100, 5, 250}, {200, 5}},
      {2, 3, {200, 100, 5, 250}, {200, 200, 200, 5, 5, 5}},
      {2, 4, {200, 100, 5, 250}, {200, 200, 200, 100, 5, 5, 5, 250}},
      {3, 1, {255, 0, 0, 10, 20, 30}, {y_red, y_dark}},
      {3, 2, {255, 0, 0, 10, 20, 30}, {y_red, 255, y_dark, 255}},
      {3, 4, {255, 0, 0, 10, 20, 30}, {255, 0, 0, 255, 10, 20, 30, 255}},
      {4, 1, {255, 0, 0, 9, 10, 20, 30, 40}, {y_red, y_dark}},
      {4, 2, {255, 0, 0, 9, 10, 20, 30, 40}, {y_red, 9, y_dark, 40}},
      {4, 3, {255, 0, 0, 9, 10, 20, 30, 40}, {255, 0, 0, 10, 20, 30}},
  };
  for (const conversion &c : cases) {
    auto *data = (unsigned char *)std::malloc(c.in.size());
    std::memcpy(data, c.in.data(), c.in.size());
    unsigned char *out = convert_format(data, c.from, c.to, 2, 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(bytes(out, out + c.want.size()), c.want) << "from " << c.from << " to " << c.to;
    std::free(out);
  }
  // Luminance figures: red 76, white 255, black 0; the same count returns the very block.
  auto *rgb = (unsigned char *)std::malloc(9);
  const unsigned char px[9] = {255, 0, 0, 255, 255, 255, 0, 0, 0};
  std::memcpy(rgb, px, 9);
  unsigned char *grey = convert_format(rgb, 3, 1, 3, 1);
  EXPECT_EQ(bytes(grey, grey + 3), (bytes{76, 255, 0}));
  EXPECT_EQ(convert_format(grey, 1, 1, 3, 1), grey);
  std::free(grey);
}

TEST(ImageFrame, FloatConversionFigures) {
  auto *b = (unsigned char *)std::malloc(4);
  const unsigned char grey_alpha[4] = {255, 128, 0, 255};
  std::memcpy(b, grey_alpha, 4);
  float *f = bytes_to_float(b, 2, 1, 2);
  ASSERT_NE(f, nullptr);
  EXPECT_FLOAT_EQ(f[0], 1.0f);
  EXPECT_FLOAT_EQ(f[1], 128.0f / 255.0f);  // alpha is linear
  EXPECT_FLOAT_EQ(f[2], 0.0f);
  EXPECT_FLOAT_EQ(f[3], 1.0f);
  std::free(f);

  // Colour components take the gamma: 128 -> (128/255)^2.2.
  b = (unsigned char *)std::malloc(3);
  b[0] = 128, b[1] = 64, b[2] = 255;
  f = bytes_to_float(b, 1, 1, 3);
  EXPECT_FLOAT_EQ(f[0], (float)std::pow(128.0f / 255.0f, 2.2));
  EXPECT_FLOAT_EQ(f[2], 1.0f);
  std::free(f);

  // 0.5 -> 186, 0.25 -> 136, 2.0 -> 255, -1 -> 0; alpha 1.0 -> 255, alpha 0.5 -> 128.
  auto *v = (float *)std::malloc(8 * sizeof(float));
  const float in[8] = {0.5f, 0.25f, 2.0f, 1.0f, -1.0f, 0.0f, 1.0f, 0.5f};
  std::memcpy(v, in, sizeof in);
  unsigned char *out = float_to_bytes(v, 2, 1, 4);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(bytes(out, out + 8), (bytes{186, 136, 255, 255, 0, 0, 255, 128}));
  std::free(out);

  // The setters: gamma 1 and scale 2 make both directions linear with a factor. The settings are
  // process-wide: put back to their start values however this test ends.
  struct settings_reset {
    ~settings_reset() {
      veki_set_byte_to_float_gamma(2.2f);
      veki_set_byte_to_float_scale(1.0f);
      veki_set_float_to_byte_gamma(2.2f);
      veki_set_float_to_byte_scale(1.0f);
    }
  } reset;
  veki_set_byte_to_float_gamma(1.0f);
  veki_set_byte_to_float_scale(2.0f);
  veki_set_float_to_byte_gamma(1.0f);
  veki_set_float_to_byte_scale(2.0f);
  b = (unsigned char *)std::malloc(1);
  b[0] = 51;
  f = bytes_to_float(b, 1, 1, 1);
  EXPECT_FLOAT_EQ(f[0], 0.4f);
  out = float_to_bytes(f, 1, 1, 1);
  EXPECT_EQ(out[0], 51);
  std::free(out);
}

TEST(ImageFrame, FloatLoadOfAPng) {
  png_builder::image im;
  im.w = 2;
  im.h = 1;
  im.colour = 4;  // grey + alpha
  im.pixels = {255, 128, 0, 255};
  bytes file = png_builder::encode(im);
  int w, h, n;
  float *f = veki_load_float_buffer(file.data(), (int)file.size(), &w, &h, &n, 0);
  ASSERT_NE(f, nullptr) << veki_last_failure();
  EXPECT_EQ(n, 2);
  EXPECT_FLOAT_EQ(f[0], 1.0f);
  EXPECT_FLOAT_EQ(f[1], 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(f[2], 0.0f);
  veki_free_pixels(f);
  f = veki_load_float_buffer(file.data(), (int)file.size(), &w, &h, &n, 4);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(n, 2);  // the file's count, while the block has 4
  EXPECT_FLOAT_EQ(f[3], 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(f[4], 0.0f);
  veki_free_pixels(f);
}

}  // namespace
