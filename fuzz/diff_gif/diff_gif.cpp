// Our GIF decoder against giflib (a test-only reference, its canvas drawn by
// tests/kit/gif_reference.h) on arbitrary bytes: when both decode the first image the canvases
// must be equal byte for byte, at the requested component count; when only one decodes it, a row
// of the policy table below must say why.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/differential.h"
#include "tests/kit/gif_reference.h"
#include "tests/kit/reference.h"

namespace {

using namespace differential;

// What the file holds up to its first image, and what the two decoders said.
struct facts {
  unsigned screen_w = 0, screen_h = 0;
  bool image = false;  // an image descriptor was reached
  unsigned x = 0, y = 0, w = 0, h = 0;
  int min_code_size = -1;
  bool odd_control = false;  // a control extension whose block is not 4 bytes long
  bool table = false;        // a global or local colour table
  // The raster's codes as we read them: pixels they give up to the end code, the end of the data or
  // the first code we refuse, one naming an entry the table does not hold (beyond the next free
  // one, or that one while no code came since the start or a clear code).
  uint64_t pixels = 0;
  bool undefined_code = false;
  bool cut_short = false;  // the file ends inside the raster's sub-blocks
  std::string ref_error, our_reason;
};

// Follows the LZW codes the way our decoder reads them, counting pixels only.
void trace_raster(const uint8_t *data, size_t size, size_t at, facts *f) {
  int m = f->min_code_size;
  if (m < 0 || m > 11) return;
  std::vector<uint8_t> bits;
  ++at;
  while (at < size && data[at] != 0) {
    size_t n = data[at];
    for (size_t i = 1; i <= n && at + i < size; ++i) bits.push_back(data[at + i]);
    at += 1 + n;
  }
  f->cut_short = at >= size;
  uint32_t clear = 1u << m, end = clear + 1, next_free = clear + 2;
  int code_size = m + 1;
  int64_t previous = -1;
  std::vector<uint32_t> len(4096, 1);
  for (uint64_t bit = 0; bit + code_size <= bits.size() * 8;) {
    uint32_t code = 0;
    for (int k = 0; k < code_size; ++k, ++bit) code |= ((bits[bit >> 3] >> (bit & 7)) & 1u) << k;
    if (code == clear) {
      code_size = m + 1, next_free = clear + 2, previous = -1;
      continue;
    }
    if (code == end) return;
    if (code > next_free || (previous < 0 && code == next_free)) {
      f->undefined_code = true;
      return;
    }
    if (previous >= 0 && next_free < 4096) len[next_free++] = len[previous] + 1;
    f->pixels += len[code];
    if ((next_free & ((1u << code_size) - 1)) == 0 && next_free <= 4095) ++code_size;
    previous = code;
  }
}

facts read_facts(const uint8_t *data, size_t size) {
  facts f;
  // The screen's size counts even when the descriptor is cut after it: the reference's canvas
  // is made from it.
  if (size >= 10) {
    f.screen_w = le16(data + 6);
    f.screen_h = le16(data + 8);
  }
  if (size < 13) return f;
  size_t at = 13;
  f.table = (data[10] & 0x80) != 0;
  if (f.table) at += 3u * (2u << (data[10] & 7));
  while (at < size) {
    uint8_t introducer = data[at++];
    if (introducer == 0x21) {
      if (at + 1 < size && data[at] == 0xF9 && data[at + 1] != 4) f.odd_control = true;
      ++at;  // label
      while (at < size && data[at] != 0) at += 1 + data[at];
      ++at;
    } else if (introducer == 0x2C) {
      f.image = true;
      if (at + 9 > size) {
        f.cut_short = true;
        break;
      }
      f.x = le16(data + at);
      f.y = le16(data + at + 2);
      f.w = le16(data + at + 4);
      f.h = le16(data + at + 6);
      uint8_t flags = data[at + 8];
      at += 9;
      if (flags & 0x80) {
        f.table = true;
        at += 3u * (2u << (flags & 7));
      }
      if (at >= size) {
        f.cut_short = true;
        break;
      }
      f.min_code_size = data[at];
      trace_raster(data, size, at, &f);
      break;
    } else {
      break;
    }
  }
  return f;
}

bool starts(const std::string &s, const char *part) { return s.rfind(part, 0) == 0; }

// The known differences. Every row names a kind of file that the format calls broken or that we
// chose to treat our own way; nothing here excuses a valid file decoded differently.
const policy<facts> policies[] = {
    {"minimum code size", OURS_ONLY, [](const facts &f) { return f.min_code_size > 8; },
     "a minimum code size of 9 to 11: giflib refuses it (indices have at most 8 bits), we read it "
     "up to the largest the 4096-entry code table holds",
     false},
    {"minimum code size below 2", OURS_ONLY | REF_ONLY | PIXELS,
     [](const facts &f) { return f.min_code_size >= 0 && f.min_code_size < 2; },
     "a minimum code size of 0 or 1 (the format's smallest is 2): its clear and end codes leave no "
     "room below the first code-size step, and giflib widens the codes at other points than we do",
     false},
    {"empty screen", REF_ONLY, [](const facts &f) { return f.screen_w == 0 || f.screen_h == 0; },
     "a logical screen without pixels: we refuse it (\"0-pixel image\"), giflib draws nothing",
     false},
    {"undefined code", REF_ONLY, [](const facts &f) { return f.undefined_code; },
     "a code naming an entry the table does not hold: we refuse it (\"illegal code in raster\"), "
     "giflib makes pixels up from it, or never reads it when it comes after the frame's last pixel",
     false},
    {"control extension length", REF_ONLY | OURS_ONLY | PIXELS,
     [](const facts &f) { return f.odd_control; },
     "a control extension whose block is not 4 bytes long: we skip that block and read the next "
     "byte as a block introducer (our format description), giflib skips all its sub-blocks",
     false},
    {"no colour table", OURS_ONLY, [](const facts &f) { return f.image && !f.table; },
     "an image without a global or local colour table: we draw its indices as shades of grey (as "
     "other readers do); the giflib reference has no colours to draw them with",
     false},
    {"raster cut short", OURS_ONLY,
     [](const facts &f) {
       return !f.undefined_code &&
              (f.cut_short || (f.pixels < (uint64_t)f.w * f.h && starts(f.ref_error, "line:")));
     },
     "a raster that ends (end code, empty sub-block) before the frame is full, or a file that ends "
     "inside the image (we read zeros past the end): we keep the pixels decoded so far, giflib "
     "refuses the image",
     false},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Other signatures go to other decoders of ours (giflib checks only "GIF").
  if (size < 6 || size > (1u << 24) ||
      (std::memcmp(data, "GIF87a", 6) != 0 && std::memcmp(data, "GIF89a", 6) != 0))
    return 0;
  facts f = read_facts(data, size);
  // A dozen bytes ask for a screen of any size, and each one costs several canvases in two
  // decoders: a quarter of the other targets' limit keeps a long run's memory in bounds.
  if ((uint64_t)f.screen_w * f.screen_h > MAX_PIXELS / 4) return 0;

  int req_comp = req_comp_for(size);
  gif_reference::decoded want = gif_reference::decode(bytes(data, data + size));
  ours got = decode_ours(data, size, req_comp);
  f.ref_error = want.error;
  f.our_reason = got.reason;

  theirs canvas{.name = "giflib",
                .ok = want.ok,
                .error = want.error,
                .w = want.w,
                .h = want.h,
                .n = 4,
                .bound = 0,
                .pixels = {}};
  if (got.ok && want.ok) canvas.pixels = reference::convert(want.rgba, 4, req_comp);
  difference d;
  unsigned o = judge(got, canvas, &d);
  // giflib gave up inside the raster: the rows it drew before that must still be ours (where both
  // read the codes alike: code sizes of 2 to 8, the control extension in its one form).
  bool alike = f.min_code_size >= 2 && f.min_code_size <= 8 && !f.odd_control;
  if (o == OURS_ONLY && alike && starts(want.error, "line:") && got.w == want.w &&
      got.h == want.h) {
    bytes drawn = reference::convert(want.rgba, 4, req_comp);
    std::vector<int> rows = gif_reference::frame_rows(want.frame_h, want.interlaced);
    for (int k = 0; k < want.rows_done && k < (int)rows.size(); ++k) {
      long y = (long)want.top + rows[k];
      if (y >= want.h) continue;
      long x0 = want.left, x1 = std::min<long>((long)want.left + want.frame_w, want.w);
      for (long x = x0; x < x1; ++x)
        for (int c = 0; c < got.out_n; ++c) {
          size_t i = ((size_t)y * want.w + x) * got.out_n + c;
          if (got.pixels[i] != drawn[i])
            disagree("diff_gif", PIXELS,
                     "giflib stopped after %d rows (%s); row %ld (frame row %d) differs at x %ld "
                     "component %d: ours %d, giflib %d",
                     want.rows_done, want.error.c_str(), y, rows[k], x, c, got.pixels[i], drawn[i]);
        }
    }
  }
  settle("diff_gif", policies, o, f, got, canvas, d);
  return 0;
}
