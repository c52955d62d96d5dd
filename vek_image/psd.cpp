// PSD decoder: the merged image of an RGB or greyscale file with 8- or 16-bit channels, raw or
// PackBits-compressed, as red, green, blue and alpha.
#include <cstdlib>
#include <cstring>

#include "vek_image/image_internal.h"

namespace veki {

namespace {

constexpr uint32_t PSD_SIGNATURE = 0x38425053u;  // "8BPS"
constexpr int PSD_MAX_CHANNELS = 16;

constexpr int PSD_MODE_GREY = 1, PSD_MODE_RGB = 3;

struct psd_header {
  uint32_t width, height;
  int channels;
  int depth;  // bits per channel: 8 or 16
  int mode;   // PSD_MODE_GREY or PSD_MODE_RGB
};

// Signature to colour mode; 0 with the reason on a mismatch.
int read_header(veki_context *s, psd_header *h) {
  if (read_u32be(s) != PSD_SIGNATURE) return set_failure(VEKI_FAIL_NOT_PSD);
  if (read_u16be(s) != 1) return set_failure(VEKI_FAIL_WRONG_VERSION);
  skip_bytes(s, 6);
  h->channels = read_u16be(s);
  if (h->channels > PSD_MAX_CHANNELS) return set_failure(VEKI_FAIL_WRONG_CHANNEL_COUNT);
  h->height = read_u32be(s);
  h->width = read_u32be(s);
  h->depth = read_u16be(s);
  if (h->depth != 8 && h->depth != 16) return set_failure(VEKI_FAIL_UNSUPPORTED_BIT_DEPTH);
  h->mode = read_u16be(s);
  if (h->mode != PSD_MODE_GREY && h->mode != PSD_MODE_RGB)
    return set_failure(VEKI_FAIL_WRONG_COLOR_FORMAT);
  return 1;
}

// The header puts no limit on the size: no pixels, or more than one block can hold, fail here.
int check_size(const psd_header &h) {
  size_t total;
  if (h.width == 0 || h.height == 0) return set_failure(VEKI_FAIL_ZERO_PIXEL);
  if (!size_mul3(h.width, h.height, 4, &total)) return set_failure(VEKI_FAIL_TOO_LARGE);
  return 1;
}

// Expands one PackBits channel into every stride-th byte of out. A run or literal that would pass
// the channel's end is cut there; the rest of its bytes are still consumed.
void unpack_channel(veki_context *s, unsigned char *out, size_t count, size_t stride = 4) {
  size_t i = 0;
  while (i < count) {
    if (s->cursor == s->limit && !s->from_callbacks) {
      // The data has ended: every further header and byte would read as 0, a literal of one 0.
      for (; i < count; ++i) out[i * stride] = 0;
      break;
    }
    int n = read_u8(s);
    if (n == 128) continue;
    if (n < 128) {
      for (int k = 0; k <= n; ++k) {
        int v = read_u8(s);
        if (i < count) out[i++ * stride] = (unsigned char)v;
      }
    } else {
      unsigned char v = (unsigned char)read_u8(s);
      for (int k = 257 - n; k > 0 && i < count; --k) out[i++ * stride] = v;
    }
  }
}

// Grey and 16-bit files: each stored channel gathered whole (big-endian 16-bit values rounded to
// 8 bits, v / 257), then spread into the output channels it stands for. 0 on a failed allocation.
int decode_planes(veki_context *s, const psd_header &h, bool packed, unsigned char *out,
                  size_t pixels) {
  const size_t bps = h.depth == 16 ? 2 : 1;
  const int colours = h.mode == PSD_MODE_GREY ? 1 : 3;
  const int used = h.channels < colours + 1 ? h.channels : colours + 1;
  unsigned char *plane = (unsigned char *)std::malloc(pixels * bps);
  if (plane == nullptr) return 0;
  // Channels the file lacks: colour 0, alpha 255.
  for (size_t i = 0; i < pixels; ++i) {
    out[i * 4 + 0] = out[i * 4 + 1] = out[i * 4 + 2] = 0;
    out[i * 4 + 3] = 255;
  }
  for (int c = 0; c < used; ++c) {
    const unsigned char *p;
    if (packed) {
      unpack_channel(s, plane, pixels * bps, 1);
      p = plane;
    } else {
      p = read_run(s, plane, pixels * bps);
    }
    // Grey goes to red, green and blue; the channel after the colours is alpha.
    int first = c < colours ? c : 3, last = c < colours ? (colours == 1 ? 2 : c) : 3;
    for (size_t i = 0; i < pixels; ++i) {
      unsigned v = bps == 2 ? sample_16_to_8((unsigned)(p[i * 2] << 8 | p[i * 2 + 1])) : p[i];
      for (int k = first; k <= last; ++k) out[i * 4 + k] = (unsigned char)v;
    }
  }
  std::free(plane);
  return 1;
}

}  // namespace

int psd_probe(veki_context *s) {
  int result = read_u32be(s) == PSD_SIGNATURE;
  rewind_context(s);
  return result;
}

int psd_query(veki_context *s, int *x, int *y, int *comp) {
  psd_header h{};
  // Sizes that fail to load are refused here as well.
  if (!read_header(s, &h) || !check_size(h)) {
    rewind_context(s);
    return 0;
  }
  *x = (int)h.width;
  *y = (int)h.height;
  if (comp) *comp = 4;
  return 1;
}

unsigned char *psd_load(veki_context *s, int *x, int *y, int *comp, int req_comp) {
  psd_header h{};
  if (!read_header(s, &h)) return nullptr;
  for (int i = 0; i < 3; ++i) skip_long(s, read_u32be(s));  // mode data, resources, layers
  int compression = read_u16be(s);
  if (compression > 1) {
    set_failure(VEKI_FAIL_BAD_COMPRESSION);
    return nullptr;
  }
  if (!check_size(h)) return nullptr;
  size_t pixels = (size_t)h.width * h.height;
  unsigned char *out = (unsigned char *)std::malloc(pixels * 4);
  if (out == nullptr) {
    set_failure(VEKI_FAIL_OUTOFMEM);
    return nullptr;
  }
  int stored = h.channels < 4 ? h.channels : 4;
  int written = stored;  // channels already in out; the rest get 0 (colour) or 255 (alpha)
  if (h.depth != 8 || h.mode != PSD_MODE_RGB) {
    if (compression == 1) skip_long(s, (int64_t)h.height * h.channels * 2);
    if (!decode_planes(s, h, compression == 1, out, pixels)) {
      std::free(out);
      set_failure(VEKI_FAIL_OUTOFMEM);
      return nullptr;
    }
    written = 4;
  } else if (compression == 1) {
    skip_long(s, (int64_t)h.height * h.channels * 2);  // per-row byte counts
    for (int c = 0; c < stored; ++c) unpack_channel(s, out + c, pixels);
  } else if (stored > 0 && (size_t)(s->limit - s->cursor) / pixels >= (size_t)stored) {
    // Every stored plane is in memory already: interleave them in one pass.
    const unsigned char *plane[4];
    for (int c = 0; c < stored; ++c) plane[c] = read_run(s, nullptr, pixels);
    if (stored >= 3) {
      planes_to_rgba(out, plane[0], plane[1], plane[2], stored == 4 ? plane[3] : nullptr, pixels);
      written = 4;
    } else {
      for (int c = 0; c < stored; ++c)
        for (size_t i = 0; i < pixels; ++i) out[i * 4 + c] = plane[c][i];
    }
  } else {
    unsigned char chunk[4096];
    for (int c = 0; c < stored; ++c)
      for (size_t i = 0; i < pixels;) {
        size_t n = pixels - i < sizeof chunk ? pixels - i : sizeof chunk;
        const unsigned char *p = read_run(s, chunk, n);
        for (size_t k = 0; k < n; ++k) out[(i + k) * 4 + c] = p[k];
        i += n;
      }
  }
  for (int c = written; c < 4; ++c)
    for (size_t i = 0; i < pixels; ++i) out[i * 4 + c] = c == 3 ? 255 : 0;

  return finish_load(out, 4, req_comp, h.width, h.height, 4, x, y, comp);
}

}  // namespace veki
