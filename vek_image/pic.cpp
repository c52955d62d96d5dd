// PIC decoder: a chain of channel packets, each coding some of red, green, blue and alpha of every
// row uncompressed, as pure runs, or as mixed runs and literals.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "vek_image/image_internal.h"

namespace veki {

namespace {

const unsigned char pic_magic[4] = {0x53, 0x80, 0xF6, 0x34};
constexpr int PIC_MAX_PACKETS = 10;
constexpr uint32_t PIC_MAX_PIXELS = 1u << 28;
constexpr int PIC_ALPHA_BIT = 0x10;

struct pic_packet {
  int size, type, channel;
};

// Magic, 84 ignored bytes, "PICT": leaves the context at offset 92.
bool read_signature(veki_context *s) {
  bool ok = true;
  for (unsigned char m : pic_magic)
    if (read_u8(s) != m) ok = false;
  for (int i = 0; i < 84; ++i) read_u8(s);
  for (char c : {'P', 'I', 'C', 'T'})
    if (read_u8(s) != c) ok = false;
  return ok;
}

// Size and packet chain, from offset 92. On failure returns 0 with the reason.
int read_header(veki_context *s, int *w, int *h, pic_packet *packets, int *num, int *comp) {
  *w = read_u16be(s);
  *h = read_u16be(s);
  if (at_end(s)) return set_failure(VEKI_FAIL_BAD_FILE);
  // A zero width must not reach the division below; zero heights have nothing to decode either.
  if (*w == 0 || *h == 0) return set_failure(VEKI_FAIL_ZERO_PIXEL);
  if (PIC_MAX_PIXELS / (uint32_t)*w < (uint32_t)*h) return set_failure(VEKI_FAIL_TOO_LARGE);
  skip_bytes(s, 8);  // ratio, fields, pad
  int all_channels = 0, chained;
  *num = 0;
  do {
    if (*num == PIC_MAX_PACKETS) return set_failure(VEKI_FAIL_BAD_FORMAT);
    pic_packet *p = &packets[(*num)++];
    chained = read_u8(s);
    p->size = read_u8(s);
    p->type = read_u8(s);
    p->channel = read_u8(s);
    all_channels |= p->channel;
    if (at_end(s)) return set_failure(VEKI_FAIL_BAD_FILE);
    if (p->size != 8) return set_failure(VEKI_FAIL_BAD_FORMAT);
  } while (chained);
  *comp = (all_channels & PIC_ALPHA_BIT) ? 4 : 3;
  return 1;
}

// One byte for each channel the mask names, red first; 0 when the data ends before a byte.
int read_value(veki_context *s, int channel, unsigned char *dest) {
  for (int k = 0; k < 4; ++k)
    if (channel & (0x80 >> k)) {
      if (at_end(s)) return set_failure(VEKI_FAIL_BAD_FILE);
      dest[k] = (unsigned char)read_u8(s);
    }
  return 1;
}

void copy_value(int channel, unsigned char *dest, const unsigned char *value) {
  for (int k = 0; k < 4; ++k)
    if (channel & (0x80 >> k)) dest[k] = value[k];
}

// One packet's channels of one row of width pixels (4 bytes each) at row.
int read_row(veki_context *s, const pic_packet &p, unsigned char *row, int width) {
  switch (p.type) {
    case 0:
      for (int x = 0; x < width; ++x)
        if (!read_value(s, p.channel, row + x * 4)) return 0;
      return 1;
    case 1:
      for (int left = width; left > 0;) {
        if (at_end(s)) return set_failure(VEKI_FAIL_BAD_FILE);
        int count = read_u8(s);
        if (count > left) count = left;
        unsigned char value[4] = {0, 0, 0, 0};
        if (!read_value(s, p.channel, value)) return 0;
        for (int i = 0; i < count; ++i) copy_value(p.channel, row + (width - left + i) * 4, value);
        left -= count;
      }
      return 1;
    case 2:
      for (int left = width; left > 0;) {
        if (at_end(s)) return set_failure(VEKI_FAIL_BAD_FILE);
        int count = read_u8(s);
        unsigned char *dest = row + (width - left) * 4;
        if (count >= 128) {
          count = count == 128 ? read_u16be(s) : count - 127;
          if (count > left) return set_failure(VEKI_FAIL_BAD_FILE);
          unsigned char value[4] = {0, 0, 0, 0};
          if (!read_value(s, p.channel, value)) return 0;
          for (int i = 0; i < count; ++i) copy_value(p.channel, dest + i * 4, value);
        } else {
          ++count;
          if (count > left) return set_failure(VEKI_FAIL_BAD_FILE);
          for (int i = 0; i < count; ++i)
            if (!read_value(s, p.channel, dest + i * 4)) return 0;
        }
        left -= count;
      }
      return 1;
    default: return set_failure(VEKI_FAIL_BAD_FORMAT);
  }
}

}  // namespace

int pic_probe(veki_context *s) {
  int result = read_signature(s);
  rewind_context(s);
  return result;
}

int pic_query(veki_context *s, int *x, int *y, int *comp) {
  int w, h, num, n;
  pic_packet packets[PIC_MAX_PACKETS];
  if (!read_signature(s) || !read_header(s, &w, &h, packets, &num, &n)) {
    rewind_context(s);
    return 0;
  }
  *x = w;
  *y = h;
  if (comp) *comp = n;
  return 1;
}

unsigned char *pic_load(veki_context *s, int *x, int *y, int *comp, int req_comp) {
  int w, h, num, n;
  pic_packet packets[PIC_MAX_PACKETS];
  skip_bytes(s, 92);
  if (!read_header(s, &w, &h, packets, &num, &n)) return nullptr;
  size_t total = (size_t)w * (size_t)h * 4;  // at most 2^30 after the size check
  unsigned char *out = (unsigned char *)std::malloc(total);
  if (out == nullptr) {
    set_failure(VEKI_FAIL_OUTOFMEM);
    return nullptr;
  }
  std::memset(out, 255, total);  // channels no packet carries stay 255
  for (int row = 0; row < h; ++row)
    for (int i = 0; i < num; ++i)
      if (!read_row(s, packets[i], out + (size_t)row * w * 4, w)) {
        std::free(out);
        return nullptr;
      }
  // Decoded as 4 components; without alpha the natural count is 3.
  return finish_load(out, 4, req_comp ? req_comp : n, (uint32_t)w, (uint32_t)h, n, x, y, comp);
}

}  // namespace veki
