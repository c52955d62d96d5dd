// Every frame of a GIF animation: veki_load_gif_frames against giflib's frames composited here,
// independently of our decoder, as a viewer shows them (background with alpha 0 at the start,
// transparent pixels keep what lies below, disposal after each frame). Also the screen descriptor
// check from a table, the files the first-frame load now reads (no leading clear code, frames
// reaching past the screen, no colour table at all) and vekimg frames.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/kit/gif_builder.h"
#include "tests/kit/gif_reference.h"
#include "tests/kit/lcg.h"
#include "tests/image/temp_dir.h"
#include "vek_image/gif_header.h"
#include "vek_image/image_internal.h"
#include "vek_image/vek_image.h"

namespace {

using gif_builder::bytes;

// Both decoders' results take this shape, so expect_same can compare them field by field. When ok
// is false, frames may still hold those gathered before the failure.
struct animation {
  bool ok = false;
  std::string error;
  int w = 0, h = 0;
  // When ours is given a req_comp, each entry holds w * h * req_comp bytes instead.
  std::vector<bytes> frames;  // w * h * 4 each
  std::vector<int> delays;    // milliseconds
};

// giflib reads; the composition is ours to state, so it is written out here on its own.
animation giflib_frames(const bytes &file) {
  animation a;
  // The source points into file rather than copying it, so file has to outlive the giflib handle.
  gif_reference::mem_source src{file.data(), file.size(), 0};
  int err = 0;
  GifFileType *gif = DGifOpen(&src, gif_reference::read_mem, &err);
  if (gif == nullptr) {
    a.error = GifErrorString(err);
    return a;
  }
  a.w = gif->SWidth;
  a.h = gif->SHeight;
  const ColorMapObject *global = gif->SColorMap;
  bytes background(4, 0);
  // The background index comes straight from the file and may lie past the table, or there may be
  // no table; the background then stays four zero bytes.
  if (global && gif->SBackGroundColor < global->ColorCount) {
    const GifColorType &c = global->Colors[gif->SBackGroundColor];
    background = {c.Red, c.Green, c.Blue, 0};
  }
  // The cast comes first so that the whole product is computed in size_t, not in int.
  bytes canvas((size_t)a.w * a.h * 4);
  for (size_t p = 0; p < canvas.size(); p += 4) std::memcpy(&canvas[p], background.data(), 4);
  // These describe the next image only. -1 can't equal a pixel index, so it stands for no
  // transparency.
  int transparent = -1, disposal = 0, delay = 0;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
      a.error = "record type";
      break;
    }
    if (type == TERMINATE_RECORD_TYPE) {
      a.ok = !a.frames.empty();
      break;
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType *ext;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) break;
      // giflib puts the block's length in ext[0], so the fields start at ext[1]: flags, delay low
      // byte, delay high byte, transparent index. Flags of 9 (binary 1001) mean transparency on
      // and 9 >> 2 & 7 = 2, restore to background.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] == 4) {
        transparent = (ext[1] & 1) ? ext[4] : -1;
        disposal = ext[1] >> 2 & 7;
        delay = ext[2] | ext[3] << 8;
      }
      // The remaining sub-blocks have to be consumed before the next record type can be read; ext
      // becomes null at the terminator.
      while (ext != nullptr)
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) break;
      continue;
    }
    if (DGifGetImageDesc(gif) == GIF_ERROR) {
      a.error = "image descriptor";
      break;
    }
    // A reference into giflib's state, valid for this image only: the next descriptor read
    // overwrites it.
    const GifImageDesc &d = gif->Image;
    const ColorMapObject *table = d.ColorMap ? d.ColorMap : global;
    // Taken before any pixel is drawn, because disposal 3 puts back what lay under the frame.
    bytes saved = canvas;
    std::vector<GifPixelType> line((size_t)d.Width + 1);
    bool broken = false;
    // Lines arrive in stream order, while row is where each belongs in the frame, so interlaced
    // frames need no separate path. Rows below the screen are read too, since the LZW stream can
    // only be advanced line by line.
    for (int row : gif_reference::frame_rows(d.Height, d.Interlace)) {
      if (d.Width > 0 && DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) {
        broken = true;
        break;
      }
      for (int x = 0; x < d.Width; ++x) {
        int index = line[x];
        // Skipping leaves the canvas as it was: that is both how transparent pixels show what lies
        // below and how frames are clipped to the screen.
        if (index == transparent || d.Left + x >= a.w || d.Top + row >= a.h) continue;
        // On a canvas 10 wide, Left + x = 3 and Top + row = 2 give byte (2 * 10 + 3) * 4 = 92.
        uint8_t *p = &canvas[(((size_t)d.Top + row) * a.w + d.Left + x) * 4];
        if (table == nullptr) {  // no table at all: a grey ramp
          p[0] = p[1] = p[2] = (uint8_t)index, p[3] = 255;
          continue;
        }
        // An index past the global table is drawn as opaque black, but past a local table it
        // leaves the canvas alone. With 4 global entries, index 6 gives 0, 0, 0, 255.
        bool known = index < table->ColorCount;
        if (!known && table == d.ColorMap) continue;  // past a local table: transparent
        p[0] = known ? table->Colors[index].Red : 0;
        p[1] = known ? table->Colors[index].Green : 0;
        p[2] = known ? table->Colors[index].Blue : 0;
        p[3] = 255;
      }
    }
    // A frame that breaks off is not recorded, and ok stays false, so callers never compare
    // against a partial reference.
    if (broken) {
      a.error = "line";
      break;
    }
    // The frame is copied before disposal, which only prepares the canvas for the frame after it.
    a.frames.push_back(canvas);
    // The file counts hundredths of a second: a delay of 25 becomes 250 ms.
    a.delays.push_back(delay * 10);
    // Disposal covers the frame's whole rectangle within the screen, including pixels that were
    // transparent. Values other than 2 and 3 leave the canvas as drawn.
    for (int y = d.Top; y < d.Top + d.Height && y < a.h; ++y)
      for (int x = d.Left; x < d.Left + d.Width && x < a.w; ++x) {
        uint8_t *p = &canvas[((size_t)y * a.w + x) * 4];
        if (disposal == 2) std::memcpy(p, background.data(), 4);
        if (disposal == 3) std::memcpy(p, &saved[((size_t)y * a.w + x) * 4], 4);
      }
    // Without this reset, an image with no control extension of its own would inherit the previous
    // one's settings.
    transparent = -1, disposal = 0, delay = 0;
  }
  // Closing releases the colour tables that global and table point into; the result holds only
  // copies.
  DGifCloseFile(gif, &err);
  return a;
}

