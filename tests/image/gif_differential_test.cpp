// Our GIF decoder against giflib on generated files: the first image drawn onto the logical screen,
// byte for byte, through every component count and through the callback source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/image/exact_match.h"
#include "tests/kit/gif_builder.h"
#include "tests/kit/gif_reference.h"
#include "vek_image/vek_image.h"

namespace {

using gif_builder::bytes;

struct generated_case {
  std::string name;
  bytes file;
};

void expect_same_as_giflib(const std::string &name, const bytes &file) {
  gif_reference::decoded want = gif_reference::decode(file);
  ASSERT_TRUE(want.ok) << name << ": giflib failed: " << want.error;
  exact_match::expect_loads_to(name, file, want.w, want.h, 4, want.rgba);
}

// One frame covering a w x h screen with a global table of 2^bits colours.
gif_builder::image plain(unsigned w, unsigned h, int bits, uint32_t seed, bool photo = true) {
  gif_builder::image im;
  im.w = w;
  im.h = h;
  im.global_size_code = bits - 1;
  im.global_table = gif_builder::palette(1u << bits, seed);
  gif_builder::frame f;
  f.w = w;
  f.h = h;
  unsigned colours = 1u << bits;
  f.indices = photo ? gif_builder::photo_indices(w, h, colours, seed)
                    : gif_builder::noise_indices(w, h, colours, seed);
  f.lzw.min_code_size = bits < 2 ? 2 : bits;
  im.frames.push_back(f);
  return im;
}

std::vector<generated_case> generated_corpus() {
  std::vector<generated_case> out;
  uint32_t seed = 1;
  auto add = [&](const std::string &name, const gif_builder::image &im) {
    out.push_back({name, gif_builder::encode(im)});
  };

  // Every table size and minimum code size the format's readers share, sizes around byte and
  // code-width boundaries, short and long sub-blocks.
  for (int bits = 1; bits <= 8; ++bits)
    for (unsigned w : {1u, 2u, 7u, 16u, 33u}) {
      gif_builder::image im = plain(w, (w * 5) % 23 + 1, bits, seed++, w % 2 == 1);
      im.frames[0].lzw.min_code_size = std::max(bits, 2) + (w == 16 && bits < 8 ? 1 : 0);
      im.frames[0].block_size = w == 7 ? 1 : w == 33 ? 254 : 255;
      add("bits" + std::to_string(bits) + "_w" + std::to_string(w) + "_m" +
              std::to_string(im.frames[0].lzw.min_code_size),
          im);
    }
  // Minimum code size 1 with a two-colour table, as some writers store black and white.
  {
    gif_builder::image im = plain(20, 9, 1, seed++);
    im.frames[0].lzw.min_code_size = 1;
    im.frames[0].indices = gif_builder::noise_indices(20, 9, 2, seed++);
    add("min_code_size_1", im);
  }

  // A local table replacing the global one, and one without any global table.
  {
    gif_builder::image im = plain(24, 18, 5, seed++);
    im.frames[0].local_size_code = 4;
    im.frames[0].local_table = gif_builder::palette(32, seed++);
    add("local_over_global", im);
    im.global_size_code = -1;
    im.global_table.clear();
    add("local_only", im);
  }

  // Transparency: through the global table, through a local one, and a transparent index whose
  // flag is off. The background colour index differs from the transparent one.
  for (int local = 0; local <= 1; ++local)
    for (int flag = 0; flag <= 1; ++flag) {
      gif_builder::image im = plain(30, 20, 4, seed++);
      im.bg_index = 5;
      im.gce = true;
      im.gce_flags = flag;
      im.transparent = 3;
      if (local) {
        im.frames[0].local_size_code = 3;
        im.frames[0].local_table = gif_builder::palette(16, seed++);
      }
      add(std::string("transparent_") + (local ? "local" : "global") + (flag ? "_on" : "_off"), im);
    }

  // Interlaced frames of every height up to 17 (each pass empty or not), and a taller one.
  for (unsigned h : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 16u, 17u, 61u}) {
    gif_builder::image im = plain(5, h, 8, seed++);
    im.frames[0].interlace = true;
    add("interlaced_h" + std::to_string(h), im);
  }

