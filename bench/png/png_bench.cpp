// Decode time and peak memory of one in-memory PNG by vek_image, libpng and libspng, each producing
// the same layout (palette expanded, 8 bits per sample) into a freshly allocated block. Images:
// 128 x 128, 1024 x 768 and 4000 x 3000 (12 MP); truecolour, with alpha, palette, grey,
// interlaced truecolour, 16-bit truecolour (loaded as 8-bit) and 4-bit palette; photo-like and
// flat; plus batches of 48- and 128-pixel icons.
// Files are encoded once, on first use, with adaptive filtering as encoders do.
//
// The headline figures use the system allocator's defaults, as a program decoding pictures gets
// them: large blocks come fresh from the kernel and their pages are touched for the first time.
// PNG_BENCH_KEEP_FREED=1 keeps freed memory in the process instead, to see the decoding work alone.
//
// Every case reports peak_x: the largest growth of the process's resident size during one decode,
// over the size of the decoded pixels (measured in a forked child, so nothing earlier in the run
// counts).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <png.h>
#include <spng.h>
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/kit/png_builder.h"
#include "vek_image/vek_image.h"

namespace {

using png_builder::bytes;

struct size_spec {
  const char *name;
  uint32_t w, h;
};
const size_spec sizes[] = {{"128", 128, 128}, {"1024x768", 1024, 768}, {"12MP", 4000, 3000}};

struct kind_spec {
  const char *name;
  int colour, interlace;
  int depth = 8;
};
const kind_spec kinds[] = {
    {"rgb", 2, 0},       {"rgba", 6, 0},           {"palette", 3, 0},
    {"grey", 0, 0},      {"rgb_interlaced", 2, 1}, {"rgba_interlaced", 6, 1},
    {"rgb16", 2, 0, 16}, {"palette4", 3, 0, 4},
};

const char *contents[] = {"photo", "flat"};

// One file as the benchmark decodes it.
struct test_file {
  bytes data;
  int colour;
  int depth;
  size_t out_bytes;  // size of the decoded pixels
};

test_file make_file(uint32_t w, uint32_t h, int colour, int interlace, const bytes &pixels,
                    const bytes &palette, uint32_t seed_chunks, int depth = 8) {
  png_builder::image im;
  im.w = w;
  im.h = h;
  im.colour = colour;
  im.depth = depth;
  im.interlace = interlace;
  im.filter = png_builder::FILTER_ADAPTIVE;
  im.pixels = pixels;
  im.palette = palette;
  im.idat_chunks = (int)((w * h) / 8192) + 1 + (int)seed_chunks;  // chunks of about 8 KB
  const int out_n = colour == 3 ? 3 : png_builder::channels_of(colour);
  return {png_builder::encode(im), colour, depth, (size_t)w * h * out_n};
}

// Samples at the kind's depth from 8-bit content: 16 bits keep the 8-bit value as the high byte
// over a noisy low byte, as scans and raw photos have it (flat content stays flat); fewer bits keep
// the high bits.
bytes at_depth(const bytes &eight, int depth, const std::string &content, uint32_t seed) {
  if (depth == 8) return eight;
  if (depth < 8) {
    bytes out(eight);
    for (auto &v : out) v = (uint8_t)(v >> (8 - depth));
    return out;
  }
  png_builder::lcg r(seed);
  bytes out(eight.size() * 2);
  for (size_t i = 0; i < eight.size(); ++i) {
    out[2 * i] = eight[i];
    out[2 * i + 1] = content == "flat" ? eight[i] : (uint8_t)r.next();
  }
  return out;
}

const test_file &file_for(const size_spec &s, const kind_spec &k, const std::string &content) {
  static std::map<std::string, test_file> cache;
  std::string key = std::string(s.name) + k.name + content;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  int ch = png_builder::channels_of(k.colour);
  bytes pixels = content == "photo" ? png_builder::photo_pixels(s.w, s.h, ch, 5)
                                    : png_builder::flat_pixels(s.w, s.h, ch, 5);
  bytes palette;
  if (k.colour == 3)
    palette = content == "flat" ? png_builder::photo_pixels(256, 1, 3, 9)
                                : png_builder::noise_pixels(256, 1, 3, 9);
  if (k.colour == 3 && k.depth < 8) palette.resize((size_t)3 << k.depth);
  return cache[key] = make_file(s.w, s.h, k.colour, k.interlace,
                                at_depth(pixels, k.depth, content, 7), palette, 0, k.depth);
}

// An icon: a rounded shape with a soft edge on a transparent background, filled with a gradient
// and a few flat details, the way application icons are drawn.
bytes icon_pixels(uint32_t size, uint32_t seed) {
  png_builder::lcg r(seed);
  const int c0[3] = {(int)(r.next() & 255), (int)(r.next() & 255), (int)(r.next() & 255)};
  const int c1[3] = {(int)(r.next() & 255), (int)(r.next() & 255), (int)(r.next() & 255)};
  bytes p((size_t)size * size * 4);
  const float centre = (size - 1) / 2.0f, radius = size * (0.38f + (r.next() % 10) / 100.0f);
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x) {
      const float dx = x - centre, dy = y - centre;
      float d = (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy) * 0.8f;
      float cover = radius - d + 0.5f;
      cover = cover < 0 ? 0 : cover > 1 ? 1 : cover;
      uint8_t *px = &p[((size_t)y * size + x) * 4];
      for (int c = 0; c < 3; ++c)
        px[c] = cover == 0 ? 0 : (uint8_t)(c0[c] + (c1[c] - c0[c]) * (int)y / (int)size);
      if (((x / (size / 8 + 1)) + (y / (size / 6 + 1))) % 5 == 0 && cover > 0)
        px[0] = px[1] = px[2] = 250;
      px[3] = (uint8_t)(cover * 255);
    }
  return p;
}