// Runs the decoder under test and copies its output into an animation. With req_comp 0 the pixels
// have the component count the decoder reports in n.
animation ours(const bytes &file, int req_comp = 0) {
  animation a;
  int count = 0, n = 0;
  int *delays = nullptr;
  unsigned char *p = veki_load_gif_frames(file.data(), (int)file.size(), &a.w, &a.h, &count,
                                          &delays, &n, req_comp);
  if (p == nullptr) {
    // A null reason is replaced because a std::string can't be built from a null pointer.
    a.error = veki_last_failure() ? veki_last_failure() : "(null)";
    return a;
  }
  a.ok = true;
  // Frames lie one after another in a single block. A 4 x 3 screen at 3 components takes 36 bytes
  // a frame, so frame 2 starts at byte 72.
  size_t frame = (size_t)a.w * a.h * (req_comp ? req_comp : n);
  for (int k = 0; k < count; ++k) {
    a.frames.emplace_back(p + frame * k, p + frame * (k + 1));
    a.delays.push_back(delays[k]);
  }
  // Pixels and delays are two separate allocations, each released in its own way.
  veki_free_pixels(p);
  std::free(delays);
  return a;
}

// A failed ASSERT returns from this helper only, so a caller's loop goes on to its next file. The
// size checks come before the loops that index both sides.
void expect_same(const animation &have, const animation &want, const std::string &where) {
  ASSERT_TRUE(want.ok) << where << ": giflib: " << want.error;
  ASSERT_TRUE(have.ok) << where << ": " << have.error;
  EXPECT_EQ(have.w, want.w) << where;
  EXPECT_EQ(have.h, want.h) << where;
  ASSERT_EQ(have.frames.size(), want.frames.size()) << where;
  EXPECT_EQ(have.delays, want.delays) << where;
  for (size_t k = 0; k < want.frames.size(); ++k) {
    const bytes &a = have.frames[k], &b = want.frames[k];
    ASSERT_EQ(a.size(), b.size()) << where << " frame " << k;
    // Stops at the first differing byte of a frame to keep the output short. The position assumes
    // 4 components: byte 10 is pixel 2, component 2.
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) {
        ADD_FAILURE() << where << " frame " << k << " pixel " << i / 4 << " component " << i % 4
                      << ": have " << (int)a[i] << ", want " << (int)b[i];
        break;
      }
  }
}

