// The same bytes give the same answer from every source: a memory block, a path, an open stdio
// file and caller callbacks that deliver 1 byte per read or more, with and without an eof
// operation. Pixels, sizes, counts and failure texts of the 8-bit and float loads, the queries and
// the HDR probe are compared against the memory block's answer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/image/picture_sets.h"
#include "tests/image/temp_dir.h"
#include "vek_image/vek_image.h"

namespace {

using picture_sets::bytes;
using picture_sets::picture;

// ---- Sources -------------------------------------------------------------------------------------

// Callbacks over a byte vector: at most `chunk` bytes per read, and an eof operation or none.
struct chunked_source {
  const bytes *data;
  size_t at = 0;
  int chunk = 1;
};
int cs_read(void *user, char *out, int n) {
  auto *s = (chunked_source *)user;
  size_t k = std::min({(size_t)n, (size_t)s->chunk, s->data->size() - s->at});
  if (k) std::memcpy(out, s->data->data() + s->at, k);
  s->at += k;
  return (int)k;
}
void cs_skip(void *user, int n) {
  auto *s = (chunked_source *)user;
  s->at = std::min(s->data->size(), s->at + (size_t)n);
}
int cs_eof(void *user) {
  auto *s = (chunked_source *)user;
  return s->at >= s->data->size();
}
const veki_io with_eof = {cs_read, cs_skip, cs_eof};
const veki_io without_eof = {cs_read, cs_skip, nullptr};

enum source_kind { BUFFER, PATH, STREAM, IO };

struct source {
  source_kind kind;
  int chunk = 0;     // IO: bytes per read
  bool eof = false;  // IO: with an eof operation

  std::string name() const {
    switch (kind) {
      case BUFFER: return "buffer";
      case PATH: return "path";
      case STREAM: return "stream";
      default: return "io reads of " + std::to_string(chunk) + (eof ? " with eof" : " without eof");
    }
  }
};

// ---- Answers ---------------------------------------------------------------------------------

// 64-bit FNV-1a: a block is compared through its hash, so large pictures cost no copies.
uint64_t hash_of(const void *p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ ((const unsigned char *)p)[i]) * 1099511628211ull;
  return h;
}

struct answer {
  int result = 0;  // 1 for a block (or a query or probe that said yes)
  int w = 0, h = 0, n = 0;
  uint64_t pixels = 0;
  std::string failure;  // only for failures: a reason is meaningful right after one

  bool operator==(const answer &o) const {
    return result == o.result && w == o.w && h == o.h && n == o.n && pixels == o.pixels &&
           failure == o.failure;
  }
};

std::string describe(const answer &a) {
  if (!a.result) return "failed with \"" + a.failure + "\"";
  return "ok " + std::to_string(a.w) + "x" + std::to_string(a.h) + "x" + std::to_string(a.n) +
         " pixels " + std::to_string(a.pixels);
}

std::string last_failure() {
  const char *f = veki_last_failure();
  return f ? f : "(null)";
}

template <typename T>
answer block_answer(T *p, int w, int h, int n, int req_comp) {
  answer a;
  if (p == nullptr) {
    a.failure = last_failure();
    return a;
  }
  a.result = 1;
  a.w = w;
  a.h = h;
  a.n = n;
  a.pixels = hash_of(p, (size_t)w * h * (req_comp ? req_comp : n) * sizeof(T));
  veki_free_pixels(p);
  return a;
}

enum operation { LOAD, LOAD_FLOAT, QUERY, PROBE_HDR };
const char *operation_name[] = {"load", "float load", "query", "HDR probe"};

// Runs one operation on one source of the file (whose copy on disk is at path).
answer run(operation op, const source &src, const bytes &file, const std::string &path,
           int req_comp) {
  int w = 0, h = 0, n = 0;
  chunked_source cs{&file, 0, src.chunk};
  const veki_io *io = src.eof ? &with_eof : &without_eof;
  const unsigned char *data = file.data();
  int len = (int)file.size();
  FILE *f = nullptr;
  if (src.kind == STREAM) f = std::fopen(path.c_str(), "rb");
  answer a;
  switch (op) {
    case LOAD: {
      unsigned char *p = nullptr;
      if (src.kind == BUFFER) p = veki_load_buffer(data, len, &w, &h, &n, req_comp);
      if (src.kind == PATH) p = veki_load_path(path.c_str(), &w, &h, &n, req_comp);
      if (src.kind == STREAM) p = veki_load_stream(f, &w, &h, &n, req_comp);
      if (src.kind == IO) p = veki_load_io(io, &cs, &w, &h, &n, req_comp);
      a = block_answer(p, w, h, n, req_comp);
      break;
    }
    case LOAD_FLOAT: {
      float *p = nullptr;
      if (src.kind == BUFFER) p = veki_load_float_buffer(data, len, &w, &h, &n, req_comp);
      if (src.kind == PATH) p = veki_load_float_path(path.c_str(), &w, &h, &n, req_comp);
      if (src.kind == STREAM) p = veki_load_float_stream(f, &w, &h, &n, req_comp);
      if (src.kind == IO) p = veki_load_float_io(io, &cs, &w, &h, &n, req_comp);
      a = block_answer(p, w, h, n, req_comp);
      break;
    }
    case QUERY: {
      if (src.kind == BUFFER) a.result = veki_query_buffer(data, len, &w, &h, &n);
      if (src.kind == PATH) a.result = veki_query_path(path.c_str(), &w, &h, &n);
      if (src.kind == STREAM) {
        a.result = veki_query_stream(f, &w, &h, &n);
        if (std::ftell(f) != 0) a.failure = "(the stream was left elsewhere)";
      }
      if (src.kind == IO) a.result = veki_query_io(io, &cs, &w, &h, &n);
      if (a.result) {
        a.w = w;
        a.h = h;
        a.n = n;
      } else {
        a.failure = last_failure();
      }
      break;
    }
    case PROBE_HDR:
      // A probe stores no reason of its own when it says no; only its answer is compared.
      if (src.kind == BUFFER) a.result = veki_probe_hdr_buffer(data, len);
      if (src.kind == PATH) a.result = veki_probe_hdr_path(path.c_str());
      if (src.kind == STREAM) a.result = veki_probe_hdr_stream(f);
      if (src.kind == IO) a.result = veki_probe_hdr_io(io, &cs);
      break;
  }
  if (f) std::fclose(f);
  return a;
}

