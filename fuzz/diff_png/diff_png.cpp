// Our PNG decoder against libpng (a test-only reference) on arbitrary bytes: when both decode a
// file the pictures must be equal byte for byte, at the requested component count; when only one
// decodes it, a row of the policy table below must say why.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <zlib.h>

#include "fuzz/differential.h"
#include "tests/kit/reference.h"

namespace {

using namespace differential;

// What the file holds, from a walk over its chunks, and what the two decoders said.
struct facts {
  bool ihdr = false;  // the first chunk (after a CgBI) is a 13-byte IHDR
  uint32_t w = 0, h = 0;
  int depth = 0, colour = 0;
  bool cgbi = false;
  int plte = 0, trns = 0;
  bool plte_bad = false;         // PLTE of a length the format forbids for this picture
  bool plte_after_idat = false;  // PLTE, tRNS after the image data started
  bool trns_after_idat = false;
  bool trns_ignored = false;     // a tRNS that libpng ignores with a warning (see below)
  bool idat_split = false;       // image data resumes after another chunk
  bool odd_type = false;         // a chunk type byte that is not an ASCII letter
  bool big_chunk = false;        // a chunk longer than libpng's limit for it
  bool ancillary_known = false;  // an ancillary chunk libpng checks and may refuse
  bool odd_end = false;          // an IEND with data, or cut short before its CRC
  bool huge_claim = false;       // a chunk other than IDAT claims megabytes the file lacks
  // The joined image data inflated by zlib: bytes it gives before its end or first error, that
  // error, and how many bytes the filtered rows take.
  uint64_t inflated = 0, rows = 0;
  bool stream_end = false;
  std::string zlib_error;
  std::string ref_error, our_reason;
};

bool letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Filtered bytes of the whole picture, every pass of an interlaced one.
uint64_t filtered_size(uint32_t w, uint32_t h, int depth, int colour, bool interlaced) {
  int channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  auto pass = [&](uint64_t pw, uint64_t ph) {
    return pw && ph ? ((pw * channels * depth + 7) / 8 + 1) * ph : 0;
  };
  if (!interlaced) return pass(w, h);
  static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
  static const int y0[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
  uint64_t total = 0;
  for (int p = 0; p < 7; ++p)
    total +=
        pass(((uint64_t)w - x0[p] + dx[p] - 1) / dx[p], ((uint64_t)h - y0[p] + dy[p] - 1) / dy[p]);
  return total;
}

void inflate_facts(const bytes &idat, facts *f) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return;
  z.next_in = (Bytef *)idat.data();
  z.avail_in = (uInt)idat.size();
  uint8_t out[16384];
  for (;;) {
    z.next_out = out;
    z.avail_out = sizeof out;
    int r = inflate(&z, Z_NO_FLUSH);
    f->inflated += sizeof out - z.avail_out;
    if (r == Z_STREAM_END) {
      f->stream_end = true;
      break;
    }
    if (r == Z_BUF_ERROR && z.avail_in == 0) break;  // the data stops short of the stream's end
    if (r != Z_OK) {
      f->zlib_error = z.msg ? z.msg : "zlib error";
      break;
    }
    // A stream far longer than the picture tells nothing more.
    if (f->inflated > f->rows + (1u << 20)) break;
  }
  inflateEnd(&z);
}

facts read_facts(const uint8_t *data, size_t size) {
  facts f;
  bytes idat;
  int interlace = 0;
  size_t at = 8;
  bool first = true, seen_idat = false, after_idat = false;
  while (at + 8 <= size) {
    uint32_t length = be32(data + at);
    const uint8_t *type = data + at + 4;
    const uint8_t *body = data + at + 8;
    size_t have = size - at - 8;
    for (int i = 0; i < 4; ++i)
      if (!letter(type[i])) f.odd_type = true;
    bool is_idat = !std::memcmp(type, "IDAT", 4);
    if (length > 0x7fffffff) f.big_chunk = true;
    if (length > have && length > (1u << 20) && !is_idat) f.huge_claim = true;
    if (!std::memcmp(type, "CgBI", 4)) {
      f.cgbi = true;
    } else if (first) {
      first = false;
      if (!std::memcmp(type, "IHDR", 4) && length == 13 && have >= 13) {
        f.ihdr = true;
        f.w = be32(body);
        f.h = be32(body + 4);
        f.depth = body[8];
        f.colour = body[9];
        interlace = body[12];
      }
    } else if (!std::memcmp(type, "PLTE", 4)) {
      ++f.plte;
      if (seen_idat) f.plte_after_idat = true;
      if (length % 3 != 0 || length > 768 || length == 0) f.plte_bad = true;
    } else if (!std::memcmp(type, "tRNS", 4)) {
      ++f.trns;
      if (seen_idat) f.trns_after_idat = true;
      int n = f.colour == 0 ? 1 : f.colour == 2 ? 3 : 0;
      if (f.colour == 3) {
        if (f.plte == 0 || length == 0 || length > 256) f.trns_ignored = true;
      } else if (n == 0 || length != 2u * n) {
        f.trns_ignored = true;
      } else {
        // A key sample beyond the depth's range matches no pixel in libpng; we compare its low
        // bits.
        for (int k = 0; k < n && 2u * k + 1 < have; ++k)
          if (f.depth < 16 && be16(body + 2 * k) >= (1u << f.depth)) f.trns_ignored = true;
      }
    } else if (is_idat) {
      if (after_idat) f.idat_split = true;
      seen_idat = true;
      idat.insert(idat.end(), body, body + (length < have ? length : have));
    } else if (!std::memcmp(type, "IEND", 4)) {
      f.odd_end = length != 0 || have < (size_t)length + 4;
      break;
    } else if (type[0] & 0x20) {
      // libpng reads these itself (and may refuse a broken one); we skip every ancillary chunk.
      static const char *const known[] = {"gAMA", "cHRM", "sRGB", "iCCP", "tEXt", "zTXt",
                                          "iTXt", "sPLT", "hIST", "pHYs", "bKGD", "sBIT",
                                          "tIME", "oFFs", "pCAL", "sCAL", "eXIf"};
      for (const char *k : known)
        if (!std::memcmp(type, k, 4)) f.ancillary_known = true;
    }
    if (!is_idat && seen_idat) after_idat = true;
    if (length > have) break;
    at += 8 + (size_t)length + 4;
  }
  if (f.ihdr && f.depth && (uint64_t)f.w * f.h <= MAX_PIXELS) {
    f.rows = filtered_size(f.w, f.h, f.depth, f.colour, interlace == 1);
    inflate_facts(idat, &f);
  }
  return f;
}

// The known differences. Every row names a kind of file that the format calls broken or that we
// chose to treat our own way; nothing here excuses a valid file decoded differently.
const policy<facts> policies[] = {
    {"CgBI", OURS_ONLY | PIXELS, [](const facts &f) { return f.cgbi; },
     "a CgBI chunk is critical and unknown to libpng; we accept it (with the conversion off the "
     "data is read as ordinary PNG data)",
     false},
    {"chunk type", OURS_ONLY, [](const facts &f) { return f.odd_type; },
     "libpng refuses chunk types that are not four letters; we skip any ancillary chunk", false},
    {"chunk length", OURS_ONLY, [](const facts &f) { return f.big_chunk; },
     "libpng refuses lengths above 2^31 - 1 and ancillary chunks above its memory limit; we skip "
     "them unread",
     false},
    {"ancillary chunk", OURS_ONLY, [](const facts &f) { return f.ancillary_known; },
     "libpng checks the ancillary chunks it knows (text, ICC profiles, ...) and may refuse the "
     "file over one; we never read them",
     false},
    {"PLTE", REF_ONLY | OURS_ONLY | PIXELS,
     [](const facts &f) { return f.plte_bad || f.plte > 1 || f.plte_after_idat; },
     "a PLTE of a forbidden length, a second PLTE or one after the image data: libpng ignores or "
     "refuses it by chunk and colour type; we refuse a bad length and otherwise take the last",
     false},
    {"tRNS", REF_ONLY | OURS_ONLY | PIXELS,
     [](const facts &f) { return f.trns_ignored || f.trns > 1 || f.trns_after_idat; },
     "a tRNS libpng ignores with a warning (wrong length, before PLTE, with an alpha channel, a "
     "key beyond the sample range, a second one, after the data); we refuse it or apply it",
     false},
    {"split image data", REF_ONLY | OURS_ONLY, [](const facts &f) { return f.idat_split; },
     "IDAT chunks must follow each other; we join all of them in file order, libpng stops at the "
     "first other chunk",
     false},
    {"IEND", OURS_ONLY, [](const facts &f) { return f.odd_end; },
     "an IEND with data or without its CRC: the picture is complete at the IEND type for us, "
     "libpng reads the chunk to its end",
     false},
    {"data after the rows", REF_ONLY,
     [](const facts &f) {
       return f.inflated > f.rows || (f.inflated == f.rows && !f.zlib_error.empty());
     },
     "image data that goes on after the last row (more bytes, or a damaged stream): we inflate "
     "and check all of it and want exactly the rows, libpng stops reading once it has the rows",
     false},
    {"unfinished stream", OURS_ONLY,
     [](const facts &f) { return !f.stream_end && f.inflated >= f.rows; },
     "image data that holds every row but stops before the zlib stream's end: we take the rows, "
     "libpng wants the stream to end",
     false},
    {"zlib window size", OURS_ONLY,
     [](const facts &f) { return f.zlib_error == "invalid window size"; },
     "a zlib header announcing a window above 32K: the zlib format forbids it and libpng refuses "
     "it, our inflate does not read the window field (its 32K window serves any stream)",
     false},
    {"incomplete Huffman code", OURS_ONLY,
     [](const facts &f) {
       return f.zlib_error == "invalid distances set" ||
              f.zlib_error == "invalid literal/lengths set" ||
              f.zlib_error == "invalid code lengths set";
     },
     "a dynamic block whose code lengths leave codes unused: our inflate accepts incomplete code "
     "sets (an unused code fails only if it appears), zlib refuses them; over-subscribed sets "
     "both refuse",
     false},
    {"Adler-32", OURS_ONLY, [](const facts &f) { return f.zlib_error == "incorrect data check"; },
     "we never read the zlib stream's Adler-32 trailer, libpng checks it", false},
    {"size limit", OURS_ONLY, [](const facts &f) { return f.w > 1000000 || f.h > 1000000; },
     "libpng refuses widths and heights above 1,000,000 by default; our limit is 2^24", false},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  // Anything else goes to other decoders of ours; libpng refuses it.
  if (size < 8 || size > (1u << 24) || std::memcmp(data, signature, 8) != 0) return 0;
  facts f = read_facts(data, size);
  // libpng allocates a chunk's claimed length before reading it: seconds of page faults.
  if ((uint64_t)f.w * f.h > MAX_PIXELS || f.huge_claim) return 0;

  int req_comp = req_comp_for(size);
  reference::decoded ref = reference::decode(bytes(data, data + size));
  ours got = decode_ours(data, size, req_comp);
  f.ref_error = ref.error;
  f.our_reason = got.reason;

  theirs want{.name = "libpng",
              .ok = ref.ok,
              .error = ref.error,
              .w = (int)ref.w,
              .h = (int)ref.h,
              .n = ref.channels,
              .bound = 0,
              .pixels = {}};
  if (got.ok && ref.ok) want.pixels = reference::convert(ref.pixels, ref.channels, req_comp);
  difference d;
  settle("diff_png", policies, judge(got, want, &d), f, got, want, d);
  return 0;
}
