// Decode time of one in-memory PNG by vek_image, libpng and libspng, each producing the same
// layout (palette expanded, 8 bits per sample). Images: 128 x 128, 1024 x 1024 (~1 MP) and
// 4000 x 3000 (12 MP); truecolour, with alpha, palette, grey, interlaced; photo-like and flat.
// Files are encoded once, on first use, with adaptive filtering as encoders do.
#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/image/png_builder.h"
#include "vek_image/vek_image.h"

namespace {

using png_builder::bytes;

struct size_spec {
  const char *name;
  uint32_t w, h;
};
const size_spec sizes[] = {{"128", 128, 128}, {"1MP", 1024, 1024}, {"12MP", 4000, 3000}};

struct kind_spec {
  const char *name;
  int colour, interlace;
};
const kind_spec kinds[] = {
    {"rgb", 2, 0}, {"rgba", 6, 0}, {"palette", 3, 0}, {"grey", 0, 0}, {"rgba_interlaced", 6, 1},
};

const char *contents[] = {"photo", "flat"};

const bytes &file_for(const size_spec &s, const kind_spec &k, const std::string &content) {
  static std::map<std::string, bytes> cache;
  std::string key = std::string(s.name) + k.name + content;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  png_builder::image im;
  im.w = s.w;
  im.h = s.h;
  im.colour = k.colour;
  im.interlace = k.interlace;
  im.filter = png_builder::FILTER_ADAPTIVE;
  int ch = png_builder::channels_of(k.colour);
  im.pixels = content == "photo" ? png_builder::photo_pixels(s.w, s.h, ch, 5)
                                 : png_builder::flat_pixels(s.w, s.h, ch, 5);
  if (k.colour == 3) {
    im.palette = png_builder::noise_pixels(256, 1, 3, 9);
    if (content == "flat") im.palette = png_builder::photo_pixels(256, 1, 3, 9);
  }
  im.idat_chunks = (int)((s.w * s.h) / 8192) + 1;  // encoders write data chunks of about 8 KB
  return cache[key] = png_builder::encode(im);
}

// libpng from memory into one block, palette and tRNS expanded.
struct mem_reader {
  const uint8_t *p;
  size_t left;
};
void libpng_read(png_structp png, png_bytep out, png_size_t n) {
  auto *r = (mem_reader *)png_get_io_ptr(png);
  if (n > r->left) png_error(png, "eof");
  std::memcpy(out, r->p, n);
  r->p += n;
  r->left -= n;
}

bool decode_libpng(const bytes &file, std::vector<uint8_t> &out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  mem_reader r{file.data(), file.size()};
  png_set_read_fn(png, &r, libpng_read);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  size_t stride = png_get_rowbytes(png, info);
  uint32_t h = png_get_image_height(png, info);
  out.resize(stride * h);
  std::vector<png_bytep> rows(h);
  for (uint32_t y = 0; y < h; ++y) rows[y] = out.data() + y * stride;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool decode_spng(const bytes &file, int colour, std::vector<uint8_t> &out) {
  spng_ctx *ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, file.data(), file.size());
  int fmt = colour == 0   ? SPNG_FMT_G8
            : colour == 4 ? SPNG_FMT_GA8
            : colour == 2 ? SPNG_FMT_RGB8
                          : SPNG_FMT_RGBA8;
  if (colour == 3) fmt = SPNG_FMT_RGB8;
  size_t len = 0;
  bool ok = spng_decoded_image_size(ctx, fmt, &len) == 0;
  if (ok) {
    out.resize(len);
    ok = spng_decode_image(ctx, out.data(), len, fmt, SPNG_DECODE_TRNS) == 0;
  }
  spng_ctx_free(ctx);
  return ok;
}

// The three decoders must produce the same bytes, or the timings compare different work.
bool same_pixels(const bytes &file, int colour) {
  int w, h, n;
  unsigned char *p = veki_load_buffer(file.data(), (int)file.size(), &w, &h, &n, 0);
  if (!p) return false;
  std::vector<uint8_t> ours(p, p + (size_t)w * h * n), theirs, spng;
  veki_free_pixels(p);
  return decode_libpng(file, theirs) && decode_spng(file, colour, spng) && ours == theirs &&
         ours == spng;
}

void run(benchmark::State &state, int decoder, const size_spec &s, const kind_spec &k,
         std::string content) {
  const bytes &file = file_for(s, k, content);
  if (!same_pixels(file, k.colour)) {
    state.SkipWithError("the decoders disagree");
    return;
  }
  for (auto _ : state) {
    // Every decoder hands back a fresh block, as a caller that keeps the pixels needs.
    std::vector<uint8_t> out;
    bool ok;
    if (decoder == 0) {
      int w, h, n;
      unsigned char *p = veki_load_buffer(file.data(), (int)file.size(), &w, &h, &n, 0);
      ok = p != nullptr;
      benchmark::DoNotOptimize(p);
      veki_free_pixels(p);
    } else if (decoder == 1) {
      ok = decode_libpng(file, out);
    } else {
      ok = decode_spng(file, k.colour, out);
    }
    if (!ok) {
      state.SkipWithError("decode failed");
      break;
    }
  }
  state.SetBytesProcessed((int64_t)state.iterations() * s.w * s.h *
                          png_builder::channels_of(k.colour));
  state.counters["file_kb"] = (double)file.size() / 1024.0;
}

}  // namespace

int main(int argc, char **argv) {
  // Keep freed blocks in the process: otherwise whether a decoder's blocks happen to cross the
  // allocator's mmap threshold decides how many fresh pages the kernel must zero on every
  // iteration, which swamps the decoding work being compared.
  // PNG_BENCH_SYSTEM_MALLOC=1 keeps the allocator's defaults, to see that cost too.
  if (std::getenv("PNG_BENCH_SYSTEM_MALLOC") == nullptr) {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  static const char *decoders[] = {"vek_image", "libpng", "spng"};
  for (const size_spec &s : sizes)
    for (const kind_spec &k : kinds)
      for (const char *content : contents)
        for (int d = 0; d < 3; ++d) {
          std::string name = std::string(s.name) + "/" + k.name + "/" + content + "/" + decoders[d];
          auto *b = benchmark::RegisterBenchmark(
              name.c_str(),
              [d, &s, &k, content](benchmark::State &st) { run(st, d, s, k, content); });
          b->Unit(benchmark::kMillisecond);
          if (s.w * s.h > 2000000) b->Iterations(5);
        }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