// An animation of `count` frames with every disposal method, transparency, local tables,
// interlacing and frames at offsets, chosen from a seed.
bytes random_animation(uint32_t seed, int count) {
  // The order of the draws is part of the result: moving or adding one changes every file. count
  // is never mixed into them, so a larger count only appends frames, which
  // BrokenLaterFrameEndsTheAnimation relies on.
  test_content::lcg rng(seed);
  gif_builder::image im;
  im.w = 5 + rng.next() % 20;
  im.h = 4 + rng.next() % 20;
  // A size code s means 2 << s entries, here 16.
  im.global_size_code = 3;
  im.global_table = gif_builder::palette(16, seed);
  im.bg_index = (int)(rng.next() % 16);
  for (int k = 0; k < count; ++k) {
    gif_builder::frame f;
    f.w = 1 + rng.next() % im.w;
    f.h = 1 + rng.next() % im.h;
    // Keeps the frame inside the screen: width 4 on a screen of 10 allows x from 0 to 6.
    f.x = rng.next() % (im.w - f.w + 1);
    f.y = rng.next() % (im.h - f.h + 1);
    f.interlace = rng.next() % 3 == 0;
    unsigned colours = 16;
    if (rng.next() % 3 == 0) {
      f.local_size_code = 2;
      f.local_table = gif_builder::palette(8, seed + 100 + k);
      // Limits the indices to the 8 entries of the local table, although the code size of 4 could
      // express 16.
      colours = 8;
    }
    f.indices = gif_builder::noise_indices(f.w, f.h, colours, seed * 7 + k);
    f.lzw.min_code_size = 4;
    int disposal = (int)(rng.next() % 4);
    bool transparency = rng.next() % 2 == 0;
    // The shift binds first: disposal 3 with transparency gives 3 << 2 | 1 = 13.
    f.gce_flags = disposal << 2 | (transparency ? 1 : 0);
    f.transparent = (int)(rng.next() % colours);
    f.delay = (int)(rng.next() % 300);
    im.frames.push_back(f);
  }
  return gif_builder::encode(im);
}

TEST(GifFrames, MatchGiflibComposited) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    // The count runs from 1 to 7, so seeds divisible by 7 cover a file with a single frame.
    bytes file = random_animation(seed, 1 + (int)(seed % 7));
    expect_same(ours(file), giflib_frames(file), "seed " + std::to_string(seed));
  }
}