const std::vector<test_file> &icons_for(uint32_t size) {
  static std::map<uint32_t, std::vector<test_file>> cache;
  auto it = cache.find(size);
  if (it != cache.end()) return it->second;
  std::vector<test_file> batch;
  for (uint32_t i = 0; i < 32; ++i)
    batch.push_back(make_file(size, size, 6, 0, icon_pixels(size, i + 1), {}, 0, 8));
  return cache[size] = batch;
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

// Each decoder hands back a fresh malloc'ed block, as a caller that keeps the pixels needs.
unsigned char *decode_libpng(const bytes &file, size_t *len) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  unsigned char *volatile out = nullptr;
  png_bytep *volatile rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(out);
    std::free(rows);
    return nullptr;
  }
  mem_reader r{file.data(), file.size()};
  png_set_read_fn(png, &r, libpng_read);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  size_t stride = png_get_rowbytes(png, info);
  uint32_t h = png_get_image_height(png, info);
  out = (unsigned char *)std::malloc(stride * h);
  rows = (png_bytep *)std::malloc(sizeof(png_bytep) * h);
  for (uint32_t y = 0; y < h; ++y) rows[y] = out + y * stride;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::free(rows);
  *len = stride * h;
  return out;
}

unsigned char *decode_spng(const bytes &file, int colour, size_t *len) {
  spng_ctx *ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, file.data(), file.size());
  int fmt = colour == 0   ? SPNG_FMT_G8
            : colour == 4 ? SPNG_FMT_GA8
            : colour == 2 ? SPNG_FMT_RGB8
                          : SPNG_FMT_RGBA8;
  if (colour == 3) fmt = SPNG_FMT_RGB8;
  unsigned char *out = nullptr;
  bool ok = spng_decoded_image_size(ctx, fmt, len) == 0;
  if (ok) {
    out = (unsigned char *)std::malloc(*len);
    ok = spng_decode_image(ctx, out, *len, fmt, SPNG_DECODE_TRNS) == 0;
  }
  spng_ctx_free(ctx);
  if (!ok) {
    std::free(out);
    return nullptr;
  }
  return out;
}

unsigned char *decode(int decoder, const test_file &f, size_t *len) {
  if (decoder == 1) return decode_libpng(f.data, len);
  if (decoder == 2) return decode_spng(f.data, f.colour, len);
  int w, h, n;
  unsigned char *p = veki_load_buffer(f.data.data(), (int)f.data.size(), &w, &h, &n, 0);
  *len = p ? (size_t)w * h * n : 0;
  return p;
}

