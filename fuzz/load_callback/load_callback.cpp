// veki_load_io through caller callbacks. The first byte shapes the source: bits 0-6 give the most
// bytes one read delivers (0: as many as asked), bit 7 makes skip a no-op so the context falls back
// on its own bookkeeping. The rest is the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/picture_limits.h"
#include "vek_image/vek_image.h"

namespace {
struct source {
  const uint8_t *data;
  size_t size, at;
  int most;
  bool skip_ignored;
};

int src_read(void *user, char *out, int n) {
  auto *s = (source *)user;
  if (n < 0) std::abort();  // the context never asks for a negative count
  size_t k = std::min((size_t)n, s->size - s->at);
  if (s->most) k = std::min(k, (size_t)s->most);
  std::memcpy(out, s->data + s->at, k);
  s->at += k;
  return (int)k;
}
void src_skip(void *user, int n) {
  auto *s = (source *)user;
  if (n < 0) std::abort();
  if (!s->skip_ignored) s->at = std::min(s->size, s->at + (size_t)n);
}
int src_eof(void *user) {
  auto *s = (source *)user;
  return s->at >= s->size;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > (1u << 24)) return 0;
  source s{data + 1, size - 1, 0, data[0] & 127, (data[0] & 128) != 0};
  veki_io io = {src_read, src_skip, src_eof};
  int req_comp = s.size ? s.data[s.size - 1] % 5 : 0;
  // The size check queries the bytes in memory, whatever the callbacks would deliver.
  if (picture_limits::too_large(s.data, s.size)) return 0;
  int w = 0, h = 0, n = 0;
  s.at = 0;
  unsigned char *p = veki_load_io(&io, &s, &w, &h, &n, req_comp);
  if (p) {
    int out_n = req_comp ? req_comp : n;
    picture_limits::touch(p, (size_t)w * (size_t)h * (size_t)out_n);
    veki_free_pixels(p);
  }
  s.at = 0;
  veki_query_io(&io, &s, &w, &h, &n);
  s.at = 0;
  veki_probe_hdr_io(&io, &s);
  return 0;
}
