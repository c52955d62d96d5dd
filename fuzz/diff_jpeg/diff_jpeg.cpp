// Our JPEG decoder against libjpeg (a test-only reference: accurate integer inverse DCT, triangle
// upsampling, as in tests/image/jpeg_differential_test.cpp) on arbitrary bytes: when both decode a
// file every sample must agree within that test's bound (1 for grey output, 5 for colour); when only
// one decodes it, a row of the policy table below must say why.
//
// The bound holds for coefficients an 8-bit picture can give. Fuzzed files carry any coefficients,
// and beyond that range the two fixed-point transforms leave their exact range differently (libjpeg
// wraps samples more than 512 from the middle around, by design); such files are compared for
// acceptance only. libjpeg runs its portable code (JSIMD_FORCENONE): its vector code keeps 16-bit
// intermediates that saturate on such coefficients, and gives the same pixels on all others.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>

#include "fuzz/differential.h"
#include "tests/kit/jpeg_reference.h"

namespace {

using namespace differential;

constexpr int GREY_BOUND = 1;
constexpr int COLOUR_BOUND = 5;

// What the markers of the file say, and what the two decoders said.
struct facts {
  bool soi_exact = false;  // the file starts with 0xFF 0xD8 (we also skip fill bytes before it)
  int sof = -1;            // the first frame marker's type (0xC0 baseline, 0xC2 progressive ...)
  unsigned w = 0, h = 0;
  int comps = 0;
  int id[4] = {}, hs[4] = {}, vs[4] = {}, tq[4] = {};
  bool ids_ours = true;        // identifiers are the positions, or the positions + 1
  bool quant_missing = false;  // a scan uses a quantisation table never defined
  bool huff_missing = false;   // a scan uses a Huffman table never defined
  bool huff_bad = false;       // codes that do not fit, DC symbols above 15, counts past the end
  bool unscanned = false;      // a frame component no scan carries
  bool scan_repeats = false;   // a scan naming one component twice
  bool selector_high = false;  // a scan's table selector above 3
  int scans = 0;
  bool first_scan_all = false;  // the first scan carries every component
  bool odd_marker = false;      // DAC, DNL, RST or TEM outside a scan, or a marker libjpeg skips
  bool restarts = false;        // restart markers in the entropy-coded data
  bool segment_cut = false;     // the file ends inside or right after a segment, or one is bogus
  bool junk_between = false;    // bytes between segments that are no marker
  bool second_frame = false;
  // From the decoders.
  std::string ref_error, our_reason;
  long ref_warnings = 0;
  int ref_colour_space = 0;
  bool wild_coefficients = false;  // filled in before the pixels are compared (see below)
};

facts read_facts(const uint8_t *data, size_t size) {
  facts f;
  f.soi_exact = size >= 2 && data[0] == 0xFF && data[1] == 0xD8;
  size_t at = 1;
  while (at < size && data[at] == 0xFF) ++at;
  ++at;  // the SOI
  bool quant[4] = {}, huff[2][4] = {};
  bool scanned[4] = {};
  bool in_frame = false;
  while (at < size) {
    if (data[at] != 0xFF) {
      f.junk_between = true;
      while (at < size && data[at] != 0xFF) ++at;
      continue;
    }
    while (at < size && data[at] == 0xFF) ++at;
    if (at >= size) break;
    int m = data[at++];
    if (m == 0xD9) break;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      f.odd_marker = true;
      continue;
    }
    if (m == 0xCC || m == 0xDC || m == 0xDE || m == 0xDF || (m >= 0xF0 && m <= 0xFD) || m < 0xC0)
      f.odd_marker = true;
    if (at + 2 > size) break;
    unsigned len = be16(data + at);
    if (len < 2 || at + len >= size) f.segment_cut = true;
    if (len < 2) break;
    const uint8_t *p = data + at + 2;
    size_t body = len - 2;
    size_t have = size - at - 2 < body ? size - at - 2 : body;
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (in_frame) f.second_frame = true;
      if (!in_frame && have >= 6) {
        in_frame = true;
        f.sof = m;
        f.h = be16(p + 1);
        f.w = be16(p + 3);
        f.comps = p[5];
        for (int c = 0; c < f.comps && c < 4 && 6 + 3u * c + 2 < have; ++c) {
          f.id[c] = p[6 + 3 * c];
          f.hs[c] = p[7 + 3 * c] >> 4;
          f.vs[c] = p[7 + 3 * c] & 15;
          f.tq[c] = p[8 + 3 * c];
          if (f.id[c] != c && f.id[c] != c + 1) f.ids_ours = false;
        }
      }
    } else if (m == 0xDB) {
      for (size_t i = 0; i < have;) {
        int pq = p[i] >> 4, tq = p[i] & 15;
        if (tq < 4) quant[tq] = true;
        i += 1 + (pq ? 128 : 64);
      }
    } else if (m == 0xC4) {
      for (size_t i = 0; i + 17 <= have;) {
        int tc = p[i] >> 4, th = p[i] & 15;
        unsigned total = 0, code = 0;
        // libjpeg also refuses a code of all ones; we refuse only codes that do not fit.
        for (int k = 1; k <= 16; ++k) {
          total += p[i + k];
          code += p[i + k];
          if (code >= (1u << k)) f.huff_bad = true;
          code <<= 1;
        }
        if (total > 256 || i + 17 + total > body) f.huff_bad = true;
        if (tc == 0)
          for (unsigned k = 0; k < total && i + 17 + k < have; ++k)
            if (p[i + 17 + k] > 15) f.huff_bad = true;
        if (tc < 2 && th < 4) huff[tc][th] = true;
        i += 17 + total;
      }
    } else if (m == 0xDA) {
      int n = have ? p[0] : 0;
      if (f.scans++ == 0) f.first_scan_all = n == f.comps;
      for (int k = 0; k < n && 2 + 2u * k < have; ++k) {
        int cid = p[1 + 2 * k], tables = p[2 + 2 * k];
        if ((tables >> 4) > 3 || (tables & 15) > 3) f.selector_high = true;
        for (int j = 0; j < k; ++j)
          if (p[1 + 2 * j] == cid) f.scan_repeats = true;
        for (int c = 0; c < f.comps && c < 4; ++c) {
          if (f.id[c] != cid) continue;
          scanned[c] = true;
          if (f.tq[c] < 4 && !quant[f.tq[c]]) f.quant_missing = true;
          if ((tables >> 4) < 4 && !huff[0][tables >> 4]) f.huff_missing = true;
          if ((tables & 15) < 4 && !huff[1][tables & 15]) f.huff_missing = true;
        }
      }
      // The entropy-coded data runs to the next marker other than a restart marker.
      at += len;
      while (at + 1 < size) {
        if (data[at] == 0xFF && data[at + 1] != 0) {
          size_t k = at + 1;
          while (k < size && data[k] == 0xFF) ++k;
          if (k < size && data[k] >= 0xD0 && data[k] <= 0xD7) {
            f.restarts = true;
            at = k + 1;
            continue;
          }
          break;
        }
        ++at;
      }
      continue;
    }
    at += len;
  }
  for (int c = 0; c < f.comps && c < 4; ++c)
    if (!scanned[c]) f.unscanned = true;
  return f;
}

