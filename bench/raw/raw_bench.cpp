// Decode time of uncompressed BMP (24-bit), TGA (24-bit) and PSD (raw, 3 channels) files held in
// memory, beside the time of a plain loop copying the same pixel bytes into a freshly allocated
// block: these formats are mostly copies, so the copy is the yardstick (the target is within 1.5x).
// Sizes: 1024 x 1024 (~1 MP) and 4000 x 3000 (12 MP).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>

#include "tests/kit/raw_builder.h"
#include "vek_image/vek_image.h"

namespace {

using raw_builder::bytes;

struct size_spec {
  const char *name;
  uint32_t w, h;
};
const size_spec sizes[] = {{"1MP", 1024, 1024}, {"12MP", 4000, 3000}};

// The file and where its pixel bytes start.
struct picture {
  bytes file;
  size_t pixel_offset;
};

picture make(const std::string &format, const size_spec &s) {
  bytes px = raw_builder::noise((size_t)s.w * s.h * 3, s.w);
  picture p;
  if (format == "bmp") {
    raw_builder::bmp_file f;
    f.width = (int32_t)s.w;
    f.height = (int32_t)s.h;
    for (uint32_t y = 0; y < s.h; ++y)
      f.rows.push_back(bytes(px.begin() + y * s.w * 3, px.begin() + (y + 1) * s.w * 3));
    p.file = raw_builder::encode(f);
  } else if (format == "tga") {
    raw_builder::tga_file f;
    f.width = (uint16_t)s.w;
    f.height = (uint16_t)s.h;
    f.data = px;
    p.file = raw_builder::encode(f);
  } else {
    raw_builder::psd_file f;
    f.width = s.w;
    f.height = s.h;
    size_t plane = (size_t)s.w * s.h;
    for (int c = 0; c < 3; ++c)
      f.planes.push_back(bytes(px.begin() + c * plane, px.begin() + (c + 1) * plane));
    p.file = raw_builder::encode(f);
  }
  p.pixel_offset = p.file.size() - px.size();
  return p;
}

const picture &picture_for(const std::string &format, const size_spec &s) {
  static std::map<std::string, picture> cache;
  std::string key = format + s.name;
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, make(format, s)).first;
  return it->second;
}

void decode(benchmark::State &state, std::string format, size_spec s) {
  const picture &p = picture_for(format, s);
  for (auto _ : state) {
    int w, h, n;
    unsigned char *px = veki_load_buffer(p.file.data(), (int)p.file.size(), &w, &h, &n, 0);
    if (px == nullptr) {
      state.SkipWithError(veki_last_failure());
      return;
    }
    benchmark::DoNotOptimize(px);
    veki_free_pixels(px);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(p.file.size() - p.pixel_offset));
}

// The yardstick: the file's pixel bytes copied by a plain loop into a fresh block.
void copy(benchmark::State &state, std::string format, size_spec s) {
  const picture &p = picture_for(format, s);
  size_t n = p.file.size() - p.pixel_offset;
  const unsigned char *src = p.file.data() + p.pixel_offset;
  for (auto _ : state) {
    unsigned char *dst = (unsigned char *)std::malloc(n);
    for (size_t i = 0; i < n; ++i) dst[i] = src[i];
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
    std::free(dst);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

int register_all() {
  for (const char *format : {"bmp", "tga", "psd"})
    for (const size_spec &s : sizes) {
      std::string suffix = std::string(format) + "/" + s.name;
      benchmark::RegisterBenchmark(("decode/" + suffix).c_str(), decode, format, s)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("copy/" + suffix).c_str(), copy, format, s)
          ->Unit(benchmark::kMillisecond);
    }
  return 0;
}
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
