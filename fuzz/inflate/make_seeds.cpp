// Writes the seed corpora of the inflate fuzz targets: streams made by zlib from generated data at
// several levels, strategies and sizes, each behind a fuzz option byte.
//   make_inflate_seeds DIR   writes DIR/inflate/ (zlib streams) and DIR/inflate_raw/ (raw deflate)
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/kit/stream_data.h"

namespace {

void write_seed(const std::filesystem::path &dir, const std::string &name, unsigned option,
                const stream_data::bytes &stream) {
  if (stream.size() + 1 > 65536) return;  // beyond the fuzz runs' input limit
  std::FILE *f = std::fopen((dir / name).c_str(), "wb");
  if (f == nullptr) return;
  std::fputc((int)option, f);
  std::fwrite(stream.data(), 1, stream.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_inflate_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path zdir = std::filesystem::path(argv[1]) / "inflate";
  const std::filesystem::path rdir = std::filesystem::path(argv[1]) / "inflate_raw";
  std::filesystem::create_directories(zdir);
  std::filesystem::create_directories(rdir);

  struct source {
    const char *name;
    stream_data::bytes data;
  };
  const source sources[] = {
      {"empty", {}},
      {"text100", stream_data::text_like(100, 1)},
      {"text4k", stream_data::text_like(4000, 2)},
      {"text60k", stream_data::text_like(60000, 3)},
      {"photo", stream_data::photo_like(64, 48, 3, 4)},
      {"photo_rgba", stream_data::photo_like(100, 40, 4, 5)},
      {"flat", stream_data::flat_art(30000, 6)},
      {"noise", stream_data::noise(3000, 7)},
  };
  const int levels[] = {0, 1, 6, 9};
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE};
  unsigned option = 0;
  for (const source &s : sources) {
    for (int level : levels) {
      for (int strategy : strategies) {
        if (level == 0 && strategy != Z_DEFAULT_STRATEGY) continue;
        const std::string name =
            std::string(s.name) + "_l" + std::to_string(level) + "_s" + std::to_string(strategy);
        write_seed(zdir, name, option, stream_data::zlib_compress(s.data, level, strategy));
        write_seed(rdir, name, option, stream_data::deflate_raw(s.data, level, strategy));
        option = (option + 1) & 15;
      }
    }
  }
  // A stream with flushes and level changes: stored blocks between compressed ones.
  write_seed(zdir, "chopped", 6,
             stream_data::zlib_compress_chopped(stream_data::text_like(40000, 8), 1));
  return 0;
}
