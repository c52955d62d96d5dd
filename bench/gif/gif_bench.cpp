// Decode time of one in-memory GIF to red, green, blue, alpha by vek_image and by giflib, each
// handing back a fresh canvas block. Images: 1024 x 1024 (~1 MP) and 4000 x 3000 (12 MP) with
// 256 colours; photo-like (a dithered photo: short strings) and flat (large rectangles: long
// strings); plain and interlaced. Files are encoded once, on first use, clearing the table when
// it fills as common encoders do.
//
// The giflib side is that library at its best for this job: rows straight from its line decoder
// through a 256-entry colour lookup into the canvas, the background filled only where the frame
// does not cover it.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/kit/gif_builder.h"
#include "vek_image/vek_image.h"

namespace {

using gif_builder::bytes;

struct size_spec {
  const char *name;
  unsigned w, h;
};
const size_spec sizes[] = {{"1MP", 1024, 1024}, {"12MP", 4000, 3000}};
const char *contents[] = {"photo", "flat"};

const bytes &file_for(const size_spec &s, const std::string &content, bool interlace) {
  static std::map<std::string, bytes> cache;
  std::string key = std::string(s.name) + content + (interlace ? "i" : "");
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  gif_builder::image im;
  im.w = s.w;
  im.h = s.h;
  im.global_size_code = 7;
  im.global_table = gif_builder::palette(256, 3);
  gif_builder::frame f;
  f.w = s.w;
  f.h = s.h;
  f.interlace = interlace;
  f.indices = content == "photo" ? gif_builder::photo_indices(s.w, s.h, 256, 5)
                                 : gif_builder::flat_indices(s.w, s.h, 256, 5);
  im.frames.push_back(f);
  return cache[key] = gif_builder::encode(im);
}

struct mem_reader {
  const uint8_t *p;
  size_t left;
};
int giflib_read(GifFileType *gif, GifByteType *out, int n) {
  auto *r = (mem_reader *)gif->UserData;
  size_t k = (size_t)n < r->left ? (size_t)n : r->left;
  std::memcpy(out, r->p, k);
  r->p += k;
  r->left -= k;
  return (int)k;
}

// giflib to an RGBA canvas, the first image only, as our decoder draws it.
unsigned char *decode_giflib(const bytes &file, int *w_out, int *h_out) {
  mem_reader r{file.data(), file.size()};
  int err = 0;
  GifFileType *gif = DGifOpen(&r, giflib_read, &err);
  if (gif == nullptr) return nullptr;
  int w = gif->SWidth, h = gif->SHeight;
  unsigned char *canvas = (unsigned char *)std::malloc((size_t)w * h * 4);
  uint32_t lut[256] = {};
  uint32_t bg = 0;
  bool ok = false;
  int transparent = -1;
  if (gif->SColorMap && gif->SBackGroundColor < gif->SColorMap->ColorCount) {
    const GifColorType &c = gif->SColorMap->Colors[gif->SBackGroundColor];
    uint8_t px[4] = {c.Red, c.Green, c.Blue, 0};
    std::memcpy(&bg, px, 4);
  }
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType *ext;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) break;
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] == 4)
        transparent = (ext[1] & 1) ? ext[4] : -1;
      while (ext != nullptr)
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) break;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR) break;
    const GifImageDesc &d = gif->Image;
    const ColorMapObject *table = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (table == nullptr) break;
    for (int i = 0; i < 256; ++i) {
      lut[i] = bg;
      if (i == transparent || i >= table->ColorCount) continue;
      uint8_t px[4] = {table->Colors[i].Red, table->Colors[i].Green, table->Colors[i].Blue, 255};
      std::memcpy(&lut[i], px, 4);
    }
    if (d.Left != 0 || d.Top != 0 || d.Width != w || d.Height != h)
      for (size_t i = 0; i < (size_t)w * h; ++i) std::memcpy(canvas + i * 4, &bg, 4);
    std::vector<GifPixelType> line((size_t)d.Width);
    static const int offsets[4] = {0, 4, 2, 1}, jumps[4] = {8, 8, 4, 2};
    int passes = d.Interlace ? 4 : 1;
    ok = true;
    for (int pass = 0; pass < passes && ok; ++pass)
      for (int y = d.Interlace ? offsets[pass] : 0; y < d.Height;
           y += d.Interlace ? jumps[pass] : 1) {
        if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) {
          ok = false;
          break;
        }
        unsigned char *dst = canvas + (((size_t)d.Top + y) * w + d.Left) * 4;
        for (int x = 0; x < d.Width; ++x) std::memcpy(dst + x * 4, &lut[line[x]], 4);
      }
    break;
  }
  DGifCloseFile(gif, &err);
  if (!ok) {
    std::free(canvas);
    return nullptr;
  }
  *w_out = w;
  *h_out = h;
  return canvas;
}

// Both decoders must produce the same bytes, or the timings compare different work.
bool same_pixels(const bytes &file) {
  int w, h, n, w2, h2;
  unsigned char *ours = veki_load_buffer(file.data(), (int)file.size(), &w, &h, &n, 0);
  unsigned char *theirs = decode_giflib(file, &w2, &h2);
  bool same = ours && theirs && w == w2 && h == h2 && n == 4 &&
              std::memcmp(ours, theirs, (size_t)w * h * 4) == 0;
  std::free(ours);
  std::free(theirs);
  return same;
}

void run(benchmark::State &state, int decoder, const size_spec &s, std::string content,
         bool interlace) {
  const bytes &file = file_for(s, content, interlace);
  if (!same_pixels(file)) {
    state.SkipWithError("the decoders disagree");
    return;
  }
  for (auto _ : state) {
    int w, h, n;
    unsigned char *p = decoder == 0 ? veki_load_buffer(file.data(), (int)file.size(), &w, &h, &n, 0)
                                    : decode_giflib(file, &w, &h);
    if (p == nullptr) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * s.w * s.h * 4);
  state.counters["file_kb"] = (double)file.size() / 1024.0;
}

}  // namespace

int main(int argc, char **argv) {
  static const char *decoders[] = {"vek_image", "giflib"};
  for (const size_spec &s : sizes)
    for (const char *content : contents)
      for (bool interlace : {false, true})
        for (int d = 0; d < 2; ++d) {
          std::string name = std::string(s.name) + "/" + content +
                             (interlace ? "_interlaced" : "") + "/" + decoders[d];
          auto *b = benchmark::RegisterBenchmark(name.c_str(),
                                                 [d, &s, content, interlace](benchmark::State &st) {
                                                   run(st, d, s, content, interlace);
                                                 });
          b->Unit(benchmark::kMillisecond);
          if (s.w * s.h > 2000000) b->Iterations(8);
        }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
