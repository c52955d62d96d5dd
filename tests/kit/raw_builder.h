// Builds BMP, TGA, PSD, PIC and Radiance HDR files byte by byte for tests, seed corpora and
// benchmarks. Each builder takes the header fields as they go to the file (so tests can write
// corrupt values) and the pixel data already in the file's own order and coding; small encoders
// for that data (BMP rows, TGA run-length packets, PackBits, PIC packets, HDR scanlines) sit beside.
#ifndef TESTS_KIT_RAW_BUILDER_H
#define TESTS_KIT_RAW_BUILDER_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace raw_builder {

using bytes = std::vector<uint8_t>;

inline void u8(bytes &b, uint32_t v) { b.push_back((uint8_t)v); }
inline void u16le(bytes &b, uint32_t v) {
  u8(b, v);
  u8(b, v >> 8);
}
inline void u32le(bytes &b, uint32_t v) {
  u16le(b, v);
  u16le(b, v >> 16);
}
inline void u16be(bytes &b, uint32_t v) {
  u8(b, v >> 8);
  u8(b, v);
}
inline void u32be(bytes &b, uint32_t v) {
  u16be(b, v >> 16);
  u16be(b, v);
}
inline void text(bytes &b, const std::string &s) {
  for (char c : s) b.push_back((uint8_t)c);
}
inline void append(bytes &b, const bytes &more) { b.insert(b.end(), more.begin(), more.end()); }

// A deterministic byte stream for test pictures.
inline bytes noise(size_t n, uint32_t seed) {
  bytes out(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    out[i] = (uint8_t)(seed >> 24);
  }
  return out;
}

// ---- BMP ---------------------------------------------------------------------------------------
struct bmp_file {
  uint32_t hsz = 40;              // 12, 16, 40, 52, 56, 64, 108 or 124 (anything, for broken files)
  int32_t width = 1, height = 1;  // as stored: a negative height means top-down rows
  uint32_t planes = 1, bpp = 24;
  uint32_t compression = 0;         // not written for 12- and 16-byte headers
  uint32_t colors_used = 0;         // palette entries the header announces (0: 2^bpp)
  std::array<uint32_t, 4> masks{};  // headers of 52 bytes and more but 64: inside; see below
  bool explicit_masks = false;      // written after a 40/56-byte header: red, green, blue, and
                                    // alpha too with compression 6
  std::vector<std::array<uint8_t, 3>> palette;  // red, green, blue; written blue first
  bytes gap;                                    // between the palette and the pixels
  std::vector<bytes> rows;                      // file order, unpadded; each padded to 4 bytes
  bytes stream;                                 // pixel bytes as they are (run-length codes)
  int64_t offset_adjust = 0;                    // added to the true pixel offset (corrupt files)
};

inline bytes encode(const bmp_file &f) {
  bytes h;  // information header
  u32le(h, f.hsz);
  if (f.hsz == 12) {
    u16le(h, (uint32_t)f.width);
    u16le(h, (uint32_t)f.height);
  } else {
    u32le(h, (uint32_t)f.width);
    u32le(h, (uint32_t)f.height);
  }
  u16le(h, f.planes);
  u16le(h, f.bpp);
  if (f.hsz != 12 && f.hsz != 16) {
    u32le(h, f.compression);
    for (int i = 0; i < 3; ++i) u32le(h, 0);  // image size, resolutions
    u32le(h, f.colors_used);
    u32le(h, 0);  // colours important
    if (f.hsz >= 52 && f.hsz != 64)
      for (int i = 0; i < (f.hsz >= 56 ? 4 : 3); ++i) u32le(h, f.masks[i]);
    if (f.hsz >= 108)
      for (int i = 0; i < 13; ++i) u32le(h, 0x11111111u * (uint32_t)i);  // colour space
  }
  while (h.size() < f.hsz) u8(h, 0);
  if (f.explicit_masks)
    for (int i = 0; i < (f.compression == 6 ? 4 : 3); ++i) u32le(h, f.masks[i]);
  for (const auto &p : f.palette) {
    u8(h, p[2]);
    u8(h, p[1]);
    u8(h, p[0]);
    if (f.hsz != 12) u8(h, 0);
  }
  append(h, f.gap);
  bytes out;
  text(out, "BM");
  u32le(out, 0);  // file size, filled in below
  u32le(out, 0);  // reserved
  u32le(out, (uint32_t)(14 + (int64_t)h.size() + f.offset_adjust));
  append(out, h);
  for (const bytes &r : f.rows) {
    append(out, r);
    for (size_t k = r.size(); k % 4; ++k) u8(out, 0);
  }
  append(out, f.stream);
  uint32_t size = (uint32_t)out.size();
  for (int i = 0; i < 4; ++i) out[2 + i] = (uint8_t)(size >> (8 * i));
  return out;
}

