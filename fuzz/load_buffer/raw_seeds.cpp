// Seeds of the BMP, TGA, PSD, PIC and HDR decoders for every image fuzz target: small files of each
// header size, depth, mask form, orientation, compression and channel layout.
#include "fuzz/load_buffer/raw_seeds.h"

#include <cstdio>
#include <string>

#include "fuzz/load_buffer/seed_files.h"
#include "tests/image/raw_builder.h"

namespace fs = std::filesystem;
using raw_builder::bytes;

namespace {

using seed_files::write;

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
    if (k.hsz == 12 && f.height < 0) f.height = 3;
    if (k.bpp < 16)
      for (int e = 0; e < (k.bpp == 4 ? 16 : 40); ++e)
        f.palette.push_back({(uint8_t)(e * 7), (uint8_t)(e * 13), (uint8_t)(e * 29)});
    size_t row = k.bpp == 4 ? (f.width + 1) / 2 : (size_t)f.width * k.bpp / 8;
    for (int y = 0; y < 3; ++y) f.rows.push_back(raw_builder::noise(row, seed++));
    out.push_back({"bmp" + std::to_string(i++) + ".bmp", raw_builder::encode(f)});
  }
  // TGA
  i = 0;
  for (int mapped = 0; mapped <= 1; ++mapped)
    for (int bits : {8, 16, 24, 32})
      for (bool rle : {false, true}) {
        raw_builder::tga_file f;
        f.width = (uint16_t)(2 + i % 5);
        f.height = 3;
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
          bpp = 1;
        } else {
          f.image_type = (uint8_t)((bits <= 16 ? 3 : 2) + (rle ? 8 : 0));
          f.bits = (uint8_t)bits;
          px = raw_builder::noise((size_t)f.width * 3 * bpp, seed++);
          for (size_t k = bpp; k < px.size(); ++k)
            if ((k / bpp) % 3) px[k] = px[k - bpp];
        }
        f.data = rle ? raw_builder::tga_rle(px, bpp) : px;
        out.push_back({"tga" + std::to_string(i++) + ".tga", raw_builder::encode(f)});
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
        for (size_t k = 0; k < 8; ++k) plane[k] = (uint8_t)c;
        f.planes.push_back(packed ? raw_builder::packbits(plane, c == 0) : plane);
      }
      out.push_back({"psd" + std::to_string(i++) + ".psd", raw_builder::encode(f)});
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
      if (rle && w < 8) continue;
      raw_builder::hdr_file f;
      f.width = w;
      f.height = 2;
      bytes rgbe = raw_builder::noise((size_t)w * 2 * 4, seed++);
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
  return out;
}

}  // namespace

int write_raw_seeds(const fs::path &dir) {
  int count = 0;
  for (const auto &[name, file] : raw_files()) {
    write(dir / "png" / name, file);
    // Whole reads; every other one with skips ignored.
    seed_files::write_callback(dir / "callback" / name, (uint8_t)(count % 2 ? 0 : 128), file);
    ++count;
  }
  return count;
}
