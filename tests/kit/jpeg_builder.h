// Builds JPEG files for tests, seed corpora and benchmarks without any JPEG library: segments
// written field by field, and a small baseline encoder (floating-point forward DCT, fixed Huffman
// tables that mix short and long codes) for any sampling factors, restart intervals and
// interleaved or one-component-per-scan files.
#ifndef TESTS_KIT_JPEG_BUILDER_H
#define TESTS_KIT_JPEG_BUILDER_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace jpeg_builder {

using bytes = std::vector<uint8_t>;

// A file written segment by segment.
struct writer {
  bytes out;
  void byte(int b) { out.push_back((uint8_t)b); }
  void u16(int v) {
    byte(v >> 8);
    byte(v & 255);
  }
  void marker(int m) {
    byte(0xff);
    byte(m);
  }
  void raw(const bytes &b) { out.insert(out.end(), b.begin(), b.end()); }
  // A segment whose length field counts its payload and itself, unless a (lying) length is given.
  void segment(int m, const bytes &payload, int length = -1) {
    marker(m);
    u16(length >= 0 ? length : (int)payload.size() + 2);
    raw(payload);
  }
  void soi() { marker(0xd8); }
  void eoi() { marker(0xd9); }
  // q in zig-zag order, as the file stores it.
  void dqt(int table, const uint8_t *q, int precision = 0) {
    bytes p{(uint8_t)(precision << 4 | table)};
    p.insert(p.end(), q, q + 64);
    segment(0xdb, p);
  }
  void dht(int tc, int th, const int *counts, const bytes &symbols) {
    bytes p{(uint8_t)(tc << 4 | th)};
    for (int i = 0; i < 16; ++i) p.push_back((uint8_t)counts[i]);
    p.insert(p.end(), symbols.begin(), symbols.end());
    segment(0xc4, p);
  }
  void dri(int n) { segment(0xdd, {(uint8_t)(n >> 8), (uint8_t)n}); }
  struct frame_comp {
    int id, h, v, tq;
  };
  void sof(int w, int h, const std::vector<frame_comp> &comps, int m = 0xc0, int precision = 8) {
    bytes p{(uint8_t)precision, (uint8_t)(h >> 8), (uint8_t)h,
            (uint8_t)(w >> 8),  (uint8_t)w,        (uint8_t)comps.size()};
    for (const frame_comp &c : comps) {
      p.push_back((uint8_t)c.id);
      p.push_back((uint8_t)(c.h << 4 | c.v));
      p.push_back((uint8_t)c.tq);
    }
    segment(m, p);
  }
  struct scan_comp {
    int id, td, ta;
  };
  void sos(const std::vector<scan_comp> &comps, int ss = 0, int se = 63, int ahal = 0) {
    bytes p{(uint8_t)comps.size()};
    for (const scan_comp &c : comps) {
      p.push_back((uint8_t)c.id);
      p.push_back((uint8_t)(c.td << 4 | c.ta));
    }
    p.push_back((uint8_t)ss);
    p.push_back((uint8_t)se);
    p.push_back((uint8_t)ahal);
    segment(0xda, p);
  }
};

// Entropy-coded bytes: codes written most significant bit first, 0xFF stuffed with 0x00, the last
// byte padded with 1 bits.
struct bit_writer {
  bytes out;
  uint32_t acc = 0;
  int n = 0;
  void put(uint32_t code, int len) {
    for (int i = len - 1; i >= 0; --i) {
      acc = (acc << 1) | ((code >> i) & 1);
      if (++n == 8) {
        out.push_back((uint8_t)acc);
        if (acc == 0xff) out.push_back(0);
        acc = 0;
        n = 0;
      }
    }
  }
  void flush() {
    while (n) put(1, 1);
  }
};

const uint8_t zigzag_to_natural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// A Huffman table as counts per length and symbols, with the canonical codes derived.
struct table {
  int counts[16] = {};
  bytes symbols;
  uint16_t code[256] = {};
  uint8_t length[256] = {};
  void derive() {
    int k = 0;
    uint32_t c = 0;
    for (int len = 1; len <= 16; ++len) {
      for (int i = 0; i < counts[len - 1]; ++i, ++k) {
        code[symbols[k]] = (uint16_t)c++;
        length[symbols[k]] = (uint8_t)len;
      }
      c <<= 1;
    }
  }
};