// The three decoders must produce the same bytes, or the timings compare different work. libspng
// brings 16-bit samples to 8 bits its own way (not rounded as the other two do), so there it has
// to produce the same amount only.
bool same_pixels(const test_file &f) {
  size_t len[3];
  unsigned char *p[3];
  for (int d = 0; d < 3; ++d) p[d] = decode(d, f, &len[d]);
  bool same = p[0] && p[1] && p[2] && len[0] == len[1] && len[0] == len[2] &&
              std::memcmp(p[0], p[1], len[0]) == 0 &&
              (f.depth == 16 || std::memcmp(p[0], p[2], len[0]) == 0);
  for (unsigned char *q : p) std::free(q);
  return same;
}

long status_kb(const char *field) {
  FILE *f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0) kb = std::atol(line + n);
  std::fclose(f);
  return kb;
}

// Peak growth of the resident size while decoding the files one after another (each block freed
// before the next decode), in bytes; -1 when it cannot be measured. Runs in a child process whose
// peak mark is reset first, so only this decode counts.
double peak_growth(int decoder, const std::vector<const test_file *> &files) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    long result = -1;
    // Free memory the benchmark's earlier decodes left in the heap goes back to the kernel, so
    // every page the decode uses must be faulted in again and counts.
    malloc_trim(0);
    const int clear = open("/proc/self/clear_refs", O_WRONLY);
    if (clear >= 0 && write(clear, "5", 1) == 1) {
      const long before = status_kb("VmRSS:");
      long peak = 0;
      for (const test_file *f : files) {
        size_t len;
        unsigned char *p = decode(decoder, *f, &len);
        // The peak mark may only catch up with the resident size when memory is unmapped.
        const long holding = status_kb("VmHWM:");
        if (holding > peak) peak = holding;
        std::free(p);
      }
      const long after = status_kb("VmHWM:");
      result = (after > peak ? after : peak) - before;
    }
    if (write(fds[1], &result, sizeof result) != (ssize_t)sizeof result) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  long kb = -1;
  if (pid < 0 || read(fds[0], &kb, sizeof kb) != (ssize_t)sizeof kb) kb = -1;
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return kb < 0 ? -1 : (double)kb * 1024.0;
}

void run(benchmark::State &state, int decoder, const std::vector<const test_file *> &files) {
  size_t out_total = 0, file_total = 0, biggest = 0;
  for (const test_file *f : files) {
    if (!same_pixels(*f)) {
      state.SkipWithError("the decoders disagree");
      return;
    }
    out_total += f->out_bytes;
    file_total += f->data.size();
    if (f->out_bytes > biggest) biggest = f->out_bytes;
  }
  const double peak = peak_growth(decoder, files);
  for (auto _ : state) {
    for (const test_file *f : files) {
      size_t len;
      unsigned char *p = decode(decoder, *f, &len);
      benchmark::DoNotOptimize(p);
      if (p == nullptr) {
        state.SkipWithError("decode failed");
        return;
      }
      std::free(p);
    }
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)out_total);
  state.counters["file_kb"] = (double)file_total / 1024.0;
  // Against the largest picture of the run: a batch holds one picture at a time.
  if (peak >= 0) {
    state.counters["peak_x"] = peak / (double)biggest;
    state.counters["peak_kb"] = peak / 1024.0;
  }
}

}  // namespace

int main(int argc, char **argv) {
  // Keeping freed blocks in the process spares the kernel's page zeroing on every iteration.
  if (std::getenv("PNG_BENCH_KEEP_FREED") != nullptr) {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  static const char *decoders[] = {"vek_image", "libpng", "spng"};
  for (const size_spec &s : sizes)
    for (const kind_spec &k : kinds)
      for (const char *content : contents)
        for (int d = 0; d < 3; ++d) {
          std::string name = std::string(s.name) + "/" + k.name + "/" + content + "/" + decoders[d];
          auto *b = benchmark::RegisterBenchmark(name.c_str(),
                                                 [d, &s, &k, content](benchmark::State &st) {
                                                   run(st, d, {&file_for(s, k, content)});
                                                 });
          b->Unit(benchmark::kMillisecond);
          if (s.w * s.h > 2000000) b->Iterations(5);
        }
  for (uint32_t size : {48u, 128u})
    for (int d = 0; d < 3; ++d) {
      std::string name = "icons" + std::to_string(size) + "x32/" + decoders[d];
      auto *b = benchmark::RegisterBenchmark(name.c_str(), [d, size](benchmark::State &st) {
        std::vector<const test_file *> files;
        for (const test_file &f : icons_for(size)) files.push_back(&f);
        run(st, d, files);
      });
      b->Unit(benchmark::kMicrosecond);
    }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
