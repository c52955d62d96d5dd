// The pictures the whole-loader tests run over, in named sets: the files the tests build (with
// every short prefix of them), the game's own pictures, the fuzz targets' regression inputs and the
// shared corpus beside the repository (empty when it is absent).
#ifndef TESTS_IMAGE_PICTURE_SETS_H
#define TESTS_IMAGE_PICTURE_SETS_H

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/image/format_samples.h"

namespace picture_sets {

using bytes = std::vector<unsigned char>;
namespace fs = std::filesystem;

struct picture {
  std::string name;
  bytes file;
};

inline bytes read_file(const fs::path &p) {
  bytes b;
  FILE *f = std::fopen(p.string().c_str(), "rb");
  if (f == nullptr) return b;
  unsigned char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
  std::fclose(f);
  return b;
}

// Every regular file under dir whose name passes keep, in a fixed order.
template <typename Keep>
std::vector<picture> files_under(const fs::path &dir, Keep keep) {
  std::vector<fs::path> paths;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return {};
  for (const auto &e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file() && keep(e.path())) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  std::vector<picture> out;
  for (const fs::path &p : paths) out.push_back({fs::relative(p, dir).string(), read_file(p)});
  return out;
}

// The built samples whole, and cut at every length up to a little past one 128-byte block: short
// files are where the sources once disagreed (a probe reading past the end, then a rewind).
inline std::vector<picture> generated() {
  std::vector<picture> out;
  for (const format_samples::sample &s : format_samples::one_per_format()) {
    out.push_back({s.name, s.file});
    for (size_t len = 0; len < s.file.size() && len <= 140; ++len)
      out.push_back({s.name + " cut at " + std::to_string(len),
                     bytes(s.file.begin(), s.file.begin() + (long)len)});
    out.push_back({s.name + " cut in half",
                   bytes(s.file.begin(), s.file.begin() + (long)(s.file.size() / 2))});
    // Padded to exactly one and two blocks: a stdio file then is not at its end until a read
    // comes back empty.
    for (size_t len : {128, 256}) {
      bytes padded = s.file;
      if (padded.size() < len) padded.resize(len, 0);
      if (padded.size() == len)
        out.push_back({s.name + " padded to " + std::to_string(len), padded});
    }
    if (s.name == "jpeg") {
      // Fill bytes before the start of image, running up to and past the first block.
      for (size_t fill : {1, 125, 126, 127, 128, 200, 300}) {
        bytes f(fill, 0xFF);
        f.insert(f.end(), s.file.begin(), s.file.end());
        out.push_back({"jpeg behind " + std::to_string(fill) + " fill bytes", f});
      }
    }
    if (s.name == "tga") {
      // A first "line" longer than a block: the HDR query once read it whole.
      bytes f = s.file;
      f.resize(600, 0x20);
      out.push_back({"tga with a long tail", f});
    }
  }
  bytes no_newline = {'#', '?', 'R', 'A', 'D', 'I', 'A', 'N', 'C', 'E'};
  out.push_back({"hdr signature without its line feed", no_newline});
  // A JPEG start whose header never finds a frame, with a TGA header as the last bytes: a callback
  // source has only those left to rewind to after the JPEG query fails.
  bytes jpeg_then_tga = {0xFF, 0xD8, 0xFF, 0xFE, 0x01, 0x2C};  // start of image; a 300-byte comment
  jpeg_then_tga.resize(2 + 2 + 300, 0x00);
  const unsigned char tga_header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 3, 0, 24, 0};
  jpeg_then_tga.insert(jpeg_then_tga.end(), tga_header, tga_header + 18);
  out.push_back({"jpeg header running into a tga header", jpeg_then_tga});
  return out;
}

inline std::vector<picture> game_pictures(const char *data2_dir) {
  return files_under(data2_dir, [](const fs::path &p) { return p.extension() == ".png"; });
}

// Inputs kept under fuzz/*/regressions (some begin with a byte the fuzz target reads as options;
// as byte strings they serve all the same).
inline std::vector<picture> fuzz_regressions(const char *fuzz_dir) {
  return files_under(fuzz_dir,
                     [](const fs::path &p) { return p.parent_path().filename() == "regressions"; });
}

inline std::vector<picture> corpus(const char *corpus_dir) {
  return files_under(corpus_dir, [](const fs::path &p) {
    std::string e = p.extension().string();
    return e != ".md" && e != ".txt" && p.filename() != "LICENSE" && p.filename() != "README";
  });
}

}  // namespace picture_sets

#endif