TEST(GifFrames, FirstFrameIsTheOrdinaryLoadAndReqCompConverts) {
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    bytes file = random_animation(seed, 3);
    int w, h, n;
    unsigned char *p = veki_load_buffer(file.data(), (int)file.size(), &w, &h, &n, 0);
    ASSERT_NE(p, nullptr) << veki_last_failure();
    animation all = ours(file);
    ASSERT_TRUE(all.ok) << all.error;
    EXPECT_EQ(all.frames[0], bytes(p, p + (size_t)w * h * 4)) << "seed " << seed;
    veki_free_pixels(p);
    for (int req = 1; req <= 3; ++req) {
      animation converted = ours(file, req);
      ASSERT_TRUE(converted.ok) << converted.error;
      for (size_t k = 0; k < all.frames.size(); ++k) {
        // The conversions written out: luminance for grey, alpha kept or dropped.
        const bytes &frame = all.frames[k];
        bytes want;
        for (size_t i = 0; i < frame.size(); i += 4) {
          // The weights add up to 256, so white stays 255 after the shift.
          int y = (frame[i] * 77 + frame[i + 1] * 150 + frame[i + 2] * 29) >> 8;
          if (req == 1) want.push_back((uint8_t)y);
          if (req == 2) want.insert(want.end(), {(uint8_t)y, frame[i + 3]});
          if (req == 3) want.insert(want.end(), {frame[i], frame[i + 1], frame[i + 2]});
        }
        EXPECT_EQ(converted.frames[k], want) << "seed " << seed << " req_comp " << req;
      }
    }
  }
}

// Data that breaks off inside a later frame ends the animation with the frames before it.
TEST(GifFrames, BrokenLaterFrameEndsTheAnimation) {
  // The same seed draws the same first frames: the four-frame file is the three-frame one with a
  // fourth frame before the trailer.
  bytes three = random_animation(5, 3), four = random_animation(5, 4);
  // The last byte of the shorter file is its trailer, which has to be left out because the fourth
  // frame starts there.
  ASSERT_EQ(bytes(four.begin(), four.begin() + (long)three.size() - 1),
            bytes(three.begin(), three.end() - 1));
  animation whole = ours(four);
  ASSERT_TRUE(whole.ok) << whole.error;
  ASSERT_EQ(whole.frames.size(), 4u);
  // Cut inside the fourth frame's control extension, then right after it.
  for (size_t extra : {4, 8}) {
    // A control extension takes 8 bytes: 4 of them reach just past the flags, and 8 include its
    // terminator. In neither cut has the fourth image begun.
    bytes cut(four.begin(), four.begin() + (long)(three.size() - 1 + extra));
    animation some = ours(cut);
    ASSERT_TRUE(some.ok) << some.error;
    ASSERT_EQ(some.frames.size(), 3u) << extra;
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(some.frames[k], whole.frames[k]) << k;
  }
}

TEST(GifFrames, Failures) {
  // Only the version digits are wrong; the remaining bytes describe a valid 1 x 1 screen, so the
  // signature alone causes the failure.
  bytes not_gif = {'G', 'I', 'F', '8', '8', 'a', 1, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(ours(not_gif).error, "not GIF");
  bytes file = random_animation(3, 2);
  EXPECT_EQ(ours(file, 5).error, "bad req_comp");
  EXPECT_EQ(ours(file, -1).error, "bad req_comp");
  bytes only_trailer = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B};
  EXPECT_FALSE(ours(only_trailer).ok);
  // Without delays the call still succeeds.
  int w, h, count;
  unsigned char *p =
      veki_load_gif_frames(file.data(), (int)file.size(), &w, &h, &count, nullptr, nullptr, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(count, 2);
  veki_free_pixels(p);
}

// Animations from public test suites (skipped when the folder is absent).
TEST(GifFrames, RealWorldAnimationsMatchGiflib) {
  const std::string root = std::string(PROJECT_DIR) + "/../shared/corpus/realworld";
  if (!std::filesystem::exists(root)) GTEST_SKIP() << root << " is absent";
  int tried = 0;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string path = entry.path().string();
    // The comparison is case-sensitive, so files ending in .GIF are passed over.
    if (entry.path().extension() != ".gif") continue;
    std::ifstream in(path, std::ios::binary);
    bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    animation want = giflib_frames(file);
    if (!want.ok) continue;  // giflib refuses it: nothing to compare with
    ++tried;
    expect_same(ours(file), want, path);
  }
  // Guards against passing without comparing anything, when the folder exists but holds no file
  // giflib can read.
  EXPECT_GT(tried, 0);
}

