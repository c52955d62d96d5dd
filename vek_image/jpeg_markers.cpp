// JPEG decoder, its markers and segments: the frame and scan headers, the tables, the restart
// interval, Adobe's colour transform, the loop over the scans up to EOI, and the three format
// operations. Decoding proper is jpeg_entropy.cpp's, the pixels jpeg_output.cpp's.
//
// The decoder reads Huffman-coded 8-bit files with one or three components, any sampling factors
// from 1 to 4, restart intervals; baseline and extended sequential frames (16-bit quantisation
// tables included) decode block by block into the sample planes, progressive frames keep every
// coefficient until their last scan. Colour files come out as RGB through fixed-point YCbCr
// conversion; chroma is upsampled with a triangle filter for the 2:1 cases and by repetition
// otherwise. 12-bit samples, arithmetic coding, lossless and hierarchical frames and four
// components are refused, each with its own reason.
#include <cstdlib>
#include <cstring>

#include "vek_image/jpeg_internal.h"

namespace veki {

namespace {

enum header_mode { MODE_LOAD = 0, MODE_HEADER = 1 };

// ---- Markers and segments ----------------------------------------------------------------------

// The next marker code at the read position: a 0xFF, any further 0xFF fill bytes, the code.
// MARKER_NONE when the byte there is not 0xFF.
int read_marker(veki_context *s) {
  int b = read_u8(s);
  if (b != 0xff) return MARKER_NONE;
  while (b == 0xff) b = read_u8(s);
  return b;
}

int read_soi(veki_context *s) {
  return read_marker(s) == MARKER_SOI ? 1 : set_failure(VEKI_FAIL_NO_SOI);
}

int jpeg_marker(jpeg_decoder *d) {
  if (d->pending_marker != MARKER_NONE) {
    int m = d->pending_marker;
    d->pending_marker = MARKER_NONE;
    return m;
  }
  return read_marker(d->context);
}

int jpeg_segment(jpeg_decoder *d, int m) {
  veki_context *s = d->context;
  switch (m) {
    case MARKER_NONE: return set_failure(VEKI_FAIL_EXPECTED_MARKER);
    // Frame types and the arithmetic-coding table segment (DAC) that we do not decode.
    case 0xc3: return set_failure(VEKI_FAIL_LOSSLESS_JPEG);
    case 0xc5:
    case 0xc6:
    case 0xc7: return set_failure(VEKI_FAIL_HIERARCHICAL_JPEG);
    case 0xc9:
    case 0xca:
    case 0xcb:
    case 0xcc:
    case 0xcd:
    case 0xce:
    case 0xcf: return set_failure(VEKI_FAIL_ARITHMETIC_JPEG);
    case MARKER_DRI:
      if (read_u16be(s) != 4) return set_failure(VEKI_FAIL_BAD_DRI_LEN);
      d->restart_interval = read_u16be(s);
      return 1;
    case MARKER_DQT: {
      int remaining = read_u16be(s) - 2;
      while (remaining > 0) {
        int pq_tq = read_u8(s);
        int precision = pq_tq >> 4;  // 0: 8-bit entries, 1: 16-bit ones (big-endian)
        if (precision > 1) return set_failure(VEKI_FAIL_BAD_DQT_TYPE);
        int t = pq_tq & 15;
        if (t > 3) return set_failure(VEKI_FAIL_BAD_DQT_TABLE);
        for (int i = 0; i < 64; ++i)
          d->quant[t][dezigzag[i]] = (uint16_t)(precision ? read_u16be(s) : read_u8(s));
        remaining -= 1 + 64 * (precision + 1);
      }
      return remaining == 0 ? 1 : set_failure(VEKI_FAIL_BAD_DQT_LEN);
    }
    case MARKER_DHT: {
      int remaining = read_u16be(s) - 2;
      while (remaining > 0) {
        int tc_th = read_u8(s);
        int tc = tc_th >> 4, th = tc_th & 15;
        if (tc > 1 || th > 3) return set_failure(VEKI_FAIL_BAD_DHT_HEADER);
        int counts[16], total = 0;
        for (int i = 0; i < 16; ++i) {
          counts[i] = read_u8(s);
          total += counts[i];
        }
        // A table holds 256 symbols; refuse more before anything is written.
        if (total > 256) return set_failure(VEKI_FAIL_BAD_DHT_COUNTS);
        remaining -= 17;
        jpeg_huffman *h = tc == 0 ? &d->dc_tables[th] : &d->ac_tables[th];
        if (!jpeg_build_table(h, counts)) return 0;
        for (int i = 0; i < total; ++i) h->symbol[i] = (uint8_t)read_u8(s);
        jpeg_build_fast_ac(h);
        remaining -= total;
      }
      return remaining == 0 ? 1 : set_failure(VEKI_FAIL_BAD_DHT_LEN);
    }
    case MARKER_APP14: {
      // Adobe's segment: "Adobe", version, two flag words, then the colour transform. Transform 0
      // on a three-component frame means the samples are red, green and blue, not YCbCr; image
      // editors write such files.
      int len = read_u16be(s) - 2;
      if (len >= 12) {
        unsigned char tag[12];
        take_bytes(s, tag, sizeof tag);
        if (std::memcmp(tag, "Adobe", 5) == 0) d->rgb = tag[11] == 0;
        len -= 12;
      }
      skip_bytes(s, len);
      return 1;
    }
    default:
      if ((m >= 0xe0 && m <= 0xef) || m == MARKER_COM) {
        skip_bytes(s, read_u16be(s) - 2);
        return 1;
      }
      return set_failure(VEKI_FAIL_UNKNOWN_MARKER);
  }
}

int jpeg_scan_header(jpeg_decoder *d) {
  veki_context *s = d->context;
  int ls = read_u16be(s);
  int n = read_u8(s);
  if (n < 1 || n > 4 || n > d->context->img_n) return set_failure(VEKI_FAIL_BAD_SOS_COMP_COUNT);
  if (ls != 6 + 2 * n) return set_failure(VEKI_FAIL_BAD_SOS_LEN);
  d->scan_count = n;
  for (int i = 0; i < n; ++i) {
    int id = read_u8(s), tables = read_u8(s);
    int which = -1;
    for (int k = 0; k < d->context->img_n; ++k)
      if (d->comps[k].id == id) {
        which = k;
        break;
      }
    if (which < 0) return set_failure(VEKI_FAIL_BAD_SOS_COMP_ID);
    d->comps[which].hd = tables >> 4;
    if (d->comps[which].hd > 3) return set_failure(VEKI_FAIL_BAD_DC_HUFF);
    d->comps[which].ha = tables & 15;
    if (d->comps[which].ha > 3) return set_failure(VEKI_FAIL_BAD_AC_HUFF);
    d->scan_order[i] = which;
  }
  d->spec_start = read_u8(s);
  d->spec_end = read_u8(s);  // meaningless for sequential files
  int approx = read_u8(s);
  d->approx_high = approx >> 4;
  d->approx_low = approx & 15;
  if (!d->progressive) {
    if (d->spec_start != 0 || approx != 0) return set_failure(VEKI_FAIL_BAD_SOS);
    return 1;
  }
  // A band is the DC coefficient (of one or more components) or a run of AC positions of one
  // component; each refining pass adds exactly one bit; 13 bits cover every 8-bit coefficient.
  bool dc = d->spec_start == 0;
  if (d->spec_start > d->spec_end || d->spec_end > 63 || (dc && d->spec_end != 0) ||
      (!dc && n != 1) || d->approx_low > 13 ||
      (d->approx_high != 0 && d->approx_low != d->approx_high - 1))
    return set_failure(VEKI_FAIL_BAD_SOS);
  return 1;
}

void jpeg_release(jpeg_decoder *d) {
  std::free(d->output);
  d->output = nullptr;
  for (jpeg_component &c : d->comps) {
    std::free(c.raw_data);
    c.raw_data = nullptr;
    c.data = nullptr;
    free_zeroed_large(&c.coef_block);
    c.coefs = nullptr;
    std::free(c.nonzero);
    c.nonzero = nullptr;
    std::free(c.linebuf);
    c.linebuf = nullptr;
  }
}

}  // namespace

const char *jpeg_check_frame(const jpeg_frame_fields *f) {
  if (f->length < 11) return VEKI_FAIL_BAD_SOF_LEN;
  if (f->precision != 8) return VEKI_FAIL_ONLY_8BIT;
  if (f->height == 0) return VEKI_FAIL_NO_HEADER_HEIGHT;
  if (f->width == 0) return VEKI_FAIL_ZERO_WIDTH;
  if (f->count == 4) return VEKI_FAIL_FOUR_COMPONENTS;
  if (f->count != 1 && f->count != 3) return VEKI_FAIL_BAD_COMPONENT_COUNT;
  if (f->length != 8 + 3 * f->count) return VEKI_FAIL_BAD_SOF_LEN;
  for (int i = 0; i < f->count; ++i) {
    const jpeg_frame_fields::component &c = f->comps[i];
    // Numbered from 1 as the format intends, or from 0 as some writers do, or named 'R', 'G', 'B'
    // as RGB files are.
    bool rgb_name = f->count == 3 && c.id == "RGB"[i];
    if (c.id != i + 1 && c.id != i && !rgb_name) return VEKI_FAIL_BAD_COMPONENT_ID;
    if (c.h == 0 || c.h > 4) return VEKI_FAIL_BAD_H;
    if (c.v == 0 || c.v > 4) return VEKI_FAIL_BAD_V;
    if (c.tq > 3) return VEKI_FAIL_BAD_TQ;
  }
  return nullptr;
}

namespace {

int jpeg_frame_header(jpeg_decoder *d, header_mode mode) {
  veki_context *s = d->context;
  jpeg_frame_fields f{};
  f.length = read_u16be(s);
  f.precision = read_u8(s);
  f.height = read_u16be(s);
  f.width = read_u16be(s);
  f.count = read_u8(s);
  for (int i = 0; i < f.count && i < 4; ++i) {
    f.comps[i].id = read_u8(s);
    int hv = read_u8(s);
    f.comps[i].h = hv >> 4;
    f.comps[i].v = hv & 15;
    f.comps[i].tq = read_u8(s);
  }
  if (const char *reason = jpeg_check_frame(&f)) return set_failure(reason);
  s->img_w = (uint32_t)f.width;
  s->img_h = (uint32_t)f.height;
  s->img_n = f.count;
  int n = f.count;
  for (int i = 0; i < n; ++i) {
    jpeg_component &c = d->comps[i];
    c.id = f.comps[i].id;
    c.h = f.comps[i].h;
    c.v = f.comps[i].v;
    c.tq = f.comps[i].tq;
  }
  if (mode != MODE_LOAD) return 1;
  if ((1u << 30) / s->img_w / (uint32_t)n < s->img_h) return set_failure(VEKI_FAIL_TOO_LARGE);
  d->h_max = d->v_max = 1;
  for (int i = 0; i < n; ++i) {
    if (d->comps[i].h > d->h_max) d->h_max = d->comps[i].h;
    if (d->comps[i].v > d->v_max) d->v_max = d->comps[i].v;
  }
  d->mcu_w = d->h_max * 8;
  d->mcu_h = d->v_max * 8;
  d->mcu_cols = (int)((s->img_w + (uint32_t)d->mcu_w - 1) / (uint32_t)d->mcu_w);
  d->mcu_rows = (int)((s->img_h + (uint32_t)d->mcu_h - 1) / (uint32_t)d->mcu_h);
  d->strips = n == 1 ? (int)((s->img_h + 7) / 8) : d->mcu_rows;
  d->out_n = d->req_comp ? d->req_comp : n;
  // Grey output of a YCbCr frame is its Y plane; of an RGB frame it needs all three.
  d->decode_n = (n == 3 && d->out_n < 3 && !d->rgb) ? 1 : n;
  for (int i = 0; i < n; ++i) {
    jpeg_component &c = d->comps[i];
    c.x = (int)((s->img_w * (uint32_t)c.h + (uint32_t)d->h_max - 1) / (uint32_t)d->h_max);
    c.y = (int)((s->img_h * (uint32_t)c.v + (uint32_t)d->v_max - 1) / (uint32_t)d->v_max);
    c.w2 = d->mcu_cols * c.h * 8;
    c.h2 = d->mcu_rows * c.v * 8;
    c.stride = c.w2;
    if (d->progressive) {
      c.bw = c.w2 / 8;
      c.bh = c.h2 / 8;
      size_t coef_bytes = 0;
      if (size_mul3((size_t)c.w2, (size_t)c.h2, sizeof(int16_t), &coef_bytes)) {
        c.coef_block = calloc_large(coef_bytes);
        c.coefs = (int16_t *)c.coef_block.data;
      }
      if (c.coefs == nullptr) return set_failure(VEKI_FAIL_OUTOFMEM);
      c.nonzero = (uint64_t *)std::calloc((size_t)c.bw * (size_t)c.bh, sizeof(uint64_t));
      if (c.nonzero == nullptr) return set_failure(VEKI_FAIL_OUTOFMEM);
    }
  }
  return 1;
}

int jpeg_header(jpeg_decoder *d, header_mode mode) {
  d->pending_marker = MARKER_NONE;
  if (!read_soi(d->context)) return 0;
  int m = jpeg_marker(d);
  while (m != MARKER_SOF0 && m != MARKER_SOF1 && m != MARKER_SOF2) {
    if (!jpeg_segment(d, m)) return 0;
    m = jpeg_marker(d);
    while (m == MARKER_NONE) {
      if (at_end(d->context)) return set_failure(VEKI_FAIL_NO_SOF);
      m = jpeg_marker(d);
    }
  }
  d->progressive = m == MARKER_SOF2;
  return jpeg_frame_header(d, mode);
}

// Reads the frame and every scan up to EOI. A progressive file whose input ends after a scan
// has been read keeps what its scans gave, as a viewer shows a partly loaded picture.
int jpeg_decode_all(jpeg_decoder *d) {
  d->restart_interval = 0;
  d->scans_seen = 0;
  if (!jpeg_header(d, MODE_LOAD)) return 0;
  veki_context *s = d->context;
  auto cut_short = [d, s] { return d->progressive && d->scans_seen > 0 && at_end(s); };
  for (int m = jpeg_marker(d); m != MARKER_EOI; m = jpeg_marker(d)) {
    if (m != MARKER_SOS) {
      if (!jpeg_segment(d, m)) return cut_short();
      continue;
    }
    if (!jpeg_scan_header(d)) return cut_short();
    if (d->progressive) {
      if (!jpeg_progressive_scan(d)) return 0;
    } else if (d->streamed) {
      // Every component came whole in the first scan and is in the output already; a
      // sequential frame has no business with more.
      jpeg_skip_scan_data(d);
      continue;
    } else {
      if (d->scans_seen == 0) {
        d->streamed = d->scan_count == s->img_n;
        if (!jpeg_begin_output(d, !d->streamed)) return 0;
      }
      if (!jpeg_sequential_scan(d)) return 0;
      if (d->streamed) jpeg_finish_streamed(d);
    }
    ++d->scans_seen;
    if (!jpeg_only_zeros_left(d)) return set_failure(VEKI_FAIL_JUNK_AFTER_SCAN);
    if (d->pending_marker != MARKER_NONE) continue;
    // The scan's last MCU ended before its bytes did: padding zeros may follow, then a marker.
    while (!at_end(s)) {
      int b = read_u8(s);
      if (b == 0xff) {
        d->pending_marker = read_u8(s);
        break;
      }
      if (b != 0) return set_failure(VEKI_FAIL_JUNK_AFTER_SCAN);
    }
  }
  // A frame that ends before any scan holds no picture; handing back blank planes would pass a
  // broken file off as a grey or black one.
  if (d->scans_seen == 0) return set_failure(VEKI_FAIL_NO_IMAGE);
  return 1;
}

// Every exit goes through jpeg_release, which frees whatever the decode allocated.
unsigned char *load_jpeg_image(jpeg_decoder *d, int *out_x, int *out_y, int *comp, int req_comp) {
  veki_context *s = d->context;
  s->img_n = 0;
  d->req_comp = req_comp;
  if (!jpeg_decode_all(d) || !jpeg_finish_output(d)) {
    jpeg_release(d);
    return nullptr;
  }
  unsigned char *output = d->output;
  d->output = nullptr;  // the caller's now
  jpeg_release(d);
  return finish_load(output, d->out_n, req_comp, s->img_w, s->img_h, s->img_n, out_x, out_y, comp);
}

jpeg_decoder *new_decoder(veki_context *s) {
  jpeg_decoder *d = (jpeg_decoder *)std::malloc(sizeof(jpeg_decoder));
  if (d == nullptr) return nullptr;
  std::memset(d, 0, sizeof *d);
  d->context = s;
  for (int i = 0; i < 4; ++i) {
    jpeg_clear_table(&d->dc_tables[i]);
    jpeg_clear_table(&d->ac_tables[i]);
  }
  d->pending_marker = MARKER_NONE;
  return d;
}

}  // namespace

int jpeg_probe(veki_context *s) {
  // Only the start-of-image marker: no decoder needed (JPEG is probed first on every load).
  int r = read_soi(s);
  rewind_context(s);
  return r;
}

unsigned char *jpeg_load(veki_context *s, int *x, int *y, int *comp, int req_comp) {
  if (req_comp < 0 || req_comp > 4) {
    set_failure(VEKI_FAIL_BAD_REQ_COMP);
    return nullptr;
  }
  // The decoder holds eight Huffman tables of about 3 KB each: too much for the stack of a
  // caller that may run deep.
  jpeg_decoder *d = new_decoder(s);
  if (d == nullptr) {
    set_failure(VEKI_FAIL_OUTOFMEM);
    return nullptr;
  }
  unsigned char *result = load_jpeg_image(d, x, y, comp, req_comp);
  std::free(d);
  return result;
}

int jpeg_query(veki_context *s, int *x, int *y, int *comp) {
  jpeg_decoder *d = new_decoder(s);
  if (d == nullptr) return set_failure(VEKI_FAIL_OUTOFMEM);
  int ok = jpeg_header(d, MODE_HEADER);
  std::free(d);
  if (!ok) {
    rewind_context(s);
    return 0;
  }
  *x = (int)s->img_w;
  *y = (int)s->img_h;
  if (comp) *comp = s->img_n;
  return 1;
}

}  // namespace veki
