// Decode time of one in-memory JPEG by vek_image and by libjpeg (accurate integer IDCT, triangle
// upsampling), both producing one fresh, uninitialised block of RGB (or grey) pixels from malloc.
// Pictures: 128 x 128, 1024 x 1024 (~1 MP), 2560 x 1600 (a desktop screenshot or a downscaled
// photo) and 4000 x 3000 (12 MP); 4:2:0, 4:4:4, grey and progressive 4:2:0; photo-like content
// encoded once, on first use, at quality 90. The allocator keeps its defaults.
//
// Both decoders in one process share the allocator's state: glibc raises its mmap threshold after
// the first large free, so whichever runs later gets recycled pages and skips the page faults.
// scripts/bench runs each benchmark in a process of its own and prints the ratios; use it for
// figures that compare the two.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/kit/jpeg_reference.h"
#include "vek_image/vek_image.h"

namespace {

using bytes = std::vector<uint8_t>;

struct size_spec {
  const char *name;
  int w, h;
};
const size_spec sizes[] = {
    {"128", 128, 128}, {"1MP", 1024, 1024}, {"2560x1600", 2560, 1600}, {"12MP", 4000, 3000}};

struct kind_spec {
  const char *name;
  int channels, h0, v0;
  bool progressive;  // libjpeg's standard scan script
};
const kind_spec kinds[] = {{"420", 3, 2, 2, false},
                           {"444", 3, 1, 1, false},
                           {"grey", 1, 1, 1, false},
                           {"420prog", 3, 2, 2, true}};

// Smooth shading, a few hard-edged shapes and a little sensor-like noise.
bytes photo(int w, int h, int channels) {
  bytes p((size_t)w * h * channels);
  uint32_t r = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double fx = x * 1024.0 / w, fy = y * 1024.0 / h;
      bool shape = ((int)(fx / 150) + (int)(fy / 110)) % 5 == 0;
      for (int c = 0; c < channels; ++c) {
        r = r * 1103515245u + 12345u;
        double v = 120 + 60 * std::sin(fx / (37.0 + 9 * c) + fy / 53.0) +
                   40 * std::cos(fx / 17.0 - fy / (29.0 + 5 * c)) * std::sin(fy / 71.0);
        if (shape) v = 255 - v * 0.6;
        v += (double)((r >> 16) % 7) - 3;
        p[((size_t)y * w + x) * channels + c] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  return p;
}

const bytes &file_for(const size_spec &s, const kind_spec &k) {
  static std::map<std::string, bytes> cache;
  std::string key = std::string(s.name) + k.name;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  jpeg_reference::encode_options o;
  o.quality = 90;
  o.h[0] = k.h0;
  o.v[0] = k.v0;
  o.progressive = k.progressive;
  return cache[key] = jpeg_reference::encode(photo(s.w, s.h, k.channels), s.w, s.h, k.channels, o);
}

struct libjpeg_trap {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg at its fastest settings that give the reference pixels: every row of the output handed
// over in one call (libjpeg fills as many as its strip holds), no zeroing of the block beforehand.
bool libjpeg_decode(const bytes &file) {
  jpeg_decompress_struct d;
  libjpeg_trap trap;
  d.err = jpeg_std_error(&trap.mgr);
  trap.mgr.error_exit = [](j_common_ptr c) { std::longjmp(((libjpeg_trap *)c->err)->jump, 1); };
  trap.mgr.emit_message = [](j_common_ptr, int) {};
  unsigned char *volatile pixels = nullptr;
  if (setjmp(trap.jump)) {
    std::free(pixels);
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), (unsigned long)file.size());
  jpeg_read_header(&d, TRUE);
  d.dct_method = JDCT_ISLOW;
  d.do_fancy_upsampling = TRUE;
  d.do_block_smoothing = FALSE;  // guesses at missing coefficients: other pixels for a cut file
  jpeg_start_decompress(&d);
  size_t stride = (size_t)d.output_width * d.output_components;
  pixels = (unsigned char *)std::malloc(stride * d.output_height);
  std::vector<JSAMPROW> rows(d.output_height);
  for (size_t y = 0; y < rows.size(); ++y) rows[y] = pixels + y * stride;
  while (d.output_scanline < d.output_height)
    jpeg_read_scanlines(&d, rows.data() + d.output_scanline, d.output_height - d.output_scanline);
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  benchmark::DoNotOptimize(pixels);
  std::free(pixels);
  return true;
}

void run(benchmark::State &state, int decoder, const size_spec &s, const kind_spec &k) {
  const bytes &file = file_for(s, k);
  for (auto _ : state) {
    bool ok;
    if (decoder == 0) {
      int w, h, n;
      unsigned char *p = veki_load_buffer(file.data(), (int)file.size(), &w, &h, &n, 0);
      ok = p != nullptr;
      benchmark::DoNotOptimize(p);
      veki_free_pixels(p);
    } else {
      ok = libjpeg_decode(file);
    }
    if (!ok) {
      state.SkipWithError("decode failed");
      break;
    }
  }
  state.SetItemsProcessed((int64_t)state.iterations() * s.w * s.h);
  state.counters["file_kb"] = (double)file.size() / 1024.0;
}

}  // namespace

int main(int argc, char **argv) {
  static const char *decoders[] = {"vek_image", "libjpeg"};
  for (const size_spec &s : sizes)
    for (const kind_spec &k : kinds)
      for (int d = 0; d < 2; ++d) {
        std::string name = std::string(s.name) + "/" + k.name + "/" + decoders[d];
        auto *b = benchmark::RegisterBenchmark(
            name.c_str(), [d, &s, &k](benchmark::State &st) { run(st, d, s, k); });
        b->Unit(benchmark::kMillisecond);
        if (s.w * s.h > 2000000) b->Iterations(5);
      }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
