// Radiance HDR decoder: RGBE pixels, plain or with per-channel run-length scanlines, into floats.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vek_image/image_internal.h"

namespace veki {

namespace {

constexpr int HDR_LINE_MAX = 1024;  // header lines keep 1023 characters and a terminator
// Only scanlines this wide can carry the run-length coding; narrower and wider ones are plain.
constexpr int HDR_RLE_MIN_WIDTH = 8, HDR_RLE_MAX_WIDTH = 32767;

// Reads one line (without its line feed) into buf; the rest of an overlong line is dropped.
const char *hdr_token(veki_context *s, char *buf) {
  int len = 0;
  while (!at_end(s)) {
    int c = read_u8(s);
    if (c == '\n') break;
    if (len < HDR_LINE_MAX - 1) buf[len++] = (char)c;
  }
  buf[len] = 0;
  return buf;
}

// A decimal size from the resolution line: 0 when it is not a positive number that fits an int.
int read_dimension(const char *p, const char **end) {
  char *stop;
  errno = 0;
  long v = std::strtol(p, &stop, 10);
  *end = stop;
  if (errno != 0 || v <= 0 || v > INT_MAX) return 0;
  return (int)v;
}

// The signature line, read up to its first differing byte: a query that fails here has read only
// that far when it rewinds, and a callback source can rewind only within its first block (a whole
// first line of another format's bytes may run past it).
int check_signature(veki_context *s) {
  static const char signature[] = "#?RADIANCE\n";
  for (int i = 0; i < 11; ++i)
    if (read_u8(s) != (unsigned char)signature[i]) return 0;
  return 1;
}

// Signature, header lines and resolution line; 0 with the reason when the file is not one we read.
int read_header(veki_context *s, int *w, int *h) {
  char buf[HDR_LINE_MAX];
  if (!check_signature(s)) return set_failure(VEKI_FAIL_NOT_HDR);
  bool valid = false;
  for (;;) {
    const char *token = hdr_token(s, buf);
    if (token[0] == 0) break;
    if (std::strcmp(token, "FORMAT=32-bit_rle_rgbe") == 0) valid = true;
  }
  if (!valid) return set_failure(VEKI_FAIL_UNSUPPORTED_FORMAT);
  const char *p = hdr_token(s, buf);
  if (std::strncmp(p, "-Y ", 3) != 0) return set_failure(VEKI_FAIL_UNSUPPORTED_LAYOUT);
  *h = read_dimension(p + 3, &p);
  while (*p == ' ') ++p;
  if (std::strncmp(p, "+X ", 3) != 0) return set_failure(VEKI_FAIL_UNSUPPORTED_LAYOUT);
  *w = read_dimension(p + 3, &p);
  // The resolution line is the one source of the size; a picture of no pixels is not one.
  if (*w == 0 || *h == 0) return set_failure(VEKI_FAIL_ZERO_PIXEL);
  return 1;
}

// One RGBE pixel as n floats: the shared exponent scales all three mantissas.
inline void rgbe_to_float(float *out, const unsigned char *rgbe, int n) {
  if (rgbe[3] != 0) {
    float f = (float)std::ldexp(1.0, rgbe[3] - (128 + 8));
    if (n <= 2) {
      out[0] = (float)(rgbe[0] + rgbe[1] + rgbe[2]) * f / 3;
    } else {
      out[0] = rgbe[0] * f;
      out[1] = rgbe[1] * f;
      out[2] = rgbe[2] * f;
    }
  } else {
    for (int k = 0; k < (n <= 2 ? 1 : 3); ++k) out[k] = 0;
  }
  if (n == 2) out[1] = 1;
  if (n == 4) out[3] = 1;
}

// Plain pixels from pixel index first on, to the end of the image. The old run-length coding
// lives here too: a pixel 1, 1, 1, n repeats the pixel before it n times, and each further such
// pixel right after it counts 256 times as much (n << 8, n << 16, ...).
void read_plain(veki_context *s, float *out, size_t first, size_t pixels, int n) {
  unsigned char chunk[4 * 256];
  int shift = 0;
  for (size_t i = first; i < pixels;) {
    size_t k = pixels - i < 256 ? pixels - i : 256;
    const unsigned char *p = read_run(s, chunk, k * 4);
    for (size_t j = 0; j < k && i < pixels; ++j, p += 4) {
      if (p[0] == 1 && p[1] == 1 && p[2] == 1 && i > 0) {
        uint64_t count = shift < 32 ? (uint64_t)p[3] << shift : 0;
        shift += 8;
        const float *prev = out + (i - 1) * n;
        for (; count > 0 && i < pixels; --count, ++i)
          for (int c = 0; c < n; ++c) out[i * n + c] = prev[c];
        continue;
      }
      shift = 0;
      rgbe_to_float(out + i * n, p, n);
      ++i;
    }
  }
}

// One channel of a run-length scanline into every fourth byte of line. Runs and literals are cut
// at the scanline's end (a literal's extra bytes are still consumed); the end of the data ends the
// channel, leaving the rest 0. A count of 0 consumes its byte and moves on.
void read_rle_channel(veki_context *s, unsigned char *line, int width) {
  int i = 0;
  while (i < width && !at_end(s)) {
    int count = read_u8(s);
    if (count > 128) {
      unsigned char v = (unsigned char)read_u8(s);
      for (count -= 128; count > 0 && i < width; --count) line[i++ * 4] = v;
    } else {
      for (; count > 0; --count) {
        int v = read_u8(s);
        if (i < width) line[i++ * 4] = (unsigned char)v;
      }
    }
  }
}

}  // namespace

int hdr_probe(veki_context *s) {
  int result = check_signature(s);
  rewind_context(s);
  return result;
}

int hdr_query(veki_context *s, int *x, int *y, int *comp) {
  int w, h;
  if (!read_header(s, &w, &h)) {
    rewind_context(s);
    return 0;
  }
  *x = w;
  *y = h;
  if (comp) *comp = 3;
  return 1;
}

float *hdr_load(veki_context *s, int *x, int *y, int *comp, int req_comp) {
  int width, height;
  if (!read_header(s, &width, &height)) return nullptr;
  int n = req_comp ? req_comp : 3;
  size_t count;
  float *out = nullptr;
  if (size_mul3((size_t)width, (size_t)height, (size_t)n, &count) &&
      count <= VEKI_MAX_BLOCK / sizeof(float))
    out = (float *)std::malloc(count * sizeof(float));
  if (out == nullptr) {
    set_failure(VEKI_FAIL_OUTOFMEM);
    return nullptr;
  }
  size_t pixels = (size_t)width * (size_t)height;
  if (width < HDR_RLE_MIN_WIDTH || width > HDR_RLE_MAX_WIDTH) {
    read_plain(s, out, 0, pixels, n);
  } else {
    unsigned char *line = nullptr;
    for (int j = 0; j < height; ++j) {
      unsigned char head[4];
      head[0] = (unsigned char)read_u8(s);
      head[1] = (unsigned char)read_u8(s);
      head[2] = (unsigned char)read_u8(s);
      if (head[0] != 2 || head[1] != 2 || (head[2] & 0x80)) {
        // Not run-length coded after all: these bytes start the image's first pixel, and the
        // whole image is plain from there.
        head[3] = (unsigned char)read_u8(s);
        rgbe_to_float(out, head, n);
        read_plain(s, out, 1, pixels, n);
        break;
      }
      int length = head[2] << 8 | read_u8(s);
      if (length != width) {
        std::free(line);
        std::free(out);
        set_failure(VEKI_FAIL_BAD_SCANLINE_LENGTH);
        return nullptr;
      }
      if (line == nullptr) {
        line = (unsigned char *)std::malloc((size_t)width * 4);
        if (line == nullptr) {
          std::free(out);
          set_failure(VEKI_FAIL_OUTOFMEM);
          return nullptr;
        }
      }
      std::memset(line, 0, (size_t)width * 4);
      for (int k = 0; k < 4; ++k) read_rle_channel(s, line + k, width);
      float *o = out + (size_t)j * width * n;
      for (int i = 0; i < width; ++i) rgbe_to_float(o + (size_t)i * n, line + i * 4, n);
    }
    std::free(line);
  }
  report_size((uint32_t)width, (uint32_t)height, 3, x, y, comp);
  return out;
}

unsigned char *hdr_load_bytes(veki_context *s, int *x, int *y, int *comp, int req_comp) {
  int reported = 3;
  float *f = hdr_load(s, x, y, &reported, req_comp);
  if (f == nullptr) return nullptr;
  if (comp) *comp = reported;
  return float_to_bytes(f, *x, *y, req_comp ? req_comp : reported);
}

}  // namespace veki
