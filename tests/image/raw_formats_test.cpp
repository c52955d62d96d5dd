// The TGA, PSD, PIC and HDR decoders on files written byte by byte, compared with the pixels they
// were built from; every failure text; the corrupt-file cases each decoder must survive.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/image/raw_test_util.h"

namespace {

using raw_builder::bytes;
using raw_test::first_difference;

// ---- TGA ---------------------------------------------------------------------------------------

// The intermediate red, green, blue, alpha of one pixel's file bytes; 2 bytes are grey and alpha,
// or with colour set 5 bits each of red, green and blue (scaled down: 31 is 255) and no alpha.
std::array<uint8_t, 4> tga_rgba(const uint8_t *p, int bytes_per_pixel, bool colour = false) {
  // The two bytes are little-endian, with red in bits 10 to 14, green in 5 to 9 and blue in 0 to
  // 4. Integer division rounds down: 3 * 255 / 31 gives 24. The top bit is ignored here.
  if (bytes_per_pixel == 2 && colour) {
    int v = p[0] | p[1] << 8;
    return {(uint8_t)((v >> 10 & 31) * 255 / 31), (uint8_t)((v >> 5 & 31) * 255 / 31),
            (uint8_t)((v & 31) * 255 / 31), 255};
  }
  // The file stores blue first, so bytes 0 and 2 change places for 3 and 4 bytes. Formats without
  // alpha get 255.
  switch (bytes_per_pixel) {
    case 1: return {p[0], p[0], p[0], 255};
    case 2: return {p[0], p[0], p[0], p[1]};
    case 3: return {p[2], p[1], p[0], 255};
    default: return {p[2], p[1], p[0], p[3]};
  }
}

// The natural block of bytes_per_pixel components from intermediate pixels.
bytes natural(const std::vector<std::array<uint8_t, 4>> &px, int n) {
  // For 1 and 2 components red stands for the grey, which holds because tga_rgba puts the same
  // grey in all three colours.
  bytes out;
  for (const auto &p : px) {
    if (n == 1) out.push_back(p[0]);
    if (n == 2) out.insert(out.end(), {p[0], p[3]});
    if (n == 3) out.insert(out.end(), {p[0], p[1], p[2]});
    if (n == 4) out.insert(out.end(), {p[0], p[1], p[2], p[3]});
  }
  return out;
}

// Rows of a picture with some repeats, so run-length packets of every kind (also spanning rows)
// appear.
bytes tga_pixels(int w, int h, int bpp, uint32_t seed) {
  bytes noise = raw_builder::noise((size_t)w * h * bpp, seed);
  bytes out;
  for (int i = 0; i < w * h; ++i) {
    // Pixels 7, 8 and 9 repeat pixel 6, a run of four, and the pattern goes on every seven pixels.
    // Row ends are ignored: in a picture 1 wide, pixels 0 to 2 form one run over three rows. Pixel
    // 0 has none before it to repeat.
    int from = (i % 7 < 3 && i > 0) ? i - 1 : i;  // runs of equal pixels
    if (from != i)
      out.insert(out.end(), out.end() - bpp, out.end());
    else
      out.insert(out.end(), noise.begin() + i * bpp, noise.begin() + (i + 1) * bpp);
  }
  return out;
}

// The expected picture is worked out from the same uncompressed stream that is then encoded, so
// the run-length and the raw file of one case must both decode to what tga_rgba makes of that
// stream.
TEST(Tga, EveryTypeDepthOrientationAndCompression) {
  uint32_t seed = 3;
  for (int mapped = 0; mapped <= 1; ++mapped)
    for (int bits : {8, 16, 24, 32})
      for (bool rle : {false, true})
        for (bool top_down : {false, true})
          for (int w : {1, 3, 130}) {
            // A row of 130 pixels is longer than the 128 that one TGA packet can hold, so it
            // cannot be coded as a single packet.
            int h = w == 130 ? 2 : 3;
            raw_builder::tga_file f;
            f.width = (uint16_t)w;
            f.height = (uint16_t)h;
            f.descriptor = top_down ? 0x20 : 0;
            // The id bytes lie between the header and the map or pixels. A decoder that fails to
            // skip them reads everything after them two bytes off.
            f.id = {'i', 'd'};
            int bpp = bits / 8;
            std::vector<std::array<uint8_t, 4>> top_to_bottom(w * h);
            bytes stream;
            if (mapped) {
              f.cmap_type = 1;
              f.image_type = rle ? 9 : 1;
              f.cmap_bits = (uint8_t)bits;
              f.cmap_length = 40;
              // The 40 entries answer to indices 3 to 42. The stream's indices are cut to 0 to 45,
              // so 0 to 2 and 43 to 45 miss the map.
              f.cmap_start = 3;
              f.cmap = raw_builder::noise(40 * bpp, seed++);
              f.bits = 8;
              stream = tga_pixels(w, h, 1, seed++);
              // Indices start at 3; a few below and beyond the map take its first entry.
              for (auto &i : stream) i = (uint8_t)(i % 46);
            } else {
              // Type 3 is grey, used for 8 and 16 bits, and 2 is true colour. Run-length coding
              // adds 8, so 16 bits coded is 11 and 32 bits coded is 10.
              f.image_type = (uint8_t)((bits <= 16 ? 3 : 2) + (rle ? 8 : 0));
              f.bits = (uint8_t)bits;
              stream = tga_pixels(w, h, bpp, seed++);
            }
            // A mapped file stores one-byte indices, however wide the map's entries are.
            int stream_bpp = mapped ? 1 : bpp;
            for (int i = 0; i < w * h; ++i) {
              int row = i / w, x = i % w;
              // Without the top-down bit the first stored row is the bottom one. At 3 x 3, pixel 1
              // of the stream is row 0, column 1, and lands at 2 * 3 + 1 = 7.
              int dest = (top_down ? row : h - 1 - row) * w + x;
              const uint8_t *p = &stream[(size_t)i * stream_bpp];
              if (mapped) {
                // Index 5 selects stored entry 5 - 3 = 2, while 45 lies past the map and selects
                // entry 0.
                int index = p[0] >= 3 && p[0] < 43 ? p[0] - 3 : 0;
                p = &f.cmap[(size_t)index * bpp];
              }
              // Passing mapped as the colour flag separates the two meanings of 16 bits: a map
              // entry is 5-5-5 colour, a pixel of image type 3 is grey and alpha.
              top_to_bottom[dest] = tga_rgba(p, bpp, mapped);
            }
            f.data = rle ? raw_builder::tga_rle(stream, stream_bpp) : stream;
            bytes file = raw_builder::encode(f);
            std::string where = std::string(mapped ? "mapped " : "") + std::to_string(bits) +
                                " bits" + (rle ? " rle" : "") + (top_down ? " top-down " : " ") +
                                std::to_string(w) + "x" + std::to_string(h);
            int n = mapped && bpp == 2 ? 3 : bpp;  // a 16-bit map holds 5-5-5 colours
            for (int req = 0; req <= 4; ++req) {
              raw_test::loaded r = raw_test::load(file, req);
              ASSERT_TRUE(r.ok) << where << ": " << r.failure;
              EXPECT_EQ(r.w, w);
              EXPECT_EQ(r.h, h);
              EXPECT_EQ(r.n, n) << where;
              // The expected pixels are first reduced to the file's own count and converted from
              // there, so a request is judged against what the file holds, not against the
              // four-component intermediate.
              bytes want = raw_test::convert(natural(top_to_bottom, n), n, req);
              EXPECT_EQ(first_difference(r.px, want, req ? req : n), "")
                  << where << " req_comp " << req;
            }
          }
}

TEST(Tga, RunPacketCrossesTheEndOfARow) {
  raw_builder::tga_file f;
  f.image_type = 11;  // grey, run-length
  f.bits = 8;
  f.width = 3;
  f.height = 2;
  f.descriptor = 0x20;
  // A header with the top bit set is a run and its low seven bits are the length less one: 3 means
  // 4 pixels. 0x01 is a literal of 2.
  f.data = {0x80 | 3, 50, 0x01, 60, 70};  // 4 x 50 across the rows, then 60, 70
  raw_test::loaded r = raw_test::load(raw_builder::encode(f), 0);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(r.px, (bytes{50, 50, 50, 50, 60, 70}));
}

TEST(Tga, GreyAlphaFigures) {
  raw_builder::tga_file f;
  f.image_type = 3;
  f.bits = 16;
  f.data = {10, 200};
  bytes file = raw_builder::encode(f);
  // Asking for 1 component drops the alpha of 200. Asking for 4 spreads the grey over the three
  // colours and keeps the alpha.
  EXPECT_EQ(raw_test::load(file, 1).px, (bytes{10}));
  EXPECT_EQ(raw_test::load(file, 4).px, (bytes{10, 10, 10, 200}));
}

TEST(Tga, ColourMapTypeDecidesOverImageType) {
  // A colour map announced with a truecolour image type: the pixels are still indices.
  raw_builder::tga_file f;
  f.cmap_type = 1;
  f.image_type = 2;
  f.cmap_length = 2;
  f.cmap_bits = 24;
  f.cmap = {1, 2, 3, 4, 5, 6};
  f.bits = 8;
  f.width = 3;
  f.descriptor = 0x20;
  // Index 1 is the entry 4, 5, 6, stored blue first and so loaded as 6, 5, 4. Index 9 is past the
  // two entries and takes entry 0, giving 3, 2, 1.
  f.data = {1, 0, 9};
  raw_test::loaded r = raw_test::load(raw_builder::encode(f), 0);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(r.n, 3);
  EXPECT_EQ(r.px, (bytes{6, 5, 4, 3, 2, 1, 3, 2, 1}));
  // A colour-mapped image type without a map: the bytes are grey pixels.
  raw_builder::tga_file g;
  g.image_type = 1;
  g.bits = 8;
  g.width = 2;
  g.data = {33, 44};
  g.descriptor = 0x20;
  r = raw_test::load(raw_builder::encode(g), 0);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(r.px, (bytes{33, 44}));
  // An empty map: every index falls back to a black entry 0.
  f.cmap_length = 0;
  f.cmap.clear();
  r = raw_test::load(raw_builder::encode(f), 0);
  ASSERT_TRUE(r.ok) << r.failure;
  // Three indices, three components each. The picture still has the 3-component count of its
  // 24-bit map, though no entry is stored.
  EXPECT_EQ(r.px, bytes(9, 0));
}

TEST(Tga, Failures) {
  raw_builder::tga_file f;
  f.cmap_type = 1;
  f.image_type = 1;
  f.cmap_length = 4;
  f.cmap_bits = 24;
  f.cmap = {1, 2, 3, 4, 5, 6};  // two of four entries
  f.bits = 8;
  EXPECT_EQ(raw_test::load(raw_builder::encode(f), 0).failure, "bad palette");
  // Entries wider than 4 bytes or of no bytes cannot become a pixel.
  for (int cmap_bits : {0, 7, 40, 64, 255}) {
    f.cmap_bits = (uint8_t)cmap_bits;
    // 128 bytes are enough for four entries of even 255 bits, so the map is not cut short and the
    // failure has to come from the entry width.
    f.cmap = bytes(4 * 32, 9);
    f.data = {0};
    EXPECT_EQ(raw_test::load(raw_builder::encode(f), 4).failure, "bad palette") << cmap_bits;
  }
  raw_builder::tga_file big;
  // 65535 * 65535 * 4 is about 17 * 10^9 bytes, far beyond a 32-bit int.
  big.width = big.height = 65535;
  big.bits = 32;
  EXPECT_EQ(raw_test::load(raw_builder::encode(big), 0).failure, "outofmem");
  // Header values the probe turns away reach the decoder only when it is called directly.
  raw_builder::tga_file bad;
  bad.bits = 12;
  // Through the normal load no format accepts the file, which leaves the general text. The
  // decoder's own text appears in the direct call below.
  EXPECT_EQ(raw_test::load(raw_builder::encode(bad), 0).failure, "unknown image type");
  EXPECT_EQ(raw_test::direct_failure(tga_load, raw_builder::encode(bad)), "not TGA");
  // Back to a valid depth, so that the image type is the one thing left to refuse.
  bad.bits = 24;
  bad.image_type = 4;
  EXPECT_EQ(raw_test::direct_failure(tga_load, raw_builder::encode(bad)), "not TGA");
}

// ---- PSD ---------------------------------------------------------------------------------------

struct psd_built {
  bytes file, want;  // want: 4 components
};

// Builds a PSD file and, from the same planes, the four-component picture it must decode to.
psd_built psd_picture(int channels, int w, int h, bool packed, uint32_t seed) {
  raw_builder::psd_file f;
  f.channels = (uint16_t)channels;
  f.width = (uint32_t)w;
  f.height = (uint32_t)h;
  // The flag becomes the file's compression number: 0 for raw planes, 1 for PackBits.
  f.compression = packed;
  // Three sections with contents of odd lengths, 3, 17 and 5 bytes, come before the planes. The
  // decoder has to step over them by their stored lengths to find the pixels.
  f.mode_data = {1, 2, 3};
  f.resources = raw_builder::noise(17, seed);
  f.layers = raw_builder::noise(5, seed + 1);
  psd_built b;
  b.want.assign((size_t)w * h * 4, 0);
  // Channels the file lacks keep these starting values, colour 0 and alpha 255. A one-channel file
  // therefore gives v, 0, 0, 255 for each pixel.
  for (int i = 0; i < w * h; ++i) b.want[i * 4 + 3] = 255;
  for (int c = 0; c < channels; ++c) {
    bytes plane = raw_builder::noise((size_t)w * h, seed + 2 + c);
    for (int i = 0; i < w * h; ++i)
      if (i % 5 < 3) plane[i] = (uint8_t)(c * 40);  // runs for PackBits
    // A fifth and sixth channel are written to the file but leave no trace in the expected pixels.
    if (c < 4)
      for (int i = 0; i < w * h; ++i) b.want[i * 4 + c] = plane[i];
    f.planes.push_back(packed ? raw_builder::packbits(plane, c == 1) : plane);
  }
  b.file = raw_builder::encode(f);
  return b;
}

TEST(Psd, EveryChannelCountRawAndPacked) {
  uint32_t seed = 1;
  for (int channels = 0; channels <= 6; ++channels)
    for (bool packed : {false, true})
      for (int w : {1, 4, 33}) {
        // A picture uses seeds up to seed + 7 for its six planes, so steps of 10 keep the noise of
        // two pictures apart.
        psd_built b = psd_picture(channels, w, 3, packed, seed += 10);
        std::string where = std::to_string(channels) + " channels" + (packed ? " packed " : " ") +
                            std::to_string(w) + " wide";
        for (int req = 0; req <= 4; ++req) {
          raw_test::loaded r = raw_test::load(b.file, req);
          ASSERT_TRUE(r.ok) << where << ": " << r.failure;
          // The count is 4 for any number of channels, even for 0, which decodes to opaque black.
          EXPECT_EQ(r.n, 4);
          EXPECT_EQ(first_difference(r.px, raw_test::convert(b.want, 4, req), req ? req : 4), "")
              << where << " req_comp " << req;
        }
        // A caller's source in small reads takes the other road through the planes.
        raw_test::vector_source src{b.file};
        int w2, h2, n2;
        unsigned char *p = veki_load_io(&raw_test::vector_io, &src, &w2, &h2, &n2, 0);
        ASSERT_NE(p, nullptr) << where;
        // Request 0 returns four components here, so the block is as long as want.
        EXPECT_EQ(first_difference(bytes(p, p + b.want.size()), b.want, 4), "") << where;
        veki_free_pixels(p);
      }
}

TEST(Psd, PackBitsHeaders) {
  raw_builder::psd_file f;
  f.channels = 1;
  f.width = 5;
  f.compression = 1;
  // 128 does nothing; 255 repeats the next byte twice; 1 copies two bytes; 254 repeats 3 times but
  // only one pixel is left: the run stops at the channel's end.
  f.planes = {{128, 255, 7, 1, 8, 9, 254, 6}};
  // The single channel is red, so every fourth byte of the result is the decoded plane.
  auto red = [](const raw_test::loaded &l) {
    bytes out;
    for (size_t i = 0; i < l.px.size(); i += 4) out.push_back(l.px[i]);
    return out;
  };
  raw_test::loaded r = raw_test::load(raw_builder::encode(f), 0);
  ASSERT_TRUE(r.ok) << r.failure;
  // A header h above 128 repeats 257 - h times: 255 gives 7, 7 and 254 would give three sixes.
  // With 8 and 9 copied, four of the five places are taken and one 6 fits.
  EXPECT_EQ(red(r), (bytes{7, 7, 8, 9, 6}));
  // A literal running past the channel is cut there, and its extra bytes are not the next
  // channel's: that one still starts after them.
  f.channels = 2;
  f.planes = {{4, 1, 2, 3, 4, 5}, {5, 10, 11, 12, 13, 14, 99}};
  f.width = 3;
  f.height = 1;
  r = raw_test::load(raw_builder::encode(f), 4);
  ASSERT_TRUE(r.ok) << r.failure;
  // Header 4 announces five bytes. 1, 2 and 3 are kept, 4 and 5 are read and dropped, so the next
  // header is the 5 that opens the second plane. Blue and alpha are not in the file and stay 0 and
  // 255.
  EXPECT_EQ(r.px, (bytes{1, 10, 0, 255, 2, 11, 0, 255, 3, 12, 0, 255}));
  // Data that ends inside a channel leaves the rest 0.
  f.channels = 1;
  f.width = 4;
  f.planes = {{0, 42}};
  r = raw_test::load(raw_builder::encode(f), 0);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(red(r), (bytes{42, 0, 0, 0}));
}

TEST(Psd, Failures) {
  struct failure_case {
    const char *name;
    void (*change)(raw_builder::psd_file &);
    const char *want;
  };
  // Each row starts from a fresh default file and changes just what its name says. 2^16 x 2^14
  // pixels of 4 bytes make 2^32, more than a 32-bit int can count, though each side is small
  // enough by itself.
  const failure_case table[] = {
      {"version 2", [](raw_builder::psd_file &f) { f.version = 2; }, "wrong version"},
      {"17 channels", [](raw_builder::psd_file &f) { f.channels = 17; }, "wrong channel count"},
      {"32-bit", [](raw_builder::psd_file &f) { f.depth = 32; }, "unsupported bit depth"},
      {"CMYK", [](raw_builder::psd_file &f) { f.mode = 4; }, "wrong color format"},
      {"compression 2", [](raw_builder::psd_file &f) { f.compression = 2; }, "bad compression"},
      {"zero width", [](raw_builder::psd_file &f) { f.width = 0; }, "0-pixel image"},
      {"zero height", [](raw_builder::psd_file &f) { f.height = 0; }, "0-pixel image"},
      {"4G x 4G", [](raw_builder::psd_file &f) { f.width = f.height = 0xFFFFFFFFu; }, "too large"},
      {"2^16 x 2^14 x 4", [](raw_builder::psd_file &f) { f.width = 1u << 16, f.height = 1u << 14; },
       "too large"},
  };
  for (const failure_case &c : table) {
    raw_builder::psd_file f;
    c.change(f);
    bytes file = raw_builder::encode(f);
    EXPECT_EQ(raw_test::load(file, 0).failure, c.want) << c.name;
    int w, h, n;
    // The compression number comes after the header fields, so the query succeeds for that row and
    // fails for the rest. The comparison gives 1 or 0, the query's own answers.
    EXPECT_EQ(veki_query_buffer(file.data(), (int)file.size(), &w, &h, &n),
              std::string(c.want) == "bad compression")
        << c.name << ": the query reads the header only";
  }
  bytes not_psd = raw_builder::encode(raw_builder::psd_file{});
  not_psd[0] = '7';
  // Called directly, because a file with a broken signature is not expected to get past the probe
  // to this decoder.
  EXPECT_EQ(raw_test::direct_failure(psd_load, not_psd), "not PSD");
}

// ---- PIC ---------------------------------------------------------------------------------------

using raw_builder::pic_packet;

// One uncompressed packet of 8-bit values. 0xE0 joins the bits for red, green and blue; alpha
// would be 0x10. A complete file needs w * h * 3 bytes of data, and tests of cut files pass fewer.
raw_builder::pic_file pic_rgb(int w, int h, const bytes &data) {
  raw_builder::pic_file f;
  f.width = (uint16_t)w;
  f.height = (uint16_t)h;
  f.packets = {pic_packet{8, 0, 0xE0}};
  f.data = data;
  return f;
}

TEST(Pic, PacketTypesAndChannels) {
  // Uncompressed red, green, blue: alpha stays 255 and the count is 3.
  raw_test::loaded r = raw_test::load(raw_builder::encode(pic_rgb(2, 1, {1, 2, 3, 4, 5, 6})), 0);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(r.n, 3);
  EXPECT_EQ(r.px, (bytes{1, 2, 3, 4, 5, 6}));
  r = raw_test::load(raw_builder::encode(pic_rgb(2, 1, {1, 2, 3, 4, 5, 6})), 4);
  EXPECT_EQ(r.px, (bytes{1, 2, 3, 255, 4, 5, 6, 255}));

  // Colour as pure runs (the count clipped to the row), then alpha as mixed runs and literals,
  // over two rows: each row carries both packets in turn.
  raw_builder::pic_file f;
  f.width = 5;
  f.height = 2;
  // Type 1 is pure runs, type 2 mixes runs and literals. Colour and alpha are separate packets, so
  // each row is coded twice and the two results are merged pixel by pixel.
  f.packets = {pic_packet{8, 1, 0xE0}, pic_packet{8, 2, 0x10}};
  f.data = {// row 0, colour: 2 x (10,20,30), then 9 x (40,50,60) clipped to 3
            2, 10, 20, 30, 9, 40, 50, 60,
            // row 0, alpha: run of 2 (count 129 - 127) of 7, literal of 3 (count 2): 1, 2, 3
            129, 7, 2, 1, 2, 3,
            // row 1, colour: 5 x (1,1,1)
            5, 1, 1, 1,
            // row 1, alpha: 16-bit run count 5 of 200
            128, 0, 5, 200};
  r = raw_test::load(raw_builder::encode(f), 0);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(r.n, 4);
  EXPECT_EQ(r.px,
            (bytes{10, 20, 30,  7, 10, 20, 30,  7, 40, 50, 60,  1, 40, 50, 60,  2, 40, 50, 60, 3, 1,
                   1,  1,  200, 1, 1,  1,  200, 1, 1,  1,  200, 1, 1,  1,  200, 1, 1,  1,  200}));
  // The unconverted load, checked just above, now serves as the source for the other counts.
  for (int req = 1; req <= 4; ++req)
    EXPECT_EQ(raw_test::load(raw_builder::encode(f), req).px, raw_test::convert(r.px, 4, req))
        << "req_comp " << req;
}

TEST(Pic, Failures) {
  struct failure_case {
    const char *name;
    raw_builder::pic_file f;
    const char *want;
  };
  raw_builder::pic_file eleven = pic_rgb(1, 1, {1, 2, 3});
  // Each packet carries red alone, so a packet costs one byte per pixel and the number of packets
  // is the only thing out of the ordinary.
  eleven.packets.assign(11, pic_packet{8, 0, 0x80});
  raw_builder::pic_file ten = eleven;
  ten.packets.resize(10);
  // One pixel, ten packets, one byte each: the data is complete, and the file must load.
  ten.data = bytes(10, 5);
  raw_builder::pic_file size16 = pic_rgb(1, 1, {1, 2, 3});
  size16.packets[0].size = 16;
  raw_builder::pic_file type3 = pic_rgb(1, 1, {1, 2, 3});
  type3.packets[0].type = 3;
  // 131 - 127 = 4 pixels in a row of 3. A pure run that is too long is clipped, as
  // PacketTypesAndChannels shows, but in a mixed packet the same thing is a failure.
  raw_builder::pic_file mixed_run_over = pic_rgb(3, 1, {131, 1, 2, 3});  // run of 4 in 3
  mixed_run_over.packets[0].type = 2;
  // Header 128 takes its count from the next two bytes, high byte first: 0, 4 is again a run of 4
  // in a row of 3.
  raw_builder::pic_file mixed_long_run_over = pic_rgb(3, 1, {128, 0, 4, 1, 2, 3});
  mixed_long_run_over.packets[0].type = 2;
  // Header 2 is a literal of 3 pixels, one more than the row holds. All nine bytes are present, so
  // the failure is not for want of data.
  raw_builder::pic_file literal_over = pic_rgb(2, 1, {2, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  literal_over.packets[0].type = 2;
  // A run of 0 fills no pixel, so the row never completes. The decoder reads on until the bytes
  // are used up and must then fail.
  raw_builder::pic_file zero_runs = pic_rgb(2, 1, {0, 1, 2, 3, 0, 1, 2, 3});  // no progress
  zero_runs.packets[0].type = 1;
  raw_builder::pic_file zero_width = pic_rgb(0, 5, {});
  raw_builder::pic_file zero_height = pic_rgb(5, 0, {});
  raw_builder::pic_file too_large = pic_rgb(65535, 65535, {});
  // 16384 * 16384 is 2^28, and one row more takes the picture just past it.
  raw_builder::pic_file just_too_large = pic_rgb(16384, 16385, {});
  const failure_case table[] = {
      {"cut in the pixels", pic_rgb(2, 1, {1, 2, 3, 4, 5}), "bad file"},
      {"no pixels at all", pic_rgb(2, 2, {}), "bad file"},
      {"11 packets", eleven, "bad format"},
      {"packet size 16", size16, "bad format"},
      {"packet type 3", type3, "bad format"},
      {"mixed run past the row", mixed_run_over, "bad file"},
      {"mixed 16-bit run past the row", mixed_long_run_over, "bad file"},
      {"literal past the row", literal_over, "bad file"},
      {"runs of 0 until the data ends", zero_runs, "bad file"},
      {"zero width", zero_width, "0-pixel image"},
      {"zero height", zero_height, "0-pixel image"},
      {"2^32 pixels", too_large, "too large"},
      {"2^28 + 2^14 pixels", just_too_large, "too large"},
  };
  for (const failure_case &c : table)
    EXPECT_EQ(raw_test::load(raw_builder::encode(c.f), 0).failure, c.want) << c.name;
  EXPECT_TRUE(raw_test::load(raw_builder::encode(ten), 0).ok) << "10 packets are allowed";
  // A header cut before its size, and one cut inside its packets.
  bytes cut = raw_builder::encode(pic_rgb(1, 1, {1, 2, 3}));
  cut.resize(94);
  EXPECT_EQ(raw_test::load(cut, 0).failure, "bad file");
  cut = raw_builder::encode(pic_rgb(1, 1, {}));
  // With no pixel data the last byte of the file belongs to the packet description, which is now
  // one byte short.
  cut.resize(cut.size() - 1);
  EXPECT_EQ(raw_test::load(cut, 0).failure, "bad file");
}

// ---- HDR ---------------------------------------------------------------------------------------

raw_builder::hdr_file hdr_plain(int w, int h, const bytes &rgbe) {
  // The data goes in as given, so callers can also pass run-length scanlines. Header and
  // resolution keep the builder's defaults until a test replaces them.
  raw_builder::hdr_file f;
  f.width = w;
  f.height = h;
  f.data = rgbe;
  return f;
}

// The shared exponent is stored with 128 added, and the 8-bit value is a fraction of 256, hence
// 128 + 8 = 136. With e 129, 128 becomes 128 / 128 = 1. Exponent 0 is black whatever the value
// byte holds.
float rgbe_value(uint8_t m, uint8_t e) { return e ? m * std::ldexp(1.0f, e - 136) : 0.0f; }

TEST(Hdr, PixelConversionFigures) {
  bytes file = raw_builder::encode(hdr_plain(2, 1, {128, 64, 32, 129, 200, 100, 50, 0}));
  raw_test::loaded_float r = raw_test::load_float(file, 0);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(r.n, 3);
  // The second pixel has the bytes 200, 100, 50 but exponent 0, so it is black.
  EXPECT_EQ(r.px, (std::vector<float>{1.0f, 0.5f, 0.25f, 0, 0, 0}));
  r = raw_test::load_float(file, 1);
  // One component is the mean of the three: (1 + 0.5 + 0.25) / 3.
  EXPECT_FLOAT_EQ(r.px[0], 0.5833333f);
  EXPECT_EQ(r.px[1], 0.0f);
  r = raw_test::load_float(file, 2);
  // The added alpha is 1 for the black pixel too.
  EXPECT_EQ(r.px, (std::vector<float>{r.px[0], 1.0f, 0, 1.0f}));
  r = raw_test::load_float(file, 4);
  EXPECT_EQ(r.px, (std::vector<float>{1.0f, 0.5f, 0.25f, 1.0f, 0, 0, 0, 1.0f}));
  // The 8-bit path: gamma 2.2 with the initial settings.
  raw_test::loaded b = raw_test::load(file, 0);
  ASSERT_TRUE(b.ok) << b.failure;
  EXPECT_EQ(b.n, 3);
  // 0.5^(1 / 2.2) * 255 is about 186.1 and 0.25^(1 / 2.2) * 255 about 135.8, rounded to 186 and
  // 136.
  EXPECT_EQ(b.px, (bytes{255, 186, 136, 0, 0, 0}));
  b = raw_test::load(raw_builder::encode(hdr_plain(1, 1, {128, 128, 128, 129})), 4);
  EXPECT_EQ(b.px, (bytes{255, 255, 255, 255}));
}

TEST(Hdr, PlainAndRunLengthScanlines) {
  uint32_t seed = 7;
  for (int w : {1, 4, 7, 8, 9, 130, 300})
    for (bool rle : {false, true}) {
      int h = 3;
      bytes rgbe = raw_builder::noise((size_t)w * h * 4, seed++);
      // The first three pixels of every six are made equal in all four bytes. Run-length scanlines
      // code the components separately, so this gives runs in each of them.
      for (size_t i = 0; i < rgbe.size(); ++i)
        if ((i / 4) % 6 < 3) rgbe[i] = (uint8_t)(i % 4 == 3 ? 130 : 77);  // runs
      rgbe[3] = 0;                                                        // one pixel of exponent 0
      raw_builder::hdr_file f = hdr_plain(w, h, rgbe);
      // Scanlines narrower than 8 have no run-length form, so those widths are written plain in
      // both passes. A wide plain file cannot be taken for a coded one, because its first bytes
      // are 77, 77 and not 2, 2.
      bool coded = rle && w >= 8;
      if (coded) {
        // The plain pixels give way to one coded block per scanline, each made from its own w * 4
        // bytes.
        f.data.clear();
        for (int y = 0; y < h; ++y)
          raw_builder::append(
              f.data, raw_builder::hdr_rle_scanline(
                          bytes(rgbe.begin() + y * w * 4, rgbe.begin() + (y + 1) * w * 4), w));
      }
      bytes file = raw_builder::encode(f);
      std::string where = std::to_string(w) + (coded ? " run-length" : " plain");
      for (int req = 0; req <= 4; ++req) {
        raw_test::loaded_float r = raw_test::load_float(file, req);
        ASSERT_TRUE(r.ok) << where << ": " << r.failure;
        int n = req ? req : 3;
        ASSERT_EQ(r.px.size(), (size_t)w * h * n) << where;
        for (int i = 0; i < w * h; ++i) {
          // The expected values come from the bytes before coding, so the plain and the run-length
          // file are held to the same figures.
          const uint8_t *p = &rgbe[i * 4];
          float c[3] = {rgbe_value(p[0], p[3]), rgbe_value(p[1], p[3]), rgbe_value(p[2], p[3])};
          std::vector<float> want;
          // For 1 and 2 components the mean is taken from the sum of the three bytes, which works
          // because they share one exponent.
          if (n <= 2)
            want.push_back(p[3] ? (p[0] + p[1] + p[2]) * std::ldexp(1.0f, p[3] - 136) / 3 : 0);
          else
            want.insert(want.end(), c, c + 3);
          if (n == 2 || n == 4) want.push_back(1.0f);
          for (int k = 0; k < n; ++k)
            ASSERT_FLOAT_EQ(r.px[(size_t)i * n + k], want[k])
                << where << " req_comp " << req << " pixel " << i << " component " << k;
        }
      }
    }
}

TEST(Hdr, NarrowFilesAreAlwaysPlain) {
  // 4 wide: bytes that look like a run-length header are a pixel.
  bytes file =
      raw_builder::encode(hdr_plain(4, 1, {2, 2, 0, 136, 8, 8, 8, 136, 0, 0, 0, 0, 3, 3, 3, 136}));
  raw_test::loaded_float r = raw_test::load_float(file, 3);
  ASSERT_TRUE(r.ok) << r.failure;
  // Exponent 136 scales by 2^0, so the value bytes appear unchanged. The first pixel is 2, 2, 0
  // and not a header for a scanline.
  EXPECT_EQ(r.px, (std::vector<float>{2, 2, 0, 8, 8, 8, 0, 0, 0, 3, 3, 3}));
}

TEST(Hdr, PlainDataInAWideFile) {
  // 8 wide, first bytes not 2, 2: the whole image is plain, starting with these bytes.
  bytes rgbe;
  // Only red is set, to 1 up to 16 at scale 1, so the mean of pixel i is (i + 1) / 3. The first
  // two bytes are 1, 0, which mark the data as plain.
  for (int i = 0; i < 16; ++i) raw_builder::append(rgbe, {(uint8_t)(i + 1), 0, 0, 136});
  raw_test::loaded_float r = raw_test::load_float(raw_builder::encode(hdr_plain(8, 2, rgbe)), 1);
  ASSERT_TRUE(r.ok) << r.failure;
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(r.px[i], (i + 1) / 3.0f) << i;
}

TEST(Hdr, Failures) {
  struct failure_case {
    const char *name;
    raw_builder::hdr_file f;
    const char *want;
  };
  raw_builder::hdr_file no_format = hdr_plain(1, 1, {1, 1, 1, 128});
  no_format.header = {"#?RADIANCE", "FORMAT=32-bit_rle_xyze"};
  raw_builder::hdr_file plus_y = hdr_plain(1, 1, {1, 1, 1, 128});
  plus_y.resolution = "+Y 1 +X 1";
  raw_builder::hdr_file minus_x = hdr_plain(1, 1, {1, 1, 1, 128});
  minus_x.resolution = "-Y 1 -X 1";
  raw_builder::hdr_file no_space = hdr_plain(1, 1, {1, 1, 1, 128});
  no_space.resolution = "-Y 1 +X1";
  // 2, 2 opens a run-length scanline and the next two bytes give its length, high byte first: 9,
  // where the picture is 8 wide.
  raw_builder::hdr_file wrong_length = hdr_plain(8, 1, {2, 2, 0, 9});
  raw_builder::hdr_file zero_w = hdr_plain(0, 1, {});
  raw_builder::hdr_file zero_h = hdr_plain(1, 0, {});
  raw_builder::hdr_file negative = hdr_plain(1, 1, {});
  negative.resolution = "-Y -3 +X 2";
  raw_builder::hdr_file not_a_number = hdr_plain(1, 1, {});
  not_a_number.resolution = "-Y many +X 2";
  // The height does not fit a long, and the expected text is the one for heights of zero and
  // below.
  raw_builder::hdr_file huge = hdr_plain(1, 1, {});
  huge.resolution = "-Y 99999999999999999999 +X 2";
  // Each side fits an int easily, but their product of 10^10 does not.
  raw_builder::hdr_file too_big = hdr_plain(1, 1, {});
  too_big.resolution = "-Y 100000 +X 100000";
  const failure_case table[] = {
      {"other format", no_format, "unsupported format"},
      {"+Y", plus_y, "unsupported data layout"},
      {"-X", minus_x, "unsupported data layout"},
      {"+X without its space", no_space, "unsupported data layout"},
      {"scanline length 9 in 8", wrong_length, "invalid decoded scanline length"},
      {"zero width", zero_w, "0-pixel image"},
      {"zero height", zero_h, "0-pixel image"},
      {"negative height", negative, "0-pixel image"},
      {"no number", not_a_number, "unsupported data layout"},
      {"beyond long", huge, "0-pixel image"},
      {"10^10 pixels", too_big, "outofmem"},
  };
  for (const failure_case &c : table) {
    bytes file = raw_builder::encode(c.f);
    // Both paths must give HDR's own text. For the other formats a float load replaces the reason,
    // as the entry point tests show.
    EXPECT_EQ(raw_test::load_float(file, 0).failure, c.want) << c.name << " (float)";
    EXPECT_EQ(raw_test::load(file, 0).failure, c.want) << c.name << " (8-bit)";
  }
  bytes not_hdr = raw_builder::encode(hdr_plain(1, 1, {1, 1, 1, 128}));
  not_hdr[2] = 'X';
  veki_context s;
  context_from_memory(&s, not_hdr.data(), (int)not_hdr.size());
  int w, h, n;
  // Direct call on a context over the bytes, since the changed signature would keep the normal
  // load from choosing this decoder.
  EXPECT_EQ(hdr_load(&s, &w, &h, &n, 0), nullptr);
  EXPECT_STREQ(veki_last_failure(), "not HDR");
}

// Run-length data that does not fit its scanline, counts of 0, and data that ends early.
TEST(Hdr, BrokenRunLengthDataEndsTheDecode) {
  struct broken_case {
    const char *name;
    bytes data;
  };
  // Counts above 128 are runs of the count less 128, so 228 is a run of 100 in a scanline of 8.
  // Smaller counts are literals, and 0 moves nothing forward.
  const broken_case table[] = {
      {"run past the scanline", {2, 2, 0, 8, 128 + 100, 5}},
      {"literal past the scanline", {2, 2, 0, 8, 100, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"counts of 0 to the end", {2, 2, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"ends after the scanline header", {2, 2, 0, 8}},
      {"ends inside a literal", {2, 2, 0, 8, 8, 1, 2}},
  };
  for (const broken_case &c : table) {
    bytes file = raw_builder::encode(hdr_plain(8, 2, c.data));
    for (int req = 0; req <= 4; ++req) {
      raw_test::loaded_float r = raw_test::load_float(file, req);
      // Broken scanline data is no failure: the caller still gets a picture of the full size, 8 *
      // 2 pixels. The contents are not compared here.
      ASSERT_TRUE(r.ok) << c.name << ": " << r.failure;
      EXPECT_EQ(r.px.size(), 16u * (req ? req : 3)) << c.name;
    }
    raw_test::vector_source src{file};
    int w, h, n;
    float *p = veki_load_float_io(&raw_test::vector_io, &src, &w, &h, &n, 0);
    EXPECT_NE(p, nullptr) << c.name;
    veki_free_pixels(p);
  }
  // A run that fits, then one that would overrun: the first is kept, exponents decide the rest.
  bytes line = {2, 2, 0, 8};
  // Red, green, blue and exponent follow one another, 8 values each: red 64 with exponent 129 is
  // 64 / 128 = 0.5.
  raw_builder::append(line, {128 + 8, 64, 128 + 8, 0, 128 + 8, 0, 128 + 8, 129});  // all fit
  raw_builder::append(line, {2, 2, 0, 8, 128 + 120, 128, 128 + 8, 0, 128 + 8, 0, 128 + 120, 129});
  raw_test::loaded_float r = raw_test::load_float(raw_builder::encode(hdr_plain(8, 2, line)), 3);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_FLOAT_EQ(r.px[0], 0.5f);
  // The runs of 120 for red and exponent are cut at 8, and the data after them is still read in
  // step. Both the first and the last pixel of the second row come out as 128 / 128 = 1.
  EXPECT_FLOAT_EQ(r.px[8 * 3], 1.0f);
  EXPECT_FLOAT_EQ(r.px[15 * 3], 1.0f);
}

TEST(Hdr, OverlongHeaderLinesAreCut) {
  raw_builder::hdr_file f = hdr_plain(1, 1, {128, 128, 128, 129});
  // The rest of the long line has to be dropped up to its line feed, otherwise the format line
  // after it would not be found.
  f.header = {"#?RADIANCE", std::string(5000, 'x'), "FORMAT=32-bit_rle_rgbe"};
  raw_test::loaded_float r = raw_test::load_float(raw_builder::encode(f), 0);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(r.px, (std::vector<float>{1, 1, 1}));
  // Only the first 1023 characters of a line count: this one is not the format line.
  f.header = {"#?RADIANCE", "FORMAT=32-bit_rle_rgbe" + std::string(1001, ' ') + "x"};
  // The format text has 22 characters and 1001 spaces bring it to 1023, so the x is cut off. The
  // spaces remain, and the line still does not match.
  EXPECT_EQ(raw_test::load_float(raw_builder::encode(f), 0).failure, "unsupported format");
  // A header without its empty line runs into the end of the data.
  bytes cut = {'#', '?', 'R', 'A', 'D', 'I', 'A', 'N', 'C', 'E', '\n', 'F'};
  // The data ends after the F, so no format line has been seen when the header stops.
  EXPECT_EQ(raw_test::load_float(cut, 0).failure, "unsupported format");
}

// ---- Newer variants, byte by byte ----------------------------------------------------------------

struct tga_variant {
  const char *name;
  raw_builder::tga_file f;
  int n;
  bytes want;  // top to bottom
};

TEST(Tga, FiveBitColourMapStartAndOrientation) {
  std::vector<tga_variant> table;
  // Sets the common orientation before calling make, so that a case can replace the descriptor.
  auto add = [&](const char *name, auto make, int n, bytes want) {
    raw_builder::tga_file f;
    f.descriptor = 0x20;  // top to bottom unless a row says otherwise
    make(f);
    table.push_back({name, f, n, want});
  };
  // 0x7FFF: 31, 31, 31 and the top bit clear; 0x801F: blue 31 and the top bit set.
  add("16-bit true colour, no alpha bits",
      [](auto &f) {
        // Low byte first: FF 7F is 0x7FFF and 1F 80 is 0x801F. With no alpha bits in the
        // descriptor, the top bit has no effect on the pixel.
        f.bits = 16, f.width = 2, f.data = {0xFF, 0x7F, 0x1F, 0x80};
      },
      3, {255, 255, 255, 0, 0, 255});
  add("16-bit true colour, one alpha bit",
      [](auto &f) {
        // The same pixels, but the low descriptor bits now announce one alpha bit: the top bit
        // clear gives alpha 0, set gives 255.
        f.bits = 16, f.width = 2, f.descriptor = 0x21, f.data = {0xFF, 0x7F, 0x1F, 0x80};
      },
      4, {255, 255, 255, 0, 0, 0, 255, 255});
  add("15-bit true colour, scaled down",
      [](auto &f) {
        // 0x7C00 is pure red and 0x0C63 has 3 in each colour. A depth of 15 bits still takes two
        // bytes per pixel.
        f.bits = 15, f.width = 2, f.data = {0x00, 0x7C, 0x63, 0x0C};
      },
      3, {255, 0, 0, 24, 24, 24});  // 3 * 255 / 31 = 24.7
  add("16-bit run-length",
      [](auto &f) {
        // 0x82 is a run of 3, followed by one two-byte pixel: 0x03E0, full green.
        f.image_type = 10, f.bits = 16, f.width = 3, f.data = {0x82, 0xE0, 0x03};
      },
      3, {0, 255, 0, 0, 255, 0, 0, 255, 0});
  add("15-bit map entries",
      [](auto &f) {
        f.cmap_type = 1, f.image_type = 1, f.cmap_bits = 15, f.cmap_length = 2, f.bits = 8;
        f.cmap = {0x00, 0x7C, 0xE0, 0x03};  // red, green
        f.width = 2, f.data = {1, 0};
      },
      3, {0, 255, 0, 255, 0, 0});
  add("map start is the first stored index",
      [](auto &f) {
        // Index 6 is the second stored entry, 6 - 5 = 1, and 5 is the first.
        f.cmap_type = 1, f.image_type = 1, f.cmap_bits = 24, f.cmap_start = 5, f.cmap_length = 2;
        f.cmap = {1, 2, 3, 4, 5, 6}, f.bits = 8, f.width = 3, f.data = {6, 5, 2};
      },
      3, {6, 5, 4, 3, 2, 1, 3, 2, 1});  // 2 is outside the map: the first stored entry
  add("map beside true colour is skipped",
      [](auto &f) {
        // The nine bytes of 0xEE must be stepped over, or they would be read as the pixel.
        f.cmap_type = 1, f.cmap_bits = 24, f.cmap_length = 3, f.cmap = bytes(9, 0xEE);
        f.data = {1, 2, 3};
      },
      3, {3, 2, 1});
  add("right to left, top to bottom",
      [](auto &f) {
        // 0x30 is the top-down bit 0x20 with the right-to-left bit 0x10: the first stored pixel of
        // a row ends up at its right.
        f.descriptor = 0x30, f.width = 3, f.height = 2;
        f.data = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6};
      },
      3, {3, 3, 3, 2, 2, 2, 1, 1, 1, 6, 6, 6, 5, 5, 5, 4, 4, 4});
  add("right to left, bottom to top, run-length",
      [](auto &f) {
        // One literal of 4 pixels covers both rows. With both directions reversed, the stored
        // order comes out exactly backwards.
        f.image_type = 10, f.descriptor = 0x10, f.width = 2, f.height = 2;
        f.data = {0x03, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
      },
      3, {4, 4, 4, 3, 3, 3, 2, 2, 2, 1, 1, 1});
  for (const tga_variant &c : table) {
    bytes file = raw_builder::encode(c.f);
    for (int req = 0; req <= 4; ++req) {
      raw_test::loaded r = raw_test::load(file, req);
      ASSERT_TRUE(r.ok) << c.name << ": " << r.failure;
      EXPECT_EQ(r.n, c.n) << c.name;
      EXPECT_EQ(first_difference(r.px, raw_test::convert(c.want, c.n, req), req ? req : c.n), "")
          << c.name << " req_comp " << req;
    }
  }
  // A true-colour query answers with the count of the load; a colour-mapped one with its index
  // size, as before.
  int w, h, n;
  // The entry is picked by its place in the table, as is entry 4 below, so a case inserted before
  // either of them changes which file is queried.
  bytes five = raw_builder::encode(table[0].f);
  ASSERT_EQ(veki_query_buffer(five.data(), (int)five.size(), &w, &h, &n), 1);
  EXPECT_EQ(n, 3);
  bytes mapped = raw_builder::encode(table[4].f);
  ASSERT_EQ(veki_query_buffer(mapped.data(), (int)mapped.size(), &w, &h, &n), 1);
  // The load of this file gives 3 components, while the query counts its 8-bit indices as 1.
  EXPECT_EQ(n, 1);
}

// The old run-length coding: 1, 1, 1, n repeats the pixel before n times; a second such pixel
// right after counts 256 times as much.
TEST(Hdr, OldRunLengthPixels) {
  struct row {
    const char *name;
    int w;
    bytes rgbe;
    std::vector<float> want;  // 3 per pixel
  };
  auto same = [](int pixels, float v) { return std::vector<float>((size_t)pixels * 3, v); };
  std::vector<float> three_then_16 = same(3, 8);
  three_then_16.insert(three_then_16.end(), {16, 16, 16});
  // In the second row the repeats add up to 2 + 1 * 256 = 258, but after the first pixel only 7
  // places are left. In the third row nothing comes before 1, 1, 1, 137, so it is an ordinary
  // pixel of value 1 * 2 = 2.
  const row rows[] = {
      {"a run of 2", 4, {8, 8, 8, 136, 1, 1, 1, 2, 16, 16, 16, 136}, three_then_16},
      {"runs of 2 and 256, cut at the end", 8, {8, 8, 8, 136, 1, 1, 1, 2, 1, 1, 1, 1}, same(8, 8)},
      {"a first pixel is never a run", 1, {1, 1, 1, 137}, same(1, 2)},
  };
  for (const row &r : rows) {
    raw_test::loaded_float l =
        raw_test::load_float(raw_builder::encode(hdr_plain(r.w, 1, r.rgbe)), 3);
    ASSERT_TRUE(l.ok) << r.name << ": " << l.failure;
    EXPECT_EQ(l.px, r.want) << r.name;
  }
}

// 16-bit channels (to 8 bits by rounding v / 257) and greyscale files, raw and PackBits.
TEST(Psd, SixteenBitAndGreyscale) {
  struct row {
    const char *name;
    uint16_t mode, depth, channels;
  };
  // Mode 3 is red, green, blue and mode 1 is greyscale. The last row has one channel beyond alpha,
  // which must not alter the result.
  const row rows[] = {
      {"rgb 16-bit", 3, 16, 3},  {"rgba 16-bit", 3, 16, 4},
      {"grey 8-bit", 1, 8, 1},   {"grey and alpha 8-bit", 1, 8, 2},
      {"grey 16-bit", 1, 16, 1}, {"grey, alpha, extra", 1, 16, 3},
  };
  const int w = 3, h = 2, pixels = w * h;
  uint32_t seed = 11;
  for (const row &r : rows)
    for (uint16_t compression : {0, 1}) {
      std::string where = std::string(r.name) + (compression ? " packbits" : " raw");
      raw_builder::psd_file f;
      f.width = w, f.height = h, f.mode = r.mode, f.depth = r.depth, f.channels = r.channels;
      f.compression = compression;
      bytes want((size_t)pixels * 4);
      for (int i = 0; i < pixels; ++i) want[i * 4 + 3] = 255;
      // The channel right after the colours is alpha: number 1 in a greyscale file, number 3 in an
      // RGB one.
      const int colours = r.mode == 1 ? 1 : 3;
      for (int c = 0; c < r.channels; ++c) {
        bytes plane = raw_builder::noise((size_t)pixels * (r.depth / 8), seed++);
        // Puts the top of the range into every 16-bit plane, where rounding must not carry past
        // 255.
        if (r.depth == 16) plane[0] = plane[1] = 0xFF;  // 65535: 255
        for (int i = 0; i < pixels; ++i) {
          // Samples are stored high byte first. Rounding differs from taking the high byte: 0x00FF
          // is 255 / 257 = 0.99, so 1 and not 0.
          int v = r.depth == 16 ? (int)std::lround((plane[i * 2] << 8 | plane[i * 2 + 1]) / 257.0)
                                : plane[i];
          // A grey value goes to all three colours, a colour channel just to its own place.
          if (c < colours)
            for (int k = (colours == 1 ? 0 : c); k <= (colours == 1 ? 2 : c); ++k)
              want[i * 4 + k] = (uint8_t)v;
          else if (c == colours)
            want[i * 4 + 3] = (uint8_t)v;
        }
        f.planes.push_back(compression ? raw_builder::packbits(plane) : plane);
      }
      raw_test::loaded l = raw_test::load(raw_builder::encode(f), 0);
      ASSERT_TRUE(l.ok) << where << ": " << l.failure;
      EXPECT_EQ(l.n, 4) << where;
      EXPECT_EQ(first_difference(l.px, want, 4), "") << where;
    }
}

}  // namespace