// ---- TGA ---------------------------------------------------------------------------------------
struct tga_file {
  uint8_t cmap_type = 0, image_type = 2;
  uint16_t cmap_start = 0, cmap_length = 0;  // start: the index of the first stored entry
  uint8_t cmap_bits = 0;
  uint16_t width = 1, height = 1;
  uint8_t bits = 24, descriptor = 0;
  bytes id;    // written after the header
  bytes cmap;  // entries cmap_start to cmap_start + cmap_length - 1
  bytes data;  // pixel stream as stored (plain or run-length packets)
};

inline bytes encode(const tga_file &f) {
  bytes out;
  u8(out, (uint32_t)f.id.size());
  u8(out, f.cmap_type);
  u8(out, f.image_type);
  u16le(out, f.cmap_start);
  u16le(out, f.cmap_length);
  u8(out, f.cmap_bits);
  u16le(out, 0);
  u16le(out, 0);
  u16le(out, f.width);
  u16le(out, f.height);
  u8(out, f.bits);
  u8(out, f.descriptor);
  append(out, f.id);
  append(out, f.cmap);
  append(out, f.data);
  return out;
}

// Run-length packets over a stream of pixels of pixel_bytes each, ignoring row ends (packets span
// rows): runs of 2 or more equal pixels become run packets, the rest raw packets, 128 at most.
inline bytes tga_rle(const bytes &pixels, int pixel_bytes) {
  bytes out;
  size_t n = pixels.size() / pixel_bytes;
  auto same = [&](size_t a, size_t b) {
    for (int k = 0; k < pixel_bytes; ++k)
      if (pixels[a * pixel_bytes + k] != pixels[b * pixel_bytes + k]) return false;
    return true;
  };
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && same(i, i + run)) ++run;
    if (run >= 2) {
      u8(out, 0x80 | (uint32_t)(run - 1));
      out.insert(out.end(), pixels.begin() + i * pixel_bytes,
                 pixels.begin() + (i + 1) * pixel_bytes);
      i += run;
      continue;
    }
    size_t raw = 1;
    while (i + raw < n && raw < 128 && !(i + raw + 1 < n && same(i + raw, i + raw + 1))) ++raw;
    u8(out, (uint32_t)(raw - 1));
    out.insert(out.end(), pixels.begin() + i * pixel_bytes,
               pixels.begin() + (i + raw) * pixel_bytes);
    i += raw;
  }
  return out;
}

// ---- PSD ---------------------------------------------------------------------------------------
struct psd_file {
  uint16_t version = 1, channels = 3;
  uint32_t width = 1, height = 1;
  uint16_t depth = 8, mode = 3, compression = 0;
  bytes mode_data, resources, layers;  // the three length-prefixed sections
  std::vector<bytes> planes;           // raw: width x height bytes each; PackBits: packed
  std::vector<uint16_t> row_counts;    // PackBits: each row's packed size (filler when empty)
};

// PackBits of one channel: runs of 3 or more become repeat headers (257 - n copies), the rest
// literals; a no-op header 128 is put in front when nop is set.
inline bytes packbits(const bytes &in, bool nop = false) {
  bytes out;
  if (nop) u8(out, 128);
  size_t i = 0;
  while (i < in.size()) {
    size_t run = 1;
    while (i + run < in.size() && run < 128 && in[i + run] == in[i]) ++run;
    if (run >= 3) {
      u8(out, 257 - (uint32_t)run);
      u8(out, in[i]);
      i += run;
      continue;
    }
    size_t lit = 1;
    while (i + lit < in.size() && lit < 128 &&
           !(i + lit + 2 < in.size() && in[i + lit] == in[i + lit + 1] &&
             in[i + lit] == in[i + lit + 2]))
      ++lit;
    u8(out, (uint32_t)(lit - 1));
    out.insert(out.end(), in.begin() + i, in.begin() + i + lit);
    i += lit;
  }
  return out;
}