// The frame's largest sampling factors, and whether each component's ratio to them is whole.
bool fractional_sampling(const facts &f) {
  int hm = 1, vm = 1;
  for (int c = 0; c < f.comps && c < 4; ++c) hm = std::max(hm, f.hs[c]), vm = std::max(vm, f.vs[c]);
  for (int c = 0; c < f.comps && c < 4; ++c)
    if (f.hs[c] && f.vs[c] && (hm % f.hs[c] || vm % f.vs[c])) return true;
  return false;
}

// libjpeg replicates instead of filtering a component upsampled 2:1 across from a row of at most two
// samples (as in the differential test), and allows at most 10 blocks in an MCU.
bool narrow_rows(const facts &f) {
  int hm = 1;
  for (int c = 0; c < f.comps && c < 4; ++c) hm = std::max(hm, f.hs[c]);
  for (int c = 0; c < f.comps && c < 4; ++c)
    if (f.hs[c] && hm / f.hs[c] == 2 && (f.w * f.hs[c] + hm - 1) / hm <= 2) return true;
  return false;
}

bool big_mcu(const facts &f) {
  int blocks = 0;
  for (int c = 0; c < f.comps && c < 4; ++c) blocks += f.hs[c] * f.vs[c];
  return f.comps > 1 && blocks > 10;
}

