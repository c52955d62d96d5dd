// Shared pieces of the BMP, TGA, PSD, PIC and HDR tests: loading through the public API into
// vectors, running a decoder directly on a memory context, and a caller's source in small reads.
#ifndef TESTS_IMAGE_RAW_TEST_UTIL_H
#define TESTS_IMAGE_RAW_TEST_UTIL_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/kit/raw_builder.h"
#include "vek_image/image_internal.h"
#include "vek_image/vek_image.h"

// The decoder's internals under test.
using namespace veki;

namespace raw_test {

using raw_builder::bytes;

// What a load gave: the pixels as w * h * (req_comp or n) values, or the failure text.
template <typename T>
struct loaded_pixels {
  bool ok = false;
  int w = 0, h = 0, n = 0;  // n: the reported count
  std::vector<T> px;
  std::string failure;
};
using loaded = loaded_pixels<uint8_t>;
using loaded_float = loaded_pixels<float>;

template <typename T>
loaded_pixels<T> load_with(T *(*loader)(const unsigned char *, int, int *, int *, int *, int),
                           const bytes &file, int req_comp) {
  loaded_pixels<T> r;
  T *p = loader(file.data(), (int)file.size(), &r.w, &r.h, &r.n, req_comp);
  if (p == nullptr) {
    const char *f = veki_last_failure();
    r.failure = f ? f : "(none)";
    return r;
  }
  r.ok = true;
  r.px.assign(p, p + (size_t)r.w * r.h * (req_comp ? req_comp : r.n));
  veki_free_pixels(p);
  return r;
}

inline loaded load(const bytes &file, int req_comp) {
  return load_with(veki_load_buffer, file, req_comp);
}

inline loaded_float load_float(const bytes &file, int req_comp) {
  return load_with(veki_load_float_buffer, file, req_comp);
}

// A caller's source over a byte vector, delivering at most chunk bytes per read.
struct vector_source {
  bytes data;
  size_t at = 0;
  int chunk = 1 << 30;  // the first read must fill the whole first block: probes rewind to it
};
inline int vs_read(void *user, char *out, int n) {
  auto *s = (vector_source *)user;
  size_t k = std::min({(size_t)n, (size_t)s->chunk, s->data.size() - s->at});
  if (k) std::memcpy(out, s->data.data() + s->at, k);
  s->at += k;
  return (int)k;
}
inline void vs_skip(void *user, int n) {
  auto *s = (vector_source *)user;
  s->at = std::min(s->data.size(), s->at + (size_t)n);
}
inline int vs_eof(void *user) {
  auto *s = (vector_source *)user;
  return s->at >= s->data.size();
}
inline const veki_io vector_io = {vs_read, vs_skip, vs_eof};

// First differing byte, for readable failure messages ("" when equal).
inline std::string first_difference(const bytes &have, const bytes &want, int n) {
  if (have.size() != want.size())
    return "size " + std::to_string(have.size()) + ", want " + std::to_string(want.size());
  for (size_t i = 0; i < have.size(); ++i)
    if (have[i] != want[i]) {
      std::ostringstream o;
      o << "pixel " << i / n << " component " << i % n << ": have " << (int)have[i] << ", want "
        << (int)want[i];
      return o.str();
    }
  return "";
}

inline uint8_t luma(int r, int g, int b) { return (uint8_t)((r * 77 + g * 150 + b * 29) >> 8); }

// The component-count conversions, written out independently of the library.
inline bytes convert(const bytes &in, int from, int to) {
  if (to == 0 || to == from) return in;
  size_t n = in.size() / from;
  bytes out(n * to);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t *p = &in[i * from];
    int r = p[0], g = from >= 3 ? p[1] : p[0], b = from >= 3 ? p[2] : p[0];
    int a = from == 2 ? p[1] : from == 4 ? p[3] : 255;
    uint8_t y = from <= 2 ? (uint8_t)r : luma(r, g, b);
    uint8_t *q = &out[i * to];
    const int all[4] = {r, g, b, a};
    if (to <= 2) {
      q[0] = y;
      if (to == 2) q[1] = (uint8_t)a;
    } else {
      for (int k = 0; k < to; ++k) q[k] = (uint8_t)all[k];
    }
  }
  return out;
}

// Runs one decoder's load directly on a memory context (for failures the dispatcher's probes
// keep away from it).
using load_fn = unsigned char *(*)(veki_context *, int *, int *, int *, int);
inline std::string direct_failure(load_fn fn, const bytes &file) {
  veki_context s;
  context_from_memory(&s, file.data(), (int)file.size());
  int w, h, n;
  set_failure(nullptr);
  unsigned char *p = fn(&s, &w, &h, &n, 0);
  if (p) {
    veki_free_pixels(p);
    return "(loaded)";
  }
  const char *f = veki_last_failure();
  return f ? f : "(none)";
}

}  // namespace raw_test

#endif
