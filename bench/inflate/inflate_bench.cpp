// Inflate speed: ours against zlib and libdeflate on the same zlib streams (made by zlib at level 6).
// Data: text-like, photo-like (filtered rows as a PNG encoder makes them) and flat artwork, small
// and large. Ours runs allocating (starting at 16384 bytes and doubling), into a block of the
// known size, and streamed as the PNG decoder runs it; zlib runs the first two ways too,
// libdeflate into the known size only (it has no growing form).
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "tests/kit/stream_data.h"
#include "vek_image/inflate.h"
#include "vek_image/vek_image.h"

namespace {

using stream_data::bytes;

struct data_set {
  bytes plain;
  bytes z;  // zlib stream, level 6
};

enum kind { text_small, text_large, photo_small, photo_large, flat_small, flat_large };

const data_set &get(kind k) {
  static std::map<kind, data_set> sets;
  auto it = sets.find(k);
  if (it != sets.end()) return it->second;
  data_set d;
  switch (k) {
    case text_small: d.plain = stream_data::text_like(64 << 10, 1); break;
    case text_large: d.plain = stream_data::text_like(16 << 20, 2); break;
    case photo_small: d.plain = stream_data::photo_like(128, 128, 4, 3); break;
    case photo_large: d.plain = stream_data::photo_like(4000, 3000, 3, 4); break;
    case flat_small: d.plain = stream_data::flat_art(128 * 129 * 4, 5); break;
    case flat_large: d.plain = stream_data::flat_art(4000 * 3001 * 4, 6); break;
  }
  d.z = stream_data::zlib_compress(d.plain, 6);
  return sets.emplace(k, std::move(d)).first->second;
}

void set_counters(benchmark::State &state, const data_set &d) {
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)d.plain.size());
  state.counters["ratio"] = (double)d.plain.size() / (double)d.z.size();
}

void ours_into(benchmark::State &state, kind k) {
  const data_set &d = get(k);
  bytes out(d.plain.size());
  for (auto _ : state) {
    const int n = veki_inflate_into(out.data(), (int)out.size(), d.z.data(), (int)d.z.size());
    if (n != (int)d.plain.size()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  set_counters(state, d);
}

void ours_alloc(benchmark::State &state, kind k) {
  const data_set &d = get(k);
  for (auto _ : state) {
    int n = 0;
    unsigned char *out = veki_inflate_alloc_sized_header(d.z.data(), (int)d.z.size(), 16384, &n, 1);
    if (out == nullptr || n != (int)d.plain.size()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  set_counters(state, d);
}

// Ours as the PNG decoder runs it: the stream in 8 KB pieces (a PNG writer's IDAT chunks), the
// output taken as it comes and copied on, as the unfilter reads its rows.
struct copying_sink {
  unsigned char *out;
  size_t at;
  static size_t take(void *user, const unsigned char *data, size_t len) {
    copying_sink *k = (copying_sink *)user;
    std::memcpy(k->out + k->at, data, len);
    k->at += len;
    return len;
  }
};

struct chunked_source {
  const unsigned char *p;
  size_t left;
  static const unsigned char *next(void *user, size_t *len) {
    chunked_source *c = (chunked_source *)user;
    *len = c->left < 8192 ? c->left : 8192;
    const unsigned char *piece = c->p;
    c->p += *len;
    c->left -= *len;
    return piece;
  }
};

void ours_streamed(benchmark::State &state, kind k) {
  const data_set &d = get(k);
  bytes out(d.plain.size() + 1);
  for (auto _ : state) {
    chunked_source c{d.z.data(), d.z.size()};
    copying_sink sink_state{out.data(), 0};
    const veki::inflate_source source = {chunked_source::next, &c};
    const veki::inflate_sink sink = {copying_sink::take, &sink_state, 0};
    uint64_t produced = 0;
    if (!veki::inflate_streamed(source, sink, d.plain.size(), true, &produced) ||
        produced != d.plain.size())
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  set_counters(state, d);
}

void zlib_into(benchmark::State &state, kind k) {
  const data_set &d = get(k);
  bytes out(d.plain.size());
  for (auto _ : state) {
    uLongf n = (uLongf)out.size();
    if (uncompress(out.data(), &n, d.z.data(), (uLong)d.z.size()) != Z_OK)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  set_counters(state, d);
}

// zlib the way our allocating form works: a fresh block of 16384 bytes, doubled with realloc
// whenever it fills. Comparable with ours_alloc, which also pays for fresh memory every time.
void zlib_alloc(benchmark::State &state, kind k) {
  const data_set &d = get(k);
  for (auto _ : state) {
    z_stream s{};
    inflateInit(&s);
    size_t capacity = 16384;
    unsigned char *out = (unsigned char *)std::malloc(capacity);
    s.next_in = (Bytef *)d.z.data();
    s.avail_in = (uInt)d.z.size();
    for (;;) {
      s.next_out = out + s.total_out;
      s.avail_out = (uInt)(capacity - s.total_out);
      const int rc = inflate(&s, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        state.SkipWithError("decode failed");
        break;
      }
      if (s.avail_out == 0) {
        capacity *= 2;
        out = (unsigned char *)std::realloc(out, capacity);
      }
    }
    if (s.total_out != d.plain.size()) state.SkipWithError("decode failed");
    inflateEnd(&s);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  set_counters(state, d);
}

void libdeflate_into(benchmark::State &state, kind k) {
  const data_set &d = get(k);
  bytes out(d.plain.size());
  libdeflate_decompressor *dec = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    size_t n = 0;
    if (libdeflate_zlib_decompress(dec, d.z.data(), d.z.size(), out.data(), out.size(), &n) !=
        LIBDEFLATE_SUCCESS)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_decompressor(dec);
  set_counters(state, d);
}

#define INFLATE_BENCH(kind_name)                          \
  BENCHMARK_CAPTURE(ours_into, kind_name, kind_name);     \
  BENCHMARK_CAPTURE(ours_alloc, kind_name, kind_name);    \
  BENCHMARK_CAPTURE(ours_streamed, kind_name, kind_name); \
  BENCHMARK_CAPTURE(zlib_into, kind_name, kind_name);     \
  BENCHMARK_CAPTURE(zlib_alloc, kind_name, kind_name);    \
  BENCHMARK_CAPTURE(libdeflate_into, kind_name, kind_name);

INFLATE_BENCH(text_small)
INFLATE_BENCH(text_large)
INFLATE_BENCH(photo_small)
INFLATE_BENCH(photo_large)
INFLATE_BENCH(flat_small)
INFLATE_BENCH(flat_large)

}  // namespace

BENCHMARK_MAIN();