// ---- The screen descriptor check -----------------------------------------------------------------

TEST(Gif, ScreenCheckTable) {
  struct row {
    const char *name;
    veki::gif_screen screen;
    const char *want;
  };
  const row rows[] = {
      {"one pixel", {1, 1, 0, 0, 0}, nullptr},
      {"global table and background", {40, 30, 0xF7, 255, 49}, nullptr},
      {"zero width", {0, 5, 0, 0, 0}, "0-pixel image"},
      {"zero height", {5, 0, 0, 0, 0}, "0-pixel image"},
      {"largest fields", {65535, 65535, 0, 0, 0}, "too large"},
      // 32768 x 16384 x 4 is 2^31, the largest block; one row more is past it.
      {"the largest block", {32768, 16384, 0, 0, 0}, nullptr},
      {"just past the largest block", {32768, 16385, 0, 0, 0}, "too large"},
  };
  // A null want means the screen is accepted: EXPECT_STREQ takes two null pointers as equal and a
  // null against a text as different.
  for (const row &r : rows) EXPECT_STREQ(veki::gif_check_screen(r.screen), r.want) << r.name;
}

// ---- Files the first-frame load now reads ---------------------------------------------------------

struct first_frame_case {
  const char *name;
  bytes file;
};

TEST(Gif, FilesTheReferencesReadMatchGiflib) {
  std::vector<first_frame_case> cases;
  {
    // No clear code before the first pixel codes: the table starts as a clear leaves it.
    gif_builder::image im;
    im.w = 9, im.h = 7, im.global_size_code = 3, im.global_table = gif_builder::palette(16, 4);
    gif_builder::frame f;
    f.w = 9, f.h = 7, f.indices = gif_builder::photo_indices(9, 7, 16, 8);
    // Code size 4 matches the 16 colours, which makes 16 the clear code that is left out here.
    f.lzw.min_code_size = 4, f.lzw.leading_clear = false;
    im.frames.push_back(f);
    cases.push_back({"no leading clear code", gif_builder::encode(im)});
  }
  {
    // No colour table anywhere: a grey ramp.
    gif_builder::image im;
    im.w = 6, im.h = 2;
    gif_builder::frame f;
    // Indices are drawn from all 256 values, so the ramp is tested beyond the size of a small
    // table.
    f.w = 6, f.h = 2, f.indices = gif_builder::noise_indices(6, 2, 256, 3);
    im.frames.push_back(f);
    cases.push_back({"no colour table", gif_builder::encode(im)});
  }
  for (const first_frame_case &c : cases) {
    animation reference = giflib_frames(c.file);  // the grey ramp is drawn here
    ASSERT_TRUE(reference.ok) << c.name << ": " << reference.error;
    int w, h, n;
    unsigned char *p = veki_load_buffer(c.file.data(), (int)c.file.size(), &w, &h, &n, 0);
    ASSERT_NE(p, nullptr) << c.name << ": " << veki_last_failure();
    EXPECT_EQ(bytes(p, p + (size_t)w * h * 4), reference.frames[0]) << c.name;
    veki_free_pixels(p);
  }
}