// DC: category 0 in 2 bits, 1-5 in 3, 6-11 in 6. AC: the common symbols in 2 to 6 bits, all other
// run/size pairs in 10, so both one-lookup and longer codes occur.
inline table dc_table() {
  table t;
  t.counts[1] = 1;
  t.counts[2] = 5;
  t.counts[5] = 6;
  for (int i = 0; i < 12; ++i) t.symbols.push_back((uint8_t)i);
  t.derive();
  return t;
}

inline table ac_table() {
  table t;
  const uint8_t short_codes[] = {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x21,
                                 0x12, 0x05, 0x31, 0x13, 0x22, 0x06};
  t.counts[1] = 1;
  t.counts[2] = 2;
  t.counts[3] = 2;
  t.counts[4] = 4;
  t.counts[5] = 4;
  for (uint8_t s : short_codes) t.symbols.push_back(s);
  int rest = 0;
  for (int r = 0; r < 16; ++r)
    for (int s = 0; s <= 10; ++s) {
      int rs = r << 4 | s;
      if (s == 0 && rs != 0xf0) continue;
      bool taken = false;
      for (uint8_t c : short_codes) taken |= c == rs;
      if (taken) continue;
      t.symbols.push_back((uint8_t)rs);
      ++rest;
    }
  t.counts[9] = rest;  // 149 codes of 10 bits
  t.derive();
  return t;
}

struct component {
  int id = 1, h = 1, v = 1, tq = 0;
  // Samples at the component's own size: ceil(width * h / h_max) by ceil(height * v / v_max).
  bytes samples;
};

struct picture {
  int w = 0, h = 0;
  std::vector<component> comps;
  int quality_step = 2;  // every quantisation entry; 1 keeps nearly everything
  int restart_interval = 0;
  bool separate_scans = false;  // one scan per component instead of one interleaved scan
  bool app_segment = false;     // an APP0 and a COM segment before the frame
  // A progressive frame: the DC coefficients in two passes (all but the last bit, then that bit)
  // of all components together, then per component the AC bands 1-5 and 6-63 whole.
  bool progressive = false;
};

inline int category(int v) {
  int a = std::abs(v), n = 0;
  while (a) {
    ++n;
    a >>= 1;
  }
  return n;
}

inline void put_value(bit_writer &bw, int v, int n) {
  if (n == 0) return;
  uint32_t bits = v >= 0 ? (uint32_t)v : (uint32_t)(v + (1 << n) - 1);
  bw.put(bits, n);
}

// Forward DCT of one block read from a plane (edge samples repeated), quantised: coef in natural
// order.
inline void quantise_block(int coef[64], const component &c, int cw, int chh, int bx, int by,
                           const uint8_t *q) {
  double f[64];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      int sx = std::min(bx * 8 + x, cw - 1), sy = std::min(by * 8 + y, chh - 1);
      f[y * 8 + x] = c.samples[(size_t)sy * cw + sx] - 128.0;
    }
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          s += f[y * 8 + x] * std::cos((2 * x + 1) * u * M_PI / 16) *
               std::cos((2 * y + 1) * v * M_PI / 16);
      double cu = u ? 1 : M_SQRT1_2, cv = v ? 1 : M_SQRT1_2;
      s *= 0.25 * cu * cv;
      coef[v * 8 + u] = (int)std::lround(s / q[v * 8 + u]);
    }
}

// AC coefficients from zig-zag index ss to se as runs and values, then an end of band (the
// plain end of block, 0x00) if zeros close the band.
inline void code_band(bit_writer &bw, const int *coef, int ss, int se, const table &ac) {
  int run = 0;
  for (int k = ss; k <= se; ++k) {
    int v = coef[zigzag_to_natural[k]];
    if (v == 0) {
      ++run;
      continue;
    }
    while (run > 15) {
      bw.put(ac.code[0xf0], ac.length[0xf0]);
      run -= 16;
    }
    int s = category(v);
    int rs = run << 4 | s;
    bw.put(ac.code[rs], ac.length[rs]);
    put_value(bw, v, s);
    run = 0;
  }
  if (run) bw.put(ac.code[0], ac.length[0]);
}

