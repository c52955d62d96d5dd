// Cross-check: ImageMagick (a test-only control) reads the same BMP, TGA, PSD and HDR files that our
// decoders read, and both must agree. Skipped when ImageMagick's convert is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/image/raw_test_util.h"
#include "tests/image/temp_dir.h"

namespace {

using raw_builder::bytes;

// The shell's own lookup decides: system() returns 0 only when the command is found, so a missing
// program leads to a skip and not to a failure.
bool have_convert() { return std::system("command -v convert >/dev/null 2>&1") == 0; }

// A file that can't be opened gives an empty vector, not an error, so callers notice it only
// through the size.
bytes slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ImageMagick's reading of the file as 8-bit red, green, blue, alpha (or 16-bit samples for HDR).
bool reference_read(const bytes &file, const std::string &coder, int depth, bytes *out) {
  std::string in = test_files::write_temp("reference_in", file);
  std::string raw = test_files::temp_dir() + "/reference_out.raw";
  // Each call uses the same output path. Without this removal, a run that wrote nothing could be
  // judged against the previous case's pixels.
  std::remove(raw.c_str());
  // TGA rows keep their stored order unless oriented; HDR is linear and must stay so (marking it
  // sRGB keeps convert from encoding it).
  std::string cmd = "convert " + coder + ":" + in + " -auto-orient" +
                    (coder == "hdr" ? " -set colorspace sRGB" : "") + " -depth " +
                    std::to_string(depth) + " -endian LSB rgba:" + raw + " 2>/dev/null";
  // On failure *out is left as it was, so callers must check the result before using it.
  if (std::system(cmd.c_str()) != 0) return false;
  *out = slurp(raw);
  // True means only that convert exited with 0. An absent or short output file shows up later, in
  // the callers' size comparison.
  return true;
}

// The coder becomes the "bmp:" style prefix on convert's input, which states the format outright.
// TGA needs that, having no signature at its start.
struct reference_case {
  std::string name, coder;
  bytes file;
};

// Builds each file in memory from fixed-seed noise, so every run tests the same bytes. The odd
// width is deliberate work for row handling: 13 pixels of 24 bits take 39 bytes, not a multiple of
// the four that BMP rows are padded to, and 13 pixels of 4 bits end in half a byte.
std::vector<reference_case> byte_cases() {
  std::vector<reference_case> out;
  const int w = 13, h = 7;
  bytes noise = raw_builder::noise(4096, 77);  // enough for every slice taken below
  // BMP
  for (uint32_t hsz : {12u, 40u, 108u})
    for (bool top_down : {false, true}) {
      if (hsz == 12 && top_down) continue;  // no top-down rows in the oldest header
      raw_builder::bmp_file f;
      f.hsz = hsz;
      f.width = w;
      // In BMP a negative height marks rows stored from the top down.
      f.height = top_down ? -h : h;
      for (int y = 0; y < h; ++y)
        f.rows.push_back(bytes(&noise[y * w * 3], &noise[(y + 1) * w * 3]));
      out.push_back({"bmp 24 hsz" + std::to_string(hsz) + (top_down ? " top-down" : ""), "bmp",
                     raw_builder::encode(f)});
    }
  for (uint32_t bpp : {4u, 8u})
    for (uint32_t hsz : {12u, 40u}) {
      raw_builder::bmp_file f;
      f.hsz = hsz;
      f.bpp = bpp;
      f.width = w;
      f.height = h;
      // A full palette for the depth means that no noise value can be an index past its end.
      int entries = bpp == 4 ? 16 : 256;
      for (int i = 0; i < entries; ++i)
        f.palette.push_back({noise[i * 3], noise[i * 3 + 1], noise[i * 3 + 2]});
      // Rounds up for the odd width: 13 pixels at 4 bits need (13 + 1) / 2 = 7 bytes.
      size_t row_bytes = bpp == 4 ? (w + 1) / 2 : w;
      for (int y = 0; y < h; ++y) {
        bytes row(&noise[100 + y * row_bytes], &noise[100 + (y + 1) * row_bytes]);
        // The last byte holds only the 13th pixel, in its high half; the low half is filler and is
        // cleared.
        if (bpp == 4) row.back() &= 0xF0;
        f.rows.push_back(row);
      }
      out.push_back({"bmp " + std::to_string(bpp) + " hsz" + std::to_string(hsz), "bmp",
                     raw_builder::encode(f)});
    }
  {
    raw_builder::bmp_file f;  // 16 bits, 5-6-5 through explicit masks after a 40-byte header
    f.bpp = 16;
    f.compression = 3;
    f.explicit_masks = true;
    f.masks = {0xF800, 0x07E0, 0x001F, 0};
    f.width = w;
    f.height = h;
    for (int y = 0; y < h; ++y) f.rows.push_back(bytes(&noise[y * w * 2], &noise[(y + 1) * w * 2]));
    out.push_back({"bmp 565", "bmp", raw_builder::encode(f)});
    f.hsz = 108;  // 32 bits with an alpha mask in a 108-byte header
    f.bpp = 32;
    f.compression = 3;
    f.explicit_masks = false;
    f.masks = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
    // f is reused from the 565 case, so its 26-byte rows must go before the 52-byte ones are
    // added. Width and height carry over.
    f.rows.clear();
    for (int y = 0; y < h; ++y) f.rows.push_back(bytes(&noise[y * w * 4], &noise[(y + 1) * w * 4]));
    out.push_back({"bmp 32 alpha hsz108", "bmp", raw_builder::encode(f)});
  }
  // TGA
  struct tga_kind {
    const char *name;
    uint8_t image_type, bits, descriptor;
    bool mapped;
  };
  const tga_kind kinds[] = {
      {"tga 24", 2, 24, 0, false},
      {"tga 24 top-down", 2, 24, 0x20, false},
      {"tga 32", 2, 32, 8, false},
      {"tga 8 grey", 3, 8, 0, false},
      {"tga 24 rle", 10, 24, 0, false},
      {"tga 32 rle top-down", 10, 32, 0x28, false},
      {"tga 8 grey rle", 11, 8, 0, false},
      {"tga mapped 24", 1, 8, 0, true},
      {"tga mapped 24 rle", 9, 8, 0x20, true},
  };
  for (const tga_kind &k : kinds) {
    raw_builder::tga_file f;
    f.image_type = k.image_type;
    f.bits = k.bits;
    f.descriptor = k.descriptor;
    f.width = w;
    f.height = h;
    int bpp = k.bits / 8;
    bytes px(&noise[0], &noise[w * h * bpp]);
    // Pixels whose index modulo 5 is 0 or 1 copy the pixel to their left, in order, so copies
    // chain: 5 takes 4 and 6 takes 5, making 4 to 6 equal, while 7 and 8 stay noise. The encoder
    // thus meets both runs and literals. Pixel 0 has no left neighbour and is left out.
    for (size_t i = 0; i < px.size(); ++i)
      if ((i / bpp) % 5 < 2 && i >= (size_t)bpp) px[i] = px[i - bpp];  // runs
    if (k.mapped) {
      f.cmap_type = 1;
      // The mask with 63 below keeps each index inside these 64 entries, and equal neighbours stay
      // equal, so the runs survive it.
      f.cmap_length = 64;
      f.cmap_bits = 24;
      f.cmap = bytes(&noise[7], &noise[7 + 64 * 3]);
      for (auto &i : px) i &= 63;
    }
    // Types 9, 10 and 11 are the run-length forms of 1, 2 and 3. The packer gets the whole image
    // without its width, so it can't tell where rows end.
    f.data = k.image_type >= 9 ? raw_builder::tga_rle(px, bpp) : px;
    out.push_back({k.name, "tga", raw_builder::encode(f)});
  }
  // PSD
  // Three channels only: ImageMagick takes a fourth merged channel as alpha only when the layer
  // section says so, ours always does.
  for (int channels : {3})
    for (bool packed : {false, true}) {
      raw_builder::psd_file f;
      f.channels = (uint16_t)channels;
      f.width = w;
      f.height = h;
      f.compression = packed;
      // PSD stores whole planes one after another, here 91 bytes per channel, not interleaved
      // pixels.
      for (int c = 0; c < channels; ++c) {
        bytes plane(&noise[c * w * h], &noise[(c + 1) * w * h]);
        // Three constant bytes (0, 50 or 100 by channel) alternate with three of noise, giving
        // PackBits both repeats and literals.
        for (size_t i = 0; i < plane.size(); ++i)
          if (i % 6 < 3) plane[i] = (uint8_t)(c * 50);
        if (packed) {
          // Real files pack each row on its own, and readers expect that.
          bytes packedrows;
          for (int y = 0; y < h; ++y) {
            bytes row = raw_builder::packbits(bytes(&plane[y * w], &plane[(y + 1) * w]));
            // Counts gather across channels, all rows of one before the next, in the same order as
            // the packed data: 3 * 7 = 21 in total.
            f.row_counts.push_back((uint16_t)row.size());
            raw_builder::append(packedrows, row);
          }
          plane = packedrows;
        }
        f.planes.push_back(plane);
      }
      out.push_back({"psd " + std::to_string(channels) + (packed ? " packbits" : " raw"), "psd",
                     raw_builder::encode(f)});
    }
  return out;
}

// Both sides are brought to 8-bit RGBA, so they compare byte for byte. A file that either side
// can't read ends the test, while differing pixels are reported and the next case still runs.
TEST(RawReference, AgreesWithImageMagick) {
  if (!have_convert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  for (const reference_case &c : byte_cases()) {
    bytes want;
    ASSERT_TRUE(reference_read(c.file, c.coder, 8, &want)) << c.name << ": ImageMagick failed";
    raw_test::loaded r = raw_test::load(c.file, 4);
    ASSERT_TRUE(r.ok) << c.name << ": " << r.failure;
    EXPECT_EQ(raw_test::first_difference(r.px, want, 4), "") << c.name;
  }
}

TEST(RawReference, HdrAgreesWithImageMagick) {
  if (!have_convert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  for (int w : {5, 16, 40})
    for (bool rle : {false, true}) {
      // Radiance's per-component run-length scanlines are defined only from 8 pixels of width up,
      // so width 5 is tested plain only.
      if (rle && w < 8) continue;
      const int h = 3;
      bytes rgbe = raw_builder::noise((size_t)w * h * 4, (uint32_t)w);
      // Every fourth byte is the exponent shared by the pixel's three mantissas. The range 120 to
      // 128 scales them by 2^-8 to 1, so the largest value is 255/256 and the reference's 16-bit
      // samples needn't clip.
      for (size_t i = 3; i < rgbe.size(); i += 4) rgbe[i] = (uint8_t)(120 + rgbe[i] % 9);  // <= 1.0
      raw_builder::hdr_file f;
      f.width = w;
      f.height = h;
      if (rle)
        for (int y = 0; y < h; ++y)
          raw_builder::append(f.data, raw_builder::hdr_rle_scanline(
                                          bytes(&rgbe[y * w * 4], &rgbe[(y + 1) * w * 4]), w));
      else
        f.data = rgbe;
      bytes file = raw_builder::encode(f);
      std::string name = "hdr " + std::to_string(w) + (rle ? " rle" : " plain");
      bytes want;
      ASSERT_TRUE(reference_read(file, "hdr", 16, &want)) << name << ": ImageMagick failed";
      raw_test::loaded_float r = raw_test::load_float(file, 4);
      ASSERT_TRUE(r.ok) << name << ": " << r.failure;
      // Each float is matched by a two-byte sample: width 16 gives 16 * 3 * 4 = 192 floats and 384
      // bytes. The loop below indexes want on the strength of this.
      ASSERT_EQ(want.size(), r.px.size() * 2) << name;
      for (size_t i = 0; i < r.px.size(); ++i) {
        // Low byte first, as "-endian LSB" asked for: bytes 0x00 0x80 make 32768, about 0.5.
        float theirs = (want[i * 2] | want[i * 2 + 1] << 8) / 65535.0f;
        // Allows one 16-bit step plus a thousandth of the value, so about 0.0005 at 0.5 but little
        // more than the step near black.
        EXPECT_NEAR(r.px[i], theirs, 1.0f / 65535 + r.px[i] * 1e-3f) << name << " sample " << i;
      }
    }
}

}  // namespace