// Whether some block holds coefficients that no 8-bit picture gives: a dequantised coefficient
// beyond +-2048, or samples whose exact inverse transform lies near or beyond 512 from the middle.
bool wild_coefficients(const bytes &file) {
  static double basis[8][8];  // basis[x][u] = C(u) / 2 * cos((2x + 1) u pi / 16)
  if (basis[0][0] == 0)
    for (int x = 0; x < 8; ++x)
      for (int u = 0; u < 8; ++u)
        basis[x][u] =
            (u ? 0.5 : 0.5 / std::sqrt(2.0)) * std::cos((2 * x + 1) * u * std::numbers::pi / 16);
  jpeg_decompress_struct d;
  jpeg_reference::error_trap trap;
  d.err = jpeg_std_error(&trap.mgr);
  trap.mgr.error_exit = jpeg_reference::on_error;
  trap.mgr.emit_message = jpeg_reference::on_message;
  bool wild = false;
  if (setjmp(trap.jump)) {
    jpeg_destroy_decompress(&d);
    return wild;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), (unsigned long)file.size());
  jpeg_read_header(&d, TRUE);
  jvirt_barray_ptr *planes = jpeg_read_coefficients(&d);
  for (int ci = 0; ci < d.num_components && !wild; ++ci) {
    jpeg_component_info *comp = d.comp_info + ci;
    const JQUANT_TBL *q = comp->quant_table;
    if (q == nullptr) continue;
    for (JDIMENSION row = 0; row < comp->height_in_blocks && !wild; ++row) {
      JBLOCKARRAY line = (*d.mem->access_virt_barray)((j_common_ptr)&d, planes[ci], row, 1, FALSE);
      for (JDIMENSION col = 0; col < comp->width_in_blocks && !wild; ++col) {
        double s[64], t[64];
        for (int k = 0; k < 64; ++k) {
          s[k] = (double)line[0][col][k] * q->quantval[k];
          if (std::fabs(s[k]) > 2048) wild = true;
        }
        for (int v = 0; v < 8; ++v)  // rows: t[v][x] = sum_u basis[x][u] s[v][u]
          for (int x = 0; x < 8; ++x) {
            double a = 0;
            for (int u = 0; u < 8; ++u) a += basis[x][u] * s[v * 8 + u];
            t[v * 8 + x] = a;
          }
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) {
            double a = 0;
            for (int v = 0; v < 8; ++v) a += basis[y][v] * t[v * 8 + x];
            if (a < -500 || a > 500) wild = true;
          }
      }
    }
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return wild;
}