inline bytes encode(const psd_file &f) {
  bytes out;
  text(out, "8BPS");
  u16be(out, f.version);
  for (int i = 0; i < 6; ++i) u8(out, 0);
  u16be(out, f.channels);
  u32be(out, f.height);
  u32be(out, f.width);
  u16be(out, f.depth);
  u16be(out, f.mode);
  for (const bytes *section : {&f.mode_data, &f.resources, &f.layers}) {
    u32be(out, (uint32_t)section->size());
    append(out, *section);
  }
  u16be(out, f.compression);
  if (f.compression == 1)  // row byte counts (our decoder skips them)
    for (uint32_t i = 0; i < f.height * f.channels; ++i)
      u16be(out, i < f.row_counts.size() ? f.row_counts[i] : 0xBEEF);
  for (const bytes &p : f.planes) append(out, p);
  return out;
}

// ---- PIC ---------------------------------------------------------------------------------------
struct pic_packet {
  uint8_t size = 8, type = 0, channel = 0xE0;  // channel: 0x80 red, 0x40 green, 0x20 blue, 0x10 a
};

struct pic_file {
  uint16_t width = 1, height = 1;
  std::vector<pic_packet> packets;  // chained flags are written: set on all but the last
  bytes data;
};

inline bytes encode(const pic_file &f) {
  bytes out = {0x53, 0x80, 0xF6, 0x34};
  for (int i = 0; i < 84; ++i) u8(out, i == 0 ? 0x40 : ' ');  // version and comment
  text(out, "PICT");
  u16be(out, f.width);
  u16be(out, f.height);
  u32be(out, 0x3F800000u);  // ratio 1.0
  u16be(out, 3);            // fields
  u16be(out, 0);            // pad
  for (size_t i = 0; i < f.packets.size(); ++i) {
    u8(out, i + 1 < f.packets.size());
    u8(out, f.packets[i].size);
    u8(out, f.packets[i].type);
    u8(out, f.packets[i].channel);
  }
  append(out, f.data);
  return out;
}

// ---- HDR ---------------------------------------------------------------------------------------
struct hdr_file {
  std::vector<std::string> header = {"#?RADIANCE", "# made by the test", "FORMAT=32-bit_rle_rgbe",
                                     "EXPOSURE=1.0"};
  std::string resolution;  // "-Y h +X w" unless given
  int width = 1, height = 1;
  bytes data;
};

inline bytes encode(const hdr_file &f) {
  bytes out;
  for (const std::string &line : f.header) text(out, line + "\n");
  text(out, "\n");
  text(out,
       (f.resolution.empty() ? "-Y " + std::to_string(f.height) + " +X " + std::to_string(f.width)
                             : f.resolution) +
           "\n");
  append(out, f.data);
  return out;
}

// One run-length scanline of width RGBE pixels: the 2, 2, length header, then each channel as runs
// (of 3 or more) and literals.
inline bytes hdr_rle_scanline(const bytes &rgbe, int width) {
  bytes out = {2, 2, (uint8_t)(width >> 8), (uint8_t)width};
  for (int k = 0; k < 4; ++k) {
    bytes ch(width);
    for (int i = 0; i < width; ++i) ch[i] = rgbe[i * 4 + k];
    int i = 0;
    while (i < width) {
      int run = 1;
      while (i + run < width && run < 127 && ch[i + run] == ch[i]) ++run;
      if (run >= 3) {
        u8(out, 128 + (uint32_t)run);
        u8(out, ch[i]);
        i += run;
        continue;
      }
      int lit = 1;
      while (i + lit < width && lit < 128 &&
             !(i + lit + 2 < width && ch[i + lit] == ch[i + lit + 1] &&
               ch[i + lit] == ch[i + lit + 2]))
        ++lit;
      u8(out, (uint32_t)lit);
      out.insert(out.end(), ch.begin() + i, ch.begin() + i + lit);
      i += lit;
    }
  }
  return out;
}

}  // namespace raw_builder

#endif