// One block of a sequential scan: forward DCT, quantisation, DC difference and AC codes.
inline void code_block(bit_writer &bw, const component &c, int cw, int chh, int bx, int by,
                       const uint8_t *q, int *pred, const table &dc, const table &ac) {
  int coef[64];
  quantise_block(coef, c, cw, chh, bx, by, q);
  int diff = coef[0] - *pred;
  *pred = coef[0];
  int t = category(diff);
  bw.put(dc.code[t], dc.length[t]);
  put_value(bw, diff, t);
  code_band(bw, coef, 1, 63, ac);
}

// Encodes the picture into a complete file (SOI to EOI).
inline bytes encode(const picture &p) {
  table dc = dc_table(), ac = ac_table();
  writer wr;
  wr.soi();
  if (p.app_segment) {
    wr.segment(0xe0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    wr.segment(0xfe, {'t', 'e', 's', 't'});
  }
  uint8_t q[64], qz[64];
  for (int i = 0; i < 64; ++i) q[i] = (uint8_t)p.quality_step;
  for (int i = 0; i < 64; ++i) qz[i] = q[zigzag_to_natural[i]];
  wr.dqt(0, qz);
  wr.dht(0, 0, dc.counts, dc.symbols);
  wr.dht(1, 0, ac.counts, ac.symbols);
  std::vector<writer::frame_comp> fc;
  int h_max = 1, v_max = 1;
  for (const component &c : p.comps) {
    fc.push_back({c.id, c.h, c.v, c.tq});
    h_max = std::max(h_max, c.h);
    v_max = std::max(v_max, c.v);
  }
  wr.sof(p.w, p.h, fc, p.progressive ? 0xc2 : 0xc0);
  if (p.restart_interval) wr.dri(p.restart_interval);
  int mcu_cols = (p.w + 8 * h_max - 1) / (8 * h_max),
      mcu_rows = (p.h + 8 * v_max - 1) / (8 * v_max);
  auto comp_w = [&](const component &c) { return (p.w * c.h + h_max - 1) / h_max; };
  auto comp_h = [&](const component &c) { return (p.h * c.v + v_max - 1) / v_max; };
  // code(bw, component index, bx, by, predictor) writes one block of the scan.
  auto run_scan = [&](const std::vector<int> &which, int ss, int se, int ahal, auto code) {
    std::vector<writer::scan_comp> sc;
    for (int k : which) sc.push_back({p.comps[k].id, 0, 0});
    wr.sos(sc, ss, se, ahal);
    bit_writer bw;
    int preds[4] = {};
    int mcus = 0, rst = 0;
    auto after_mcu = [&](bool last) {
      ++mcus;
      if (p.restart_interval && mcus % p.restart_interval == 0 && !last) {
        bw.flush();
        bw.out.push_back(0xff);
        bw.out.push_back((uint8_t)(0xd0 + (rst++ & 7)));
        for (int &pr : preds) pr = 0;
      }
    };
    if (which.size() == 1) {
      const component &c = p.comps[which[0]];
      int cw = comp_w(c), ch = comp_h(c);
      int bw_n = (cw + 7) / 8, bh_n = (ch + 7) / 8;
      for (int by = 0; by < bh_n; ++by)
        for (int bx = 0; bx < bw_n; ++bx) {
          code(bw, which[0], bx, by, &preds[0]);
          after_mcu(by == bh_n - 1 && bx == bw_n - 1);
        }
    } else {
      for (int my = 0; my < mcu_rows; ++my)
        for (int mx = 0; mx < mcu_cols; ++mx) {
          for (size_t i = 0; i < which.size(); ++i) {
            const component &c = p.comps[which[i]];
            for (int y = 0; y < c.v; ++y)
              for (int x = 0; x < c.h; ++x)
                code(bw, which[i], mx * c.h + x, my * c.v + y, &preds[i]);
          }
          after_mcu(my == mcu_rows - 1 && mx == mcu_cols - 1);
        }
    }
    bw.flush();
    wr.raw(bw.out);
  };
  std::vector<int> all;
  for (size_t k = 0; k < p.comps.size(); ++k) all.push_back((int)k);
  auto coefs = [&](int k, int bx, int by, int coef[64]) {
    const component &c = p.comps[k];
    quantise_block(coef, c, comp_w(c), comp_h(c), bx, by, q);
  };
  if (p.progressive) {
    auto dc_first = [&](bit_writer &bw, int k, int bx, int by, int *pred) {
      int coef[64];
      coefs(k, bx, by, coef);
      int v = coef[0] >> 1;  // all but the last bit (an arithmetic shift, as the format asks)
      int diff = v - *pred;
      *pred = v;
      int t = category(diff);
      bw.put(dc.code[t], dc.length[t]);
      put_value(bw, diff, t);
    };
    auto dc_refine = [&](bit_writer &bw, int k, int bx, int by, int *) {
      int coef[64];
      coefs(k, bx, by, coef);
      bw.put((uint32_t)coef[0] & 1, 1);
    };
    run_scan(p.comps.size() == 1 ? std::vector<int>{0} : all, 0, 0, 0x01, dc_first);
    run_scan(p.comps.size() == 1 ? std::vector<int>{0} : all, 0, 0, 0x10, dc_refine);
    for (int k : all)
      for (auto [ss, se] : {std::pair{1, 5}, {6, 63}})
        run_scan({k}, ss, se, 0,
                 [&, ss = ss, se = se](bit_writer &bw, int kk, int bx, int by, int *) {
                   int coef[64];
                   coefs(kk, bx, by, coef);
                   code_band(bw, coef, ss, se, ac);
                 });
  } else {
    auto sequential = [&](bit_writer &bw, int k, int bx, int by, int *pred) {
      const component &c = p.comps[k];
      code_block(bw, c, comp_w(c), comp_h(c), bx, by, q, pred, dc, ac);
    };
    if (p.separate_scans || p.comps.size() == 1) {
      for (int k : all) run_scan({k}, 0, 63, 0, sequential);
    } else {
      run_scan(all, 0, 63, 0, sequential);
    }
  }
  wr.eoi();
  return wr.out;
}

// A smooth picture with some texture: component k at its own size.
inline picture gradient_picture(int w, int h, int channels, const int *hs, const int *vs,
                                uint32_t seed) {
  picture p;
  p.w = w;
  p.h = h;
  int h_max = 1, v_max = 1;
  for (int k = 0; k < channels; ++k) {
    h_max = std::max(h_max, hs[k]);
    v_max = std::max(v_max, vs[k]);
  }
  for (int k = 0; k < channels; ++k) {
    component c;
    c.id = k + 1;
    c.h = hs[k];
    c.v = vs[k];
    int cw = (w * c.h + h_max - 1) / h_max, ch = (h * c.v + v_max - 1) / v_max;
    c.samples.resize((size_t)cw * ch);
    uint32_t r = seed * 2654435761u + (uint32_t)k;
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) {
        r = r * 1103515245u + 12345u;
        int v = 128 + (int)(100 * std::sin((x + 3 * k) * 0.21) * std::cos((y - k) * 0.17)) +
                (int)((r >> 16) % 7) - 3;
        c.samples[(size_t)y * cw + x] = (uint8_t)std::clamp(v, 0, 255);
      }
    p.comps.push_back(c);
  }
  return p;
}

// A w x h colour picture whose three planes are flat: Y 100, Cb 150, Cr 90 everywhere, the luma
// sampled hs0 x vs0 against one chroma sample. Every decoder step must keep these values.
inline picture flat_colour(int w, int h, int hs0, int vs0) {
  picture p;
  p.w = w;
  p.h = h;
  p.quality_step = 1;
  const int values[3] = {100, 150, 90};
  for (int k = 0; k < 3; ++k) {
    component c;
    c.id = k + 1;
    c.h = k ? 1 : hs0;
    c.v = k ? 1 : vs0;
    int cw = (p.w * c.h + hs0 - 1) / hs0, ch = (p.h * c.v + vs0 - 1) / vs0;
    c.samples.assign((size_t)cw * ch, (uint8_t)values[k]);
    p.comps.push_back(c);
  }
  return p;
}

}  // namespace jpeg_builder

#endif