// The known differences. Every row names a kind of file that the format calls broken, one we do
// not read yet, or one we chose to treat our own way; nothing here excuses a valid baseline file
// decoded differently.
const policy<facts> policies[] = {
    {"other frame types", REF_ONLY,
     [](const facts &f) { return f.sof != 0xC0 && f.sof != 0xC1 && f.sof != 0xC2; },
     "arithmetic coding, lossless and hierarchical frames: we read Huffman-coded sequential and "
     "progressive frames only; libjpeg reads arithmetic coding",
     false},
    {"component identifiers", REF_ONLY, [](const facts &f) { return !f.ids_ours; },
     "component identifiers other than the positions (from 0 or 1): we refuse them (\"bad "
     "component ID\"), libjpeg takes any",
     false},
    {"component count", REF_ONLY, [](const facts &f) { return f.comps != 1 && f.comps != 3; },
     "we read grey and three-component files only", false},
    {"Adobe RGB", PIXELS,
     [](const facts &f) { return f.comps == 3 && f.ref_colour_space == JCS_RGB; },
     "an Adobe marker saying the components are RGB: libjpeg follows it, we read every "
     "three-component file as YCbCr",
     false},
    {"undefined Huffman table", REF_ONLY | PIXELS, [](const facts &f) { return f.huff_missing; },
     "a scan using a Huffman table the file never defines: libjpeg falls back to the standard "
     "tables (a Motion-JPEG habit), we do not",
     false},
    {"undefined quantisation table", OURS_ONLY | PIXELS,
     [](const facts &f) { return f.quant_missing; },
     "a component whose quantisation table the file never defines: libjpeg refuses it, we use an "
     "all-zero table",
     false},
    {"bad Huffman table", REF_ONLY | OURS_ONLY, [](const facts &f) { return f.huff_bad; },
     "a Huffman table whose codes do not fit, whose DC symbols exceed 15 or whose counts run past "
     "its segment: we refuse it when it is defined (or keep a progressive picture whose file "
     "ends there), libjpeg refuses it when it is defined or when a scan uses it",
     false},
    {"table selector", REF_ONLY, [](const facts &f) { return f.selector_high; },
     "a Huffman table selector above 3 that the scan never uses (the AC table of a DC scan, say): "
     "we refuse every selector above 3 (\"bad DC huff\", \"bad AC huff\"), libjpeg only those "
     "it uses",
     false},
    {"component twice in a scan", OURS_ONLY, [](const facts &f) { return f.scan_repeats; },
     "a scan naming a component twice: libjpeg refuses it, we look each entry up by its "
     "identifier and decode that component twice",
     false},
    {"size limit", OURS_ONLY, [](const facts &f) { return f.w > 65500 || f.h > 65500; },
     "libjpeg refuses widths and heights above 65500; the format (and we) allow 65535", false},
    {"progressive file cut in a segment", OURS_ONLY,
     [](const facts &f) { return f.sof == 0xC2 && f.scans > 0 && f.segment_cut; },
     "a progressive file that ends inside or right after a segment, after a scan: we keep what "
     "the scans gave, as a viewer shows a partly loaded picture, even when that last segment is "
     "broken; libjpeg refuses a broken one",
     false},
    {"scan after a complete one", OURS_ONLY,
     [](const facts &f) { return f.first_scan_all && f.scans > 1 && f.sof != 0xC2; },
     "a sequential file with another scan after one that carried every component: libjpeg "
     "expects the end there and refuses it, we decode each scan over the last",
     false},
    {"unscanned component", PIXELS, [](const facts &f) { return f.unscanned; },
     "a component no scan carries: libjpeg gives it mid-grey coefficients, we leave its plane as "
     "allocated (an open point)",
     false},
    {"odd markers", REF_ONLY | OURS_ONLY,
     [](const facts &f) { return f.odd_marker || f.second_frame; },
     "markers outside what we read (DAC, DNL, restart or TEM between segments, reserved codes, a "
     "second frame): libjpeg skips or refuses them by kind, we refuse them",
     false},
    {"fill bytes before SOI", OURS_ONLY, [](const facts &f) { return !f.soi_exact; },
     "0xFF fill bytes before the start marker: we skip them like those before any marker, libjpeg "
     "wants the file to start with 0xFF 0xD8",
     false},
    {"fractional sampling", OURS_ONLY, [](const facts &f) { return fractional_sampling(f); },
     "sampling factors that do not divide the largest: libjpeg refuses them, we upsample by the "
     "whole part (an open point)",
     false},
    {"blocks per MCU", OURS_ONLY, [](const facts &f) { return big_mcu(f); },
     "an interleaved MCU of more than 10 blocks: the format forbids it, libjpeg refuses it, we "
     "read "
     "it",
     false},
    {"narrow rows", PIXELS, [](const facts &f) { return narrow_rows(f); },
     "a component upsampled 2:1 across from at most two samples: libjpeg replicates, we filter",
     false},
    {"repaired data", REF_ONLY | PIXELS, [](const facts &f) { return f.ref_warnings > 0; },
     "damaged data libjpeg works around with a warning (corrupt entropy data, a file cut short, "
     "stray bytes): we refuse it or decode it our own way",
     false},
    {"bytes before a restart marker", REF_ONLY,
     [](const facts &f) { return f.restarts && f.our_reason == "unknown marker"; },
     "entropy-coded bytes left when a restart interval's MCUs are done: our format description "
     "ends the scan there and the restart marker that follows is then refused; libjpeg drops "
     "the bytes and goes on",
     false},
    {"bytes after the last MCU", REF_ONLY,
     [](const facts &f) { return f.our_reason == "junk after scan data"; },
     "entropy-coded bytes left after a scan's last MCU: we allow only zero padding (our format "
     "description), libjpeg skips them, silently when its bit buffer already took them in",
     false},
    {"junk between segments", OURS_ONLY | REF_ONLY, [](const facts &f) { return f.junk_between; },
     "bytes between segments that are no marker: libjpeg skips them with a warning, we refuse or "
     "skip them by place",
     false},
    {"wild coefficients", PIXELS, [](const facts &f) { return f.wild_coefficients; },
     "coefficients no 8-bit picture gives (see the top of this file)", false},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool portable = [] { return setenv("JSIMD_FORCENONE", "1", 1) == 0; }();
  (void)portable;
  // Our JPEG decoder takes the file when it starts with 0xFF, any fill bytes and 0xD8; anything
  // else goes to other decoders of ours.
  size_t k = 1;
  while (k < size && data[k] == 0xFF) ++k;
  if (size < 2 || size > (1u << 24) || data[0] != 0xFF || k >= size || data[k] != 0xD8) return 0;
  facts f = read_facts(data, size);
  if ((uint64_t)f.w * f.h > MAX_PIXELS) return 0;

  int req_comp = req_comp_for(size);
  bool grey_out = f.comps == 1 || req_comp == 1 || req_comp == 2;
  bytes file(data, data + size);
  jpeg_reference::decoded want = jpeg_reference::decode(file, grey_out);
  ours got = decode_ours(data, size, req_comp);
  f.ref_error = want.error;
  f.our_reason = got.reason;
  f.ref_warnings = want.warnings;
  f.ref_colour_space = want.colour_space;

  theirs samples{.name = "libjpeg",
                 .ok = want.ok,
                 .error = want.error,
                 .w = want.w,
                 .h = want.h,
                 .n = f.comps == 1 ? 1 : 3,
                 .bound = grey_out ? GREY_BOUND : COLOUR_BOUND,
                 .pixels = {}};
  if (got.ok && want.ok && got.w == want.w && got.h == want.h) {
    // The reference's grey or RGB samples laid out like ours: alpha 255, grey copied.
    samples.pixels.resize((size_t)got.w * got.h * got.out_n);
    for (size_t p = 0; p < (size_t)got.w * got.h; ++p)
      for (int c = 0; c < got.out_n; ++c) {
        bool alpha = c == 3 || (c == 1 && got.out_n == 2);
        samples.pixels[p * got.out_n + c] =
            alpha ? 255 : want.pixels[p * want.channels + (want.channels == 1 ? 0 : c)];
      }
  }
  difference d;
  unsigned o = judge(got, samples, &d);
  if (o == PIXELS) f.wild_coefficients = wild_coefficients(file);
  settle("diff_jpeg", policies, o, f, got, samples, d);
  return 0;
}