// Read sizes around the 128-byte block and far from it. Small files get all of them with and
// without eof; larger ones two, picked by their place in the set, so every size is used.
const int read_sizes[] = {1, 2, 3, 7, 64, 127, 128, 129, 4096, 1 << 30};
constexpr size_t SMALL_FILE = 2048;
// The float loads of large 8-bit pictures only repeat the byte-to-float conversion per pixel,
// slow under the sanitizers; they are compared up to this many components.
constexpr size_t FLOAT_COMPONENTS = 1 << 20;

std::vector<source> sources_for(size_t index, size_t size) {
  std::vector<source> out = {{BUFFER}, {PATH}, {STREAM}};
  const size_t count = sizeof read_sizes / sizeof read_sizes[0];
  if (size <= SMALL_FILE) {
    for (int chunk : read_sizes)
      for (bool eof : {false, true}) out.push_back({IO, chunk, eof});
  } else {
    out.push_back({IO, read_sizes[index % count], index % 2 == 0});
    out.push_back({IO, read_sizes[(index * 7 + 3) % count], index % 2 != 0});
  }
  return out;
}

struct tally {
  size_t files = 0, decoded = 0, calls = 0;
};

void check_set(const char *set_name, const std::vector<picture> &pictures) {
  if (pictures.empty()) GTEST_SKIP() << set_name << ": no files here";
  std::string path = test_files::temp_dir() + "/source_equivalence_" + set_name;
  tally t;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const picture &pic = pictures[i];
    FILE *out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // The empty file is one of the prefixes; its data() may be null, which fwrite must not get.
    if (!pic.file.empty()) std::fwrite(pic.file.data(), 1, pic.file.size(), out);
    std::fclose(out);
    ++t.files;
    const int req_comp = (int)(i % 5);  // every count, spread over the files
    answer want[4];
    want[LOAD] = run(LOAD, {BUFFER}, pic.file, path, req_comp);
    want[QUERY] = run(QUERY, {BUFFER}, pic.file, path, 0);
    want[PROBE_HDR] = run(PROBE_HDR, {BUFFER}, pic.file, path, 0);
    bool floats = !want[LOAD].result || want[PROBE_HDR].result ||
                  (size_t)want[LOAD].w * want[LOAD].h * 4 <= FLOAT_COMPONENTS;
    if (floats) want[LOAD_FLOAT] = run(LOAD_FLOAT, {BUFFER}, pic.file, path, 0);
    if (want[LOAD].result) ++t.decoded;
    for (const source &src : sources_for(i, pic.file.size())) {
      if (src.kind == BUFFER) continue;
      for (operation op : {LOAD, LOAD_FLOAT, QUERY, PROBE_HDR}) {
        if (op == LOAD_FLOAT && !floats) continue;
        answer have = run(op, src, pic.file, path, op == LOAD ? req_comp : 0);
        ++t.calls;
        EXPECT_TRUE(have == want[op])
            << pic.name << " (" << pic.file.size() << " bytes), " << operation_name[op]
            << " req_comp " << (op == LOAD ? req_comp : 0) << " from " << src.name() << ": have "
            << describe(have) << ", want " << describe(want[op]) << " as from memory";
      }
    }
  }
  std::remove(path.c_str());
  std::printf("%s: %zu files (%zu decode), %zu calls compared with the memory source\n", set_name,
              t.files, t.decoded, t.calls);
}

TEST(SourceEquivalence, GeneratedPicturesAndTheirPrefixes) {
  check_set("generated", picture_sets::generated());
}

TEST(SourceEquivalence, GamePictures) {
  check_set("data2", picture_sets::game_pictures(DATA2_DIR));
}

TEST(SourceEquivalence, FuzzRegressions) {
  check_set("fuzz", picture_sets::fuzz_regressions(FUZZ_DIR));
}

TEST(SourceEquivalence, PngSuite) {
  check_set("pngsuite", picture_sets::corpus(CORPUS_DIR "/pngsuite"));
}

TEST(SourceEquivalence, RealWorldFiles) {
  check_set("realworld", picture_sets::corpus(CORPUS_DIR "/realworld"));
}

}  // namespace