// A frame reaching past the logical screen is clipped to it.
TEST(Gif, FramesPastTheScreenAreClipped) {
  struct clip_case {
    const char *name;
    unsigned x, y, w, h;
    bool interlace;
  };
  const clip_case cases[] = {
      {"past the right edge", 3, 0, 4, 2, false},
      {"past the bottom", 0, 2, 2, 4, false},
      {"past both, interlaced", 2, 1, 5, 9, true},
      {"wholly outside", 7, 7, 3, 3, false},
  };
  for (const clip_case &c : cases) {
    gif_builder::image im;
    im.w = 4, im.h = 3, im.global_size_code = 2, im.global_table = gif_builder::palette(8, 1);
    gif_builder::frame f;
    f.x = c.x, f.y = c.y, f.w = c.w, f.h = c.h, f.interlace = c.interlace;
    f.indices = gif_builder::noise_indices(c.w, c.h, 8, 2);
    f.lzw.min_code_size = 3;
    im.frames.push_back(f);
    bytes file = gif_builder::encode(im);
    int w, h, n;
    unsigned char *p = veki_load_buffer(file.data(), (int)file.size(), &w, &h, &n, 0);
    ASSERT_NE(p, nullptr) << c.name << ": " << veki_last_failure();
    // The size is asserted first because the loops below index a fixed 4 x 3 block.
    ASSERT_EQ(w, 4);
    ASSERT_EQ(h, 3);
    for (unsigned y = 0; y < 3; ++y)
      for (unsigned x = 0; x < 4; ++x) {
        const unsigned char *px = p + (y * 4 + x) * 4;
        bool inside = x >= c.x && y >= c.y && x < c.x + c.w && y < c.y + c.h;
        bytes want(4, 0);  // background entry 0 with alpha 0
        int index = 0;
        // The index array follows the frame's own unclipped width, in picture order even when
        // interlaced. In the third case screen pixel (3, 2) is index (2 - 1) * 5 + (3 - 2) = 6.
        if (inside) index = f.indices[(y - c.y) * c.w + (x - c.x)];
        want = {im.global_table[index * 3], im.global_table[index * 3 + 1],
                im.global_table[index * 3 + 2], (uint8_t)(inside ? 255 : 0)};
        EXPECT_EQ(bytes(px, px + 4), want) << c.name << " at " << x << "," << y;
      }
    veki_free_pixels(p);
  }
}

// ---- vekimg frames ---------------------------------------------------------------------------------

TEST(GifFrames, VekimgWritesEveryFrame) {
  bytes file = random_animation(9, 3);
  const std::string &dir = test_files::temp_dir();
  std::string in = test_files::write_temp("vekimg_frames.gif", file);
  std::string out = dir + "/vekimg_frames.pam", listing = dir + "/vekimg_frames.txt";
  int status = std::system(
      (std::string(VEKIMG_PATH) + " frames " + in + " " + out + " >" + listing).c_str());
  ASSERT_EQ(status, 0);
  animation want = ours(file);
  std::ifstream list(listing);
  int w, h, n, count;
  // The listing gives width, height, components and frame count, then one delay per frame in
  // milliseconds.
  list >> w >> h >> n >> count;
  EXPECT_EQ(w, want.w);
  EXPECT_EQ(h, want.h);
  EXPECT_EQ(n, 4);
  ASSERT_EQ(count, 3);
  for (int k = 0; k < count; ++k) {
    int delay;
    list >> delay;
    EXPECT_EQ(delay, want.delays[k]);
  }
  std::ifstream pam(out, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(pam)), std::istreambuf_iterator<char>());
  std::string header = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                       "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  size_t at = 0;
  // The output is a run of complete PAM images, each with its own header, so at has to step over a
  // header and the pixels for each frame.
  for (int k = 0; k < count; ++k) {
    ASSERT_EQ(all.compare(at, header.size(), header), 0) << "frame " << k;
    at += header.size();
    EXPECT_EQ(all.compare(at, want.frames[k].size(),
                          std::string(want.frames[k].begin(), want.frames[k].end())),
              0)
        << "frame " << k;
    at += want.frames[k].size();
  }
  // Nothing may follow the last frame's pixels.
  EXPECT_EQ(at, all.size());
}

}  // namespace
