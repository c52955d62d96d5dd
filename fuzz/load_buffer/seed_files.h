// What every image seed maker shares: its command line and the two files a seed becomes.
#ifndef FUZZ_LOAD_BUFFER_SEED_FILES_H
#define FUZZ_LOAD_BUFFER_SEED_FILES_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace seed_files {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

inline void write(const fs::path &p, const bytes &b) {
  FILE *f = std::fopen(p.string().c_str(), "wb");
  if (!f) return;
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

// The callback target reads its first byte as the shape of its source (how much each read
// delivers, whether skips are honoured); the rest is the file itself.
inline void write_callback(const fs::path &p, uint8_t shape, const bytes &file) {
  bytes cb;
  cb.reserve(file.size() + 1);
  cb.push_back(shape);
  cb.insert(cb.end(), file.begin(), file.end());
  write(p, cb);
}

// The shapes the makers cycle through: whole reads, reads with skips ignored, and odd-sized reads.
inline uint8_t callback_shape(int count) {
  return (uint8_t)(count % 3 == 0 ? 0 : count % 3 == 1 ? 128 : 77);
}

// Takes the one argument, DIR, and makes DIR/<format> and DIR/callback; on a wrong command line
// prints the usage and returns false.
inline bool prepare(int argc, char **argv, const char *tool, const char *format, fs::path *dir) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", tool);
    return false;
  }
  *dir = argv[1];
  fs::create_directories(*dir / format);
  fs::create_directories(*dir / "callback");
  return true;
}

}  // namespace seed_files

#endif
