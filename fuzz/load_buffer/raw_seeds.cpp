// Seeds of the BMP, TGA, PSD, PIC and HDR decoders for every image fuzz target: small files of each
// header size, depth, mask form, orientation, compression and channel layout.
#include "fuzz/load_buffer/raw_seeds.h"

#include <cstdio>
#include <string>

#include "fuzz/load_buffer/seed_files.h"
#include "tests/kit/raw_builder.h"

namespace fs = std::filesystem;
using raw_builder::bytes;

namespace {

using seed_files::write;

// Builds the seeds in memory as pairs of file name and bytes, one format after another;
// write_raw_seeds then puts each on disk twice. One running seed number feeds the noise calls, so
// a call added in the middle changes the numbers given to all later ones. Names become files
// opened with "wb", so a repeated name would replace the earlier file.
std::vector<std::pair<std::string, bytes>> raw_files() {
  std::vector<std::pair<std::string, bytes>> out;
  uint32_t seed = 101;
  // BMP
  struct bmp_kind {
    uint32_t hsz, bpp, compression;
    std::array<uint32_t, 4> masks;
    bool explicit_masks;
  };
  const bmp_kind bmps[] = {
      {12, 24, 0, {}, false},
      {40, 24, 0, {}, false},
      {56, 24, 0, {}, false},
      {108, 24, 0, {}, false},
      {12, 8, 0, {}, false},
      {40, 8, 0, {}, false},
      {40, 4, 0, {}, false},
      {12, 4, 0, {}, false},
      {40, 16, 0, {}, false},
      {40, 16, 3, {0xF800, 0x07E0, 0x001F, 0}, true},
      {56, 32, 3, {0xFF000000u, 0xFF0000u, 0xFF00u, 0}, true},
      {40, 32, 0, {}, false},
      {108, 32, 3, {0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u}, false},
      {108, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}, false},
  };
  int i = 0;
  for (const bmp_kind &k : bmps) {
    raw_builder::bmp_file f;
    f.hsz = k.hsz;
    f.bpp = k.bpp;
    f.compression = k.compression;
    f.masks = k.masks;
    f.explicit_masks = k.explicit_masks;
    f.width = 3 + i % 4;
    f.height = (i % 3 == 0) ? -3 : 3;
    // The 12-byte header holds an unsigned 16-bit height, so it cannot express top-down rows. Of
    // the kinds above, only the first meets both conditions.
    if (k.hsz == 12 && f.height < 0) f.height = 3;
    // Four-bit pixels can name 16 colours and get them all; 8-bit noise can name 256 but gets 40,
    // so an index such as 200 lies beyond the palette.
    if (k.bpp < 16)
      for (int e = 0; e < (k.bpp == 4 ? 16 : 40); ++e)
        f.palette.push_back({(uint8_t)(e * 7), (uint8_t)(e * 13), (uint8_t)(e * 29)});
    // Pixel bytes in a row before padding: two 4-bit pixels share a byte, so width 5 takes (5 + 1)
    // / 2 = 3, while width 4 at 24 bits takes 12.
    size_t row = k.bpp == 4 ? (f.width + 1) / 2 : (size_t)f.width * k.bpp / 8;
    for (int y = 0; y < 3; ++y) f.rows.push_back(raw_builder::noise(row, seed++));
    out.push_back({"bmp" + std::to_string(i++) + ".bmp", raw_builder::encode(f)});
  }
  // BMP variants: 1- and 2-bit palettes with colours used and a gap, OS/2 2.x, 52/124-byte headers,
  // alpha bitfields, and run-length codes of every kind.
  {
    const std::vector<std::array<uint8_t, 3>> pal = {
        {1, 2, 3}, {40, 50, 60}, {70, 80, 90}, {9, 9, 9}};
    auto add = [&](const std::string &name, raw_builder::bmp_file f) {
      out.push_back({name + ".bmp", raw_builder::encode(f)});
    };
    raw_builder::bmp_file f;
    f.bpp = 1, f.width = 13, f.height = 3, f.palette = {pal[0], pal[1]}, f.colors_used = 2;
    f.gap = {0xEE, 0xEE, 0xEE};
    for (int y = 0; y < 3; ++y) f.rows.push_back(raw_builder::noise(2, seed++));
    add("bmp_1bit", f);
    // f is reused, so its size and gap carry over to this seed and the next. The rows must be
    // cleared, or those of the old depth would stay in front. Thirteen 2-bit pixels are 26 bits,
    // hence 4 bytes a row.
    f.bpp = 2, f.palette = pal, f.colors_used = 0, f.rows.clear();
    for (int y = 0; y < 3; ++y) f.rows.push_back(raw_builder::noise(4, seed++));
    add("bmp_2bit", f);
    f.hsz = 64, f.bpp = 8, f.rows.clear();
    for (int y = 0; y < 3; ++y) f.rows.push_back(raw_builder::noise(13, seed++));
    add("bmp_os2v2", f);
    raw_builder::bmp_file g;
    g.hsz = 16, g.width = 2, g.rows = {raw_builder::noise(6, seed++)};
    add("bmp_os2v2_short", g);
    g.hsz = 124, g.bpp = 32, g.compression = 3, g.rows = {raw_builder::noise(8, seed++)};
    g.masks = {0xFF000000u, 0xFF0000u, 0xFF00u, 0xFFu};
    add("bmp_v5", g);
    g.hsz = 52, g.bpp = 16, g.masks = {0xF800u, 0x07E0u, 0x1Fu, 0},
    g.rows = {raw_builder::noise(4, seed++)};
    add("bmp_h52", g);
    g.hsz = 40, g.bpp = 32, g.compression = 6, g.explicit_masks = true;
    g.masks = {0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u}, g.rows = {raw_builder::noise(8, seed++)};
    add("bmp_alphabitfields", g);
    raw_builder::bmp_file r;
    r.bpp = 8, r.compression = 1, r.width = 6, r.height = 4, r.palette = pal;
    // Three pixels of index 1, end of line; three literals 2, 3, 1 and a pad byte; a jump one
    // right and one down, from column 3 to column 4; two of index 2, end of line; a run of nine in
    // a row of six; end of bitmap.
    r.stream = {3, 1, 0, 0, 0, 3, 2, 3, 1, 0, 0, 2, 1, 1, 2, 2, 0, 0, 9, 3, 0, 1};
    add("bmp_rle8", r);
    r.bpp = 4, r.compression = 2, r.height = -4;
    // Runs alternate the two nibbles: 5, 0x12 gives 1 2 1 2 1. Three literals fill two bytes, so
    // no pad follows. The jump moves from column 3 to column 5, where a run of three passes the
    // row's end.
    r.stream = {5, 0x12, 0, 0, 0, 3, 0x30, 0x20, 0, 2, 2, 1, 3, 0x33, 0, 1};
    add("bmp_rle4", r);
  }
  // TGA
  i = 0;
  for (int mapped = 0; mapped <= 1; ++mapped)
    for (int bits : {8, 16, 24, 32})
      for (bool rle : {false, true}) {
        raw_builder::tga_file f;
        f.width = (uint16_t)(2 + i % 5);
        f.height = 3;
        // i and rle flip together, so the top-down files are the run-length ones.
        f.descriptor = (i & 1) ? 0x20 : 0;
        int bpp = bits / 8;
        bytes px;
        if (mapped) {
          f.cmap_type = 1;
          f.image_type = rle ? 9 : 1;
          f.cmap_bits = (uint8_t)bits;
          f.cmap_length = 8;
          f.cmap = raw_builder::noise(8 * bpp, seed++);
          f.bits = 8;
          px = raw_builder::noise((size_t)f.width * 3, seed++);
          for (auto &p : px) p &= 7;
          // From here the unit is a one-byte index, not a map entry; tga_rle must group by this
          // size.
          bpp = 1;
        } else {
          // Type 3 is grey and 2 true colour; adding 8 gives their run-length forms, 11 and 10.
          f.image_type = (uint8_t)((bits <= 16 ? 3 : 2) + (rle ? 8 : 0));
          f.bits = (uint8_t)bits;
          px = raw_builder::noise((size_t)f.width * 3 * bpp, seed++);
          // Makes groups of three equal pixels so that run packets occur: pixels 1 and 2 copy
          // pixel 0, and pixel 3 stays fresh. Going forward lets the second copy take the first
          // one's result.
          for (size_t k = bpp; k < px.size(); ++k)
            if ((k / bpp) % 3) px[k] = px[k - bpp];
        }
        f.data = rle ? raw_builder::tga_rle(px, bpp) : px;
        out.push_back({"tga" + std::to_string(i++) + ".tga", raw_builder::encode(f)});
      }
  // TGA variants: 5-5-5 pixels with and without an alpha bit, 15-bit maps with a start index,
  // a map beside true colour, right to left.
  {
    raw_builder::tga_file f;
    f.width = 4, f.height = 2, f.bits = 16, f.descriptor = 0x21;
    f.data = raw_builder::noise(16, seed++);
    out.push_back({"tga_16_alpha.tga", raw_builder::encode(f)});
    // Pixels of 15 bits still fill two bytes, hence the unit of 2 for tga_rle.
    f.bits = 15, f.descriptor = 0x10, f.image_type = 10;
    f.data = raw_builder::tga_rle(raw_builder::noise(16, seed++), 2);
    out.push_back({"tga_15_rle_right_to_left.tga", raw_builder::encode(f)});
    raw_builder::tga_file m;
    m.cmap_type = 1, m.image_type = 1, m.cmap_bits = 15, m.cmap_start = 4, m.cmap_length = 6;
    m.cmap = raw_builder::noise(12, seed++), m.bits = 8, m.width = 4, m.height = 2;
    // The map covers indices 4 to 9, so 0 falls below its start and 200 past its end.
    m.data = {4, 5, 6, 7, 8, 9, 0, 200};
    out.push_back({"tga_map15_start.tga", raw_builder::encode(m)});
    m.image_type = 2, m.bits = 24, m.data = raw_builder::noise(24, seed++);
    out.push_back({"tga_unused_map.tga", raw_builder::encode(m)});
  }
  // PSD
  i = 0;
  for (int channels : {1, 3, 4, 5})
    for (bool packed : {false, true}) {
      raw_builder::psd_file f;
      f.channels = (uint16_t)channels;
      f.width = 5;
      f.height = 3;
      f.compression = packed;
      f.resources = {1, 2, 3, 4};
      for (int c = 0; c < channels; ++c) {
        bytes plane = raw_builder::noise(15, seed++);
        // Eight equal bytes give PackBits a run; the seven noise bytes after them mostly need
        // literals.
        for (size_t k = 0; k < 8; ++k) plane[k] = (uint8_t)c;
        f.planes.push_back(packed ? raw_builder::packbits(plane, c == 0) : plane);
      }
      out.push_back({"psd" + std::to_string(i++) + ".psd", raw_builder::encode(f)});
    }
  // PSD 16-bit and greyscale
  for (int kind = 0; kind < 4; ++kind) {
    raw_builder::psd_file f;
    f.mode = kind < 2 ? 3 : 1;
    // Odd kinds are both 16-bit and packed, even kinds 8-bit and raw. A plane has 8 samples, so 8
    // or 16 bytes.
    f.depth = kind % 2 ? 16 : 8;
    f.channels = kind < 2 ? 4 : 2;
    f.width = 4, f.height = 2;
    f.compression = kind & 1;
    for (int c = 0; c < f.channels; ++c) {
      bytes plane = raw_builder::noise((size_t)8 * f.depth / 8, seed++);
      f.planes.push_back(f.compression ? raw_builder::packbits(plane) : plane);
    }
    out.push_back({"psd_mode" + std::to_string(kind) + ".psd", raw_builder::encode(f)});
  }
  // PIC
  {
    raw_builder::pic_file f;
    f.width = 4;
    f.height = 2;
    f.packets = {{8, 0, 0xE0}};
    f.data = raw_builder::noise(24, seed++);
    out.push_back({"pic0.pic", raw_builder::encode(f)});
    f.packets = {{8, 1, 0xE0}, {8, 2, 0x10}};
    // First row: two pixels of 1, 2, 3, then a run of nine with only two pixels left; alpha is 129
    // - 127 = 2 times 7, then two literals 8 and 9. Second row: four pixels of 1, 1, 1; alpha uses
    // the long form, 128 and a 16-bit count of 4.
    f.data = {2, 1, 2, 3, 9, 4, 5, 6, 129, 7, 1, 8, 9, 4, 1, 1, 1, 128, 0, 4, 200};
    out.push_back({"pic1.pic", raw_builder::encode(f)});
    f.packets = {{8, 2, 0x80}, {8, 2, 0x40}, {8, 0, 0x30}};
    f.data = {3, 1, 2, 3, 4, 131, 5, 129, 6, 1, 7, 1, 2, 3, 4, 5, 6, 7, 8,
              3, 1, 2, 3, 4, 131, 5, 129, 6, 1, 7, 1, 2, 3, 4, 5, 6, 7, 8};
    out.push_back({"pic2.pic", raw_builder::encode(f)});
  }
  // HDR
  i = 0;
  for (int w : {3, 8, 20})
    for (bool rle : {false, true}) {
      // The scanline run-length form starts at width 8, so width 3 is written flat only.
      if (rle && w < 8) continue;
      raw_builder::hdr_file f;
      f.width = w;
      f.height = 2;
      bytes rgbe = raw_builder::noise((size_t)w * 2 * 4, seed++);
      // Of every four pixels the first two become 40, 40, 40, 129, which gives each channel runs.
      // Flat rows thus never open with the bytes 2, 2 that mark a run-length scanline.
      for (size_t k = 0; k < rgbe.size(); ++k)
        if ((k / 4) % 4 < 2) rgbe[k] = (uint8_t)(k % 4 == 3 ? 129 : 40);
      if (rle)
        for (int y = 0; y < 2; ++y)
          raw_builder::append(
              f.data, raw_builder::hdr_rle_scanline(
                          bytes(rgbe.begin() + y * w * 4, rgbe.begin() + (y + 1) * w * 4), w));
      else
        f.data = rgbe;
      out.push_back({"hdr" + std::to_string(i++) + ".hdr", raw_builder::encode(f)});
    }
  {
    // The old run-length coding: 1, 1, 1, n repeats the pixel before.
    raw_builder::hdr_file f;
    f.width = 9, f.height = 2;
    // One pixel, three repeats, a repeat of zero and a new pixel make 5 of the 18; the last count,
    // 200, runs far past the remaining 13.
    f.data = {40, 40, 40, 129, 1, 1, 1, 3, 1, 1, 1, 0, 7, 8, 9, 130, 1, 1, 1, 200};
    out.push_back({"hdr_old_rle.hdr", raw_builder::encode(f)});
  }
  return out;
}

}  // namespace

int write_raw_seeds(const fs::path &dir) {
  int count = 0;
  for (const auto &[name, file] : raw_files()) {
    // Every format goes to the png directory, whatever its extension.
    write(dir / "png" / name, file);
    // Whole reads; every other one with skips ignored.
    seed_files::write_callback(dir / "callback" / name, (uint8_t)(count % 2 ? 0 : 128), file);
    ++count;
  }
  // Counts seeds built: write returns silently if a file cannot be opened.
  return count;
}