  // Frames smaller than the screen, at each corner and inside, with background colour and
  // transparency around and inside them; one interlaced.
  struct rect {
    unsigned x, y, w, h;
  };
  for (rect r : {rect{0, 0, 10, 7}, rect{30, 20, 10, 5}, rect{12, 3, 17, 14}, rect{39, 0, 1, 25},
                 rect{0, 24, 40, 1}}) {
    gif_builder::image im = plain(40, 25, 6, seed++);
    im.bg_index = 9;
    gif_builder::frame &f = im.frames[0];
    f.x = r.x;
    f.y = r.y;
    f.w = r.w;
    f.h = r.h;
    f.indices = gif_builder::photo_indices(r.w, r.h, 64, seed++);
    f.interlace = r.x == 12;
    im.gce = r.y == 3 || r.x == 39;
    im.gce_flags = 1;
    im.transparent = 20;
    add("frame_" + std::to_string(r.x) + "_" + std::to_string(r.y) + "_" + std::to_string(r.w) +
            "x" + std::to_string(r.h),
        im);
  }

  // Deferred clear: the table fills and the codes go on at 12 bits without a clear, with many
  // colours (one new entry per short code) and with few (long strings); then a late clear.
  for (int bits : {8, 2}) {
    unsigned w = bits == 8 ? 120 : 220;
    gif_builder::image im = plain(w, w, bits, seed++, false);
    im.frames[0].lzw.full = gif_builder::when_full::keep_going;
    add("deferred_clear_bits" + std::to_string(bits), im);
    im.frames[0].lzw.clear_after_full = 500;
    add("deferred_then_clear_bits" + std::to_string(bits), im);
    im.frames[0].interlace = true;
    add("deferred_interlaced_bits" + std::to_string(bits), im);
  }
  // Every pixel its own code, as writers of uncompressed files do: the reader's table still
  // fills, with and without clear codes to stop it.
  for (size_t every : {0, 254}) {
    gif_builder::image im = plain(100, 60, 8, seed++);
    im.frames[0].lzw.roots_only = true;
    im.frames[0].lzw.roots_clear_every = every;
    im.frames[0].lzw.full = gif_builder::when_full::keep_going;
    add("roots_only_clear_every_" + std::to_string(every), im);
  }

  // Extensions before the image, the older version, an animation's later frames ignored.
  {
    gif_builder::image im = plain(17, 11, 7, seed++);
    im.comment = true;
    im.application = true;
    im.version = "87a";
    gif_builder::frame second = im.frames[0];
    second.indices = gif_builder::noise_indices(17, 11, 128, seed++);
    im.frames.push_back(second);
    add("extensions_87a_two_frames", im);
  }
  // Large enough for many table fills and clears, flat content with long strings.
  {
    gif_builder::image im = plain(300, 200, 8, seed++);
    im.frames[0].indices = gif_builder::flat_indices(300, 200, 256, seed++);
    add("flat_300x200", im);
    im.frames[0].indices = gif_builder::photo_indices(300, 200, 256, seed++);
    add("photo_300x200", im);
  }
  return out;
}

TEST(GifDifferential, GeneratedCorpusMatchesGiflib) {
  for (const auto &c : generated_corpus()) {
    SCOPED_TRACE(c.name);
    expect_same_as_giflib(c.name, c.file);
    if (HasFatalFailure()) return;
  }
}

TEST(GifDifferential, GeneratedCorpusThroughCallbacks) {
  struct source {
    const bytes *data;
    size_t at;
    size_t most;  // bytes one read after the first delivers at most
  };
  veki_io io = {
      [](void *u, char *d, int n) {
        auto *s = (source *)u;
        // The first block must arrive whole: the probes rewind into it.
        size_t k = std::min({(size_t)n, s->data->size() - s->at, s->at ? s->most : (size_t)n});
        std::memcpy(d, s->data->data() + s->at, k);
        s->at += k;
        return (int)k;
      },
      [](void *u, int n) {
        auto *s = (source *)u;
        s->at = std::min(s->data->size(), s->at + (size_t)n);
      },
      [](void *u) {
        auto *s = (source *)u;
        return (int)(s->at >= s->data->size());
      },
  };
  size_t most = 1;
  for (const auto &c : generated_corpus()) {
    SCOPED_TRACE(c.name);
    gif_reference::decoded want = gif_reference::decode(c.file);
    ASSERT_TRUE(want.ok) << want.error;
    source src{&c.file, 0, most};
    most = most * 3 % 200 + 1;  // reads of 1 to 200 bytes across the corpus
    int w, h, n;
    unsigned char *cb = veki_load_io(&io, &src, &w, &h, &n, 0);
    ASSERT_NE(cb, nullptr) << veki_last_failure();
    ASSERT_EQ(w, want.w);
    ASSERT_EQ(h, want.h);
    EXPECT_EQ(std::memcmp(cb, want.rgba.data(), want.rgba.size()), 0);
    veki_free_pixels(cb);
  }
}

}  // namespace
