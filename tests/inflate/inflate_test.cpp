// Inflate: hand-built streams (stored, fixed and dynamic blocks, every failure), the fixed-size
// forms' limit, output growth, and differential runs against zlib on streams made here with zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/inflate/bit_writer.h"
#include "tests/kit/stream_data.h"
#include "vek_image/image_internal.h"
#include "vek_image/inflate.h"
#include "vek_image/vek_image.h"

// The decoder's internals under test.
using namespace veki;

namespace {

using bytes = std::vector<uint8_t>;

// The result of one decode through an allocating form.
struct decoded {
  bool ok = false;
  bytes data;
  std::string failure;  // veki_last_failure() after a failed decode
};

// The reason is process-wide and kept until the next failure: forgotten before each decode, so
// what a test reads is what that decode stored.
void forget_failure() { set_failure(nullptr); }

decoded inflate_alloc_form(const bytes &in, bool zlib_header, int initial_size = 16384) {
  decoded r;
  int len = -12345;
  forget_failure();
  unsigned char *out =
      veki_inflate_alloc_sized_header(in.data(), (int)in.size(), initial_size, &len, zlib_header);
  if (out == nullptr) {
    const char *why = veki_last_failure();
    r.failure = why ? why : "(none)";
    return r;
  }
  r.ok = true;
  r.data.assign(out, out + len);
  std::free(out);
  return r;
}

// Decodes with the fixed form into a block of exactly `size` bytes, padded on both sides with
// guard bytes that must stay untouched.
decoded inflate_fixed_form(const bytes &in, bool zlib_header, int size) {
  constexpr int guard = 64;
  bytes block((size_t)size + 2 * guard, 0xA5);
  decoded r;
  forget_failure();
  const int n = zlib_header
                    ? veki_inflate_into(block.data() + guard, size, in.data(), (int)in.size())
                    : veki_inflate_raw_into(block.data() + guard, size, in.data(), (int)in.size());
  for (int i = 0; i < guard; ++i) {
    EXPECT_EQ(block[i], 0xA5) << "guard before the block written at " << i;
    EXPECT_EQ(block[guard + size + i], 0xA5) << "guard after the block written at " << i;
  }
  if (n < 0) {
    EXPECT_EQ(n, -1);
    const char *why = veki_last_failure();
    r.failure = why ? why : "(none)";
    return r;
  }
  r.ok = true;
  r.data.assign(block.begin() + guard, block.begin() + guard + n);
  return r;
}

bytes with_zlib_header(const bytes &raw) {
  bytes z(raw.size() + 2);
  z[0] = 0x78;  // CMF: deflate, 32K window
  z[1] = 0x9C;  // FLG: check bits, no dictionary
  std::copy(raw.begin(), raw.end(), z.begin() + 2);
  return z;
}

// Canonical codes from code lengths (RFC 1951 3.2.2).
std::vector<uint32_t> canonical_codes(const std::vector<int> &lens) {
  int count[16] = {};
  for (int l : lens) count[l]++;
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<uint32_t> codes(lens.size());
  for (size_t s = 0; s < lens.size(); ++s)
    if (lens[s] != 0) codes[s] = next[lens[s]]++;
  return codes;
}

// A dynamic block header whose code-length code gives every one of the 19 code-length symbols 5
// bits, so symbol s has code s; every length is then sent as itself, without repeats.
void put_dynamic_header(bit_writer &w, const std::vector<int> &litlen,
                        const std::vector<int> &dist) {
  w.put_bits((uint32_t)litlen.size() - 257, 5);   // HLIT
  w.put_bits((uint32_t)dist.size() - 1, 5);       // HDIST
  w.put_bits(19 - 4, 4);                          // HCLEN: all 19 code-length code lengths follow
  for (int i = 0; i < 19; ++i) w.put_bits(5, 3);  // each 5 bits
  for (int l : litlen) w.put_code((uint32_t)l, 5);
  for (int l : dist) w.put_code((uint32_t)l, 5);
}

// ---- Stored blocks ---------------------------------------------------------------------------

TEST(InflateStored, SingleBlockDecodesToItsBytesWhateverTheTrailer) {
  const bytes payload = {'v', 'e', 'k', 0, 255, 7};
  bit_writer w;
  w.put_bits(1, 1);  // final block
  w.put_bits(0, 2);  // type: stored
  w.align();
  w.put_byte(6);     // LEN, low byte
  w.put_byte(0);     //      high byte
  w.put_byte(0xF9);  // NLEN = ~LEN
  w.put_byte(0xFF);
  for (uint8_t b : payload) w.put_byte(b);
  const bytes stream = with_zlib_header(w.bytes);

  bytes wrong_trailer = stream;
  for (uint8_t b : {0xDE, 0xAD, 0xBE, 0xEF}) wrong_trailer.push_back(b);
  for (const bytes &in : {stream, wrong_trailer}) {
    decoded r = inflate_alloc_form(in, true);
    ASSERT_TRUE(r.ok) << r.failure;
    EXPECT_EQ(r.data, payload);
    r = inflate_fixed_form(in, true, (int)payload.size());
    ASSERT_TRUE(r.ok) << r.failure;
    EXPECT_EQ(r.data, payload);
  }
  const decoded raw = inflate_alloc_form(w.bytes, false);
  ASSERT_TRUE(raw.ok) << raw.failure;
  EXPECT_EQ(raw.data, payload);
}

TEST(InflateStored, EmptyStoredBlockAfterCompressedDataStartsAtTheNextByte) {
  bit_writer w;
  w.put_bits(0, 1);  // not final
  w.put_bits(1, 2);  // type: fixed
  put_fixed_literal(w, 'x');
  put_fixed_literal(w, 256);  // end of block, mid-byte
  w.put_bits(0, 1);           // not final
  w.put_bits(0, 2);           // type: stored; the rest of this byte is padding
  w.align();
  w.put_byte(0);  // LEN 0
  w.put_byte(0);
  w.put_byte(0xFF);  // NLEN
  w.put_byte(0xFF);
  w.put_bits(1, 1);  // final
  w.put_bits(0, 2);  // stored
  w.align();
  w.put_byte(2);
  w.put_byte(0);
  w.put_byte(0xFD);
  w.put_byte(0xFF);
  w.put_byte('y');
  w.put_byte('z');
  const decoded r = inflate_alloc_form(w.bytes, false);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(r.data, (bytes{'x', 'y', 'z'}));
}

// ---- Fixed blocks ----------------------------------------------------------------------------

TEST(InflateFixed, LiteralsAndALongestMatchAtDistanceOne) {
  bit_writer w;
  w.put_bits(1, 1);  // final
  w.put_bits(1, 2);  // fixed
  put_fixed_literal(w, 'a');
  put_fixed_literal(w, 200);  // a 9-bit literal
  put_fixed_literal(w, 285);  // length 258, no extra bits
  put_fixed_distance(w, 0);   // distance 1
  put_fixed_literal(w, 256);
  bytes expect = {'a'};
  expect.insert(expect.end(), 259, 200);
  const decoded r = inflate_alloc_form(w.bytes, false);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(r.data, expect);
}

TEST(InflateFixed, OverlappingMatchesRepeatTheirPeriod) {
  // For each period 1..12, write the period's first bytes, then one match of length 40.
  for (unsigned period = 1; period <= 12; ++period) {
    bit_writer w;
    w.put_bits(1, 1);
    w.put_bits(1, 2);
    bytes expect;
    for (unsigned i = 0; i < period; ++i) {
      put_fixed_literal(w, 'A' + i);
      expect.push_back((uint8_t)('A' + i));
    }
    put_fixed_literal(w, 273);  // length 35 + 3 extra bits
    w.put_bits(5, 3);           // length 40
    // Distance codes: 0-3 are 1-4; 4 (5-6, 1 extra), 5 (7-8), 6 (9-12, 2 extra).
    if (period <= 4) {
      put_fixed_distance(w, period - 1);
    } else if (period <= 6) {
      put_fixed_distance(w, 4);
      w.put_bits(period - 5, 1);
    } else if (period <= 8) {
      put_fixed_distance(w, 5);
      w.put_bits(period - 7, 1);
    } else {
      put_fixed_distance(w, 6);
      w.put_bits(period - 9, 2);
    }
    for (unsigned i = 0; i < 40; ++i) expect.push_back(expect[expect.size() - period]);
    put_fixed_literal(w, 256);
    for (int size : {(int)expect.size(), (int)expect.size() + 100}) {
      const decoded r = inflate_fixed_form(w.bytes, false, size);
      ASSERT_TRUE(r.ok) << "period " << period << ": " << r.failure;
      EXPECT_EQ(r.data, expect) << "period " << period << ", block " << size;
    }
    const decoded r = inflate_alloc_form(w.bytes, false, 0);
    ASSERT_TRUE(r.ok) << r.failure;
    EXPECT_EQ(r.data, expect) << "period " << period;
  }
}

// A stream whose last bytes were cut off runs on zero bits: the fixed code 0000000 is the end of
// block, so a block cut right before its end-of-block code still ends.
TEST(InflateFixed, EndOfBlockMadeOfZeroBitsPastTheInput) {
  bit_writer w;
  w.put_bits(1, 1);
  w.put_bits(1, 2);
  put_fixed_literal(w, 'q');  // 8 bits: the stream now ends 5 bits into its second byte
  const decoded r = inflate_alloc_form(w.bytes, false);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(r.data, bytes{'q'});
}

// ---- Dynamic blocks --------------------------------------------------------------------------

TEST(InflateDynamic, HandBuiltBlockWithShortCodes) {
  std::vector<int> litlen(259, 0);
  litlen['a'] = 2;
  litlen['b'] = 2;
  litlen['c'] = 3;
  litlen[256] = 3;  // end of block
  litlen[257] = 3;  // length 3
  litlen[258] = 3;  // length 4
  std::vector<int> dist(4, 0);
  dist[0] = 1;  // distance 1
  dist[3] = 1;  // distance 4
  const auto lc = canonical_codes(litlen);
  const auto dc = canonical_codes(dist);
  bit_writer w;
  w.put_bits(1, 1);  // final
  w.put_bits(2, 2);  // dynamic
  put_dynamic_header(w, litlen, dist);
  for (char c : std::string("abca")) w.put_code(lc[(uint8_t)c], litlen[(uint8_t)c]);
  w.put_code(lc[258], 3);  // length 4
  w.put_code(dc[3], 1);    // distance 4
  w.put_code(lc[257], 3);  // length 3
  w.put_code(dc[0], 1);    // distance 1
  w.put_code(lc[256], 3);
  const decoded r = inflate_alloc_form(with_zlib_header(w.bytes), true);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "abcaabcaaaa");
}

// Codes of 12 to 15 bits live beyond the decoder's first lookup; a code set with lengths 1 to 15
// reaches all of them.
TEST(InflateDynamic, CodesUpToFifteenBits) {
  std::vector<int> litlen(257, 0);
  for (int s = 0; s < 15; ++s) litlen[s] = s + 1;  // symbol s gets s + 1 bits
  litlen[256] = 15;                                // completes the code
  const std::vector<int> dist = {1};
  const auto lc = canonical_codes(litlen);
  bit_writer w;
  w.put_bits(1, 1);
  w.put_bits(2, 2);
  put_dynamic_header(w, litlen, dist);
  const bytes expect = {14, 13, 0, 10, 11, 12, 1, 9};
  for (uint8_t s : expect) w.put_code(lc[s], litlen[s]);
  w.put_code(lc[256], 15);
  const decoded r = inflate_alloc_form(w.bytes, false);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(r.data, expect);
}

// ---- Failures ------------------------------------------------------------------------------

struct failure_case {
  const char *name;
  bytes stream;  // raw deflate unless zlib_header
  bool zlib_header;
  const char *reason;
};

bytes stream_bad_block_type() {
  bit_writer w;
  w.put_bits(1, 1);  // final
  w.put_bits(3, 2);  // type 3: reserved
  return w.bytes;
}

bytes stream_stored(unsigned len, unsigned nlen, unsigned payload) {
  bit_writer w;
  w.put_bits(1, 1);
  w.put_bits(0, 2);  // stored
  w.align();
  w.put_byte(len & 0xFF);
  w.put_byte(len >> 8);
  w.put_byte(nlen & 0xFF);
  w.put_byte(nlen >> 8);
  for (unsigned i = 0; i < payload; ++i) w.put_byte((uint8_t)i);
  return w.bytes;
}

// A dynamic header with the given code-length code lengths (in code-length order, HCLEN of them),
// HLIT 257 and HDIST 1, followed by whatever `body` writes.
template <typename Body>
bytes stream_dynamic_raw(std::vector<int> codelen_lengths, Body body) {
  bit_writer w;
  w.put_bits(1, 1);                                     // final
  w.put_bits(2, 2);                                     // dynamic
  w.put_bits(0, 5);                                     // HLIT 257
  w.put_bits(0, 5);                                     // HDIST 1
  w.put_bits((uint32_t)codelen_lengths.size() - 4, 4);  // HCLEN
  for (int l : codelen_lengths) w.put_bits((uint32_t)l, 3);
  body(w);
  return w.bytes;
}

bytes stream_fixed(void (*body)(bit_writer &)) {
  bit_writer w;
  w.put_bits(1, 1);
  w.put_bits(1, 2);
  body(w);
  return w.bytes;
}

// A dynamic block with the given lengths, whose body is written by `body` with the codes.
template <typename Body>
bytes stream_dynamic(const std::vector<int> &litlen, const std::vector<int> &dist, Body body) {
  bit_writer w;
  w.put_bits(1, 1);
  w.put_bits(2, 2);
  put_dynamic_header(w, litlen, dist);
  body(w, canonical_codes(litlen), canonical_codes(dist));
  return w.bytes;
}

std::vector<failure_case> failure_cases() {
  std::vector<failure_case> c;
  // zlib header: (CMF * 256 + FLG) % 31, the dictionary flag, the method.
  c.push_back({"header check fails", {0x78, 0x9D, 0x03, 0x00}, true, "bad zlib header"});
  c.push_back({"preset dictionary", {0x78, 0xBB, 0x03, 0x00}, true, "no preset dict"});
  c.push_back({"method 9", {0x79, 0x18, 0x03, 0x00}, true, "bad compression"});
  c.push_back({"empty input with header", {}, true, "bad compression"});
  c.push_back({"block type 3", stream_bad_block_type(), false, VEKI_FAIL_BAD_BLOCK_TYPE});

  // Stored blocks.
  c.push_back({"NLEN not ~LEN", stream_stored(5, 0xFFFA ^ 1, 5), false, "zlib corrupt"});
  c.push_back({"stored longer than input", stream_stored(6, 0xFFF9, 5), false, "read past buffer"});
  c.push_back({"empty raw input", {}, false, "zlib corrupt"});  // zero bits: stored, LEN 0, NLEN 0

  // Code-length code: three codes of length 1 are over-subscribed.
  c.push_back({"over-subscribed code-length code",
               stream_dynamic_raw({1, 1, 1, 0}, [](bit_writer &) {}), false, "bad codelengths"});
  // Code-length code with one code: symbol 16 gets length 1 (code 0); the first code length read is
  // then a repeat of a previous length that does not exist.
  c.push_back({"repeat with no previous length",
               stream_dynamic_raw({1, 0, 0, 0},
                                  [](bit_writer &w) {
                                    w.put_code(0, 1);  // symbol 16
                                    w.put_bits(0, 2);  // repeat 3 times
                                  }),
               false, "bad codelengths"});
  // Code-length code with one code: symbol 0 (fourth in order) has code 0; code 1 matches nothing.
  c.push_back({"code-length symbol that does not decode",
               stream_dynamic_raw({0, 0, 0, 1},
                                  [](bit_writer &w) {
                                    w.put_code(0, 1);  // a length of 0
                                    w.put_code(1, 1);  // no such code
                                  }),
               false, "bad codelengths"});
  // Symbols 18 and 0 get 1-bit codes (0: code 0, 18: code 1). 258 lengths are due; two repeats of
  // 138 zeros give 276.
  c.push_back({"repeats overshoot HLIT + HDIST",
               stream_dynamic_raw({0, 0, 1, 1},
                                  [](bit_writer &w) {
                                    w.put_code(1, 1);    // symbol 18
                                    w.put_bits(127, 7);  // 138 zeros
                                    w.put_code(1, 1);
                                    w.put_bits(127, 7);  // 138 more
                                  }),
               false, "bad codelengths"});
  {
    std::vector<int> litlen(257, 0);
    litlen[0] = litlen[1] = litlen[2] = 1;  // three 1-bit codes
    litlen[256] = 2;
    c.push_back({"over-subscribed literal/length code",
                 stream_dynamic(litlen, {1}, [](bit_writer &, auto, auto) {}), false,
                 "bad codelengths"});
    std::vector<int> dist = {1, 1, 1};
    std::vector<int> ok_litlen(257, 0);
    ok_litlen[256] = 1;
    c.push_back({"over-subscribed distance code",
                 stream_dynamic(ok_litlen, dist, [](bit_writer &, auto, auto) {}), false,
                 "bad codelengths"});
  }
  // Literal/length code with only 'a' (code 0) and end of block (code 10); 11 matches nothing.
  {
    std::vector<int> litlen(257, 0);
    litlen['a'] = 1;
    litlen[256] = 2;
    c.push_back({"invalid literal/length code",
                 stream_dynamic(litlen, {1},
                                [](bit_writer &w, auto, auto) {
                                  w.put_code(0, 1);  // 'a'
                                  w.put_code(3, 2);  // unclaimed
                                }),
                 false, "bad huffman code"});
    // A 15-bit pattern beyond every code, in a code whose longest codes need the second lookup.
    std::vector<int> deep(257, 0);
    for (int s = 0; s < 14; ++s) deep[s] = s + 1;
    deep[256] = 15;  // code 111111111111110; 111111111111111 stays unclaimed
    c.push_back(
        {"invalid 15-bit code",
         stream_dynamic(deep, {1}, [](bit_writer &w, auto, auto) { w.put_code(0x7FFF, 15); }),
         false, "bad huffman code"});
    // No distance codes at all (HDIST 1 with length 0): a length symbol cannot find a distance.
    std::vector<int> lit_len(258, 0);
    lit_len['a'] = 1;
    lit_len[256] = 2;
    lit_len[257] = 2;
    c.push_back({"empty distance code",
                 stream_dynamic(lit_len, {0},
                                [](bit_writer &w, auto lc, auto) {
                                  w.put_code(lc['a'], 1);
                                  w.put_code(lc[257],
                                             2);  // length 3, then a distance that cannot decode
                                }),
                 false, "bad huffman code"});
  }
  // Codes RFC 1951 forbids, in the fixed code.
  c.push_back({"length symbol 286", stream_fixed([](bit_writer &w) {
                 put_fixed_literal(w, 'a');
                 put_fixed_literal(w, 286);
                 put_fixed_distance(w, 0);
                 put_fixed_literal(w, 256);
               }),
               false, "bad huffman code"});
  c.push_back({"length symbol 287", stream_fixed([](bit_writer &w) {
                 put_fixed_literal(w, 'a');
                 put_fixed_literal(w, 287);
                 put_fixed_distance(w, 0);
                 put_fixed_literal(w, 256);
               }),
               false, "bad huffman code"});
  // Distance codes 30 and 31 would give distance 0: a copy of bytes never written.
  for (unsigned code : {30u, 31u}) {
    bit_writer w;
    w.put_bits(1, 1);
    w.put_bits(1, 2);
    put_fixed_literal(w, 'a');
    put_fixed_literal(w, 257);  // length 3
    put_fixed_distance(w, code);
    put_fixed_literal(w, 256);
    c.push_back(
        {code == 30 ? "distance code 30" : "distance code 31", w.bytes, false, "bad huffman code"});
  }
  c.push_back({"distance before the start", stream_fixed([](bit_writer &w) {
                 put_fixed_literal(w, 'a');
                 put_fixed_literal(w, 'b');
                 put_fixed_literal(w, 257);  // length 3
                 put_fixed_distance(w, 2);   // distance 3: one byte before the start
                 put_fixed_literal(w, 256);
               }),
               false, "bad dist"});
  c.push_back({"match as the first symbol", stream_fixed([](bit_writer &w) {
                 put_fixed_literal(w, 257);
                 put_fixed_distance(w, 0);  // distance 1 with nothing written
                 put_fixed_literal(w, 256);
               }),
               false, "bad dist"});
  // A truncated dynamic block whose all-zero code is a literal: zero bits past the end would make
  // literals forever. The decoder stops after VEKI_INFLATE_MAX_OVERRUN bytes of them.
  {
    std::vector<int> litlen(257, 0);
    litlen[0] = 1;    // literal 0: code 0
    litlen[256] = 1;  // end of block: code 1
    c.push_back({"truncated stream running on zeros",
                 stream_dynamic(litlen, {1}, [](bit_writer &w, auto, auto) { w.put_code(0, 1); }),
                 false, "read past buffer"});
  }
  return c;
}

TEST(InflateFailures, EachReasonFromBothForms) {
  for (const failure_case &c : failure_cases()) {
    for (bool alloc : {true, false}) {
      const decoded r = alloc ? inflate_alloc_form(c.stream, c.zlib_header)
                              : inflate_fixed_form(c.stream, c.zlib_header, 1 << 20);
      EXPECT_FALSE(r.ok) << c.name << (alloc ? " (alloc)" : " (into)");
      EXPECT_EQ(r.failure, c.reason) << c.name << (alloc ? " (alloc)" : " (into)");
    }
  }
}

// The window field (CINFO, the high four bits of CMF) is not read: every value, the ones the zlib
// format forbids (above 7, a window above 32K) included, decodes the same stream.
TEST(InflateFailures, WindowFieldIsNotRead) {
  for (unsigned cinfo = 0; cinfo < 16; ++cinfo) {
    const unsigned cmf = cinfo << 4 | 8;
    const unsigned flg = (31 - cmf * 256 % 31) % 31;  // header check; no preset dictionary
    // A final fixed block holding just the end-of-block code (seven zero bits).
    const bytes stream = {(uint8_t)cmf, (uint8_t)flg, 0x03, 0x00};
    const decoded r = inflate_alloc_form(stream, true);
    EXPECT_TRUE(r.ok) << "CINFO " << cinfo << ": " << r.failure;
    EXPECT_TRUE(r.data.empty()) << "CINFO " << cinfo;
  }
}

// Zero bits past the end are bounded, but generously: the longest run of them that can still end a
// stream is a dynamic header whose last code lengths all come from zeros, followed by an end-of-block
// code made of zeros. Such a stream still decodes.
TEST(InflateFailures, ZeroBitsPastTheEndCanStillEndAStream) {
  bit_writer w;
  w.put_bits(0, 1);  // block 1: not final
  w.put_bits(1, 2);  // fixed
  for (char c : std::string("hello")) put_fixed_literal(w, (uint8_t)c);
  put_fixed_literal(w, 256);
  w.put_bits(1, 1);  // block 2: final
  w.put_bits(2, 2);  // dynamic
  std::vector<int> litlen(257, 0);
  litlen[256] = 1;  // end of block alone, code 0
  std::vector<int> dist(32, 0);
  put_dynamic_header(w, litlen, dist);
  // The 32 distance lengths (5 zero bits each: code-length symbol 0) and the end-of-block code are
  // all zero bits; cut them off, 161 bits in all.
  const size_t keep_bits = w.bytes.size() * 8 - (w.used == 8 ? 0 : 8 - w.used) - 32 * 5;
  bytes cut(w.bytes.begin(), w.bytes.begin() + (long)((keep_bits + 7) / 8));
  ASSERT_GT(w.bytes.size() + 1 - cut.size(), 16u)
      << "the test must run on more than a few zero bytes";
  decoded r = inflate_alloc_form(cut, false);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "hello");
  r = inflate_fixed_form(cut, false, 5);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "hello");
}

// ---- Output sizes ------------------------------------------------------------------------------

TEST(InflateOutput, FixedFormFailsOneByteShortAndFitsExactly) {
  const bytes data = stream_data::text_like(5000, 1);
  for (int level : {0, 1, 9}) {
    const bytes z = stream_data::zlib_compress(data, level);
    decoded r = inflate_fixed_form(z, true, (int)data.size());
    ASSERT_TRUE(r.ok) << "level " << level << ": " << r.failure;
    EXPECT_EQ(r.data, data);
    r = inflate_fixed_form(z, true, (int)data.size() - 1);
    EXPECT_FALSE(r.ok) << "level " << level;
    EXPECT_EQ(r.failure, "output buffer limit") << "level " << level;
    r = inflate_fixed_form(z, true, 0);
    EXPECT_EQ(r.failure, "output buffer limit") << "level " << level;
  }
  EXPECT_EQ(veki_inflate_into(nullptr, 0, stream_stored(0, 0xFFFF, 0).data(), 5), -1)
      << "raw stored data through the zlib form has no valid header";
  EXPECT_EQ(veki_inflate_raw_into(nullptr, 0, stream_stored(0, 0xFFFF, 0).data(), 5), 0);
}

TEST(InflateOutput, AnyInitialSizeGrows) {
  const bytes data = stream_data::photo_like(300, 200, 3, 2);
  const bytes z = stream_data::zlib_compress(data, 6);
  for (int initial :
       {0, 1, 2, 7, 1000, (int)data.size() - 1, (int)data.size(), (int)data.size() + 1, -5}) {
    const decoded r = inflate_alloc_form(z, true, initial);
    ASSERT_TRUE(r.ok) << "initial " << initial << ": " << r.failure;
    EXPECT_EQ(r.data, data) << "initial " << initial;
  }
  // Stored blocks grow the output too.
  const bytes stored = stream_data::zlib_compress(data, 0);
  const decoded r = inflate_alloc_form(stored, true, 0);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_EQ(r.data, data);
}

TEST(InflateOutput, EntryPointsAgree) {
  const bytes data = stream_data::text_like(70000, 3);
  const bytes z = stream_data::zlib_compress(data, 6);
  const bytes raw = stream_data::deflate_raw(data, 6);
  int len = -1;
  unsigned char *out = veki_inflate_alloc(z.data(), (int)z.size(), &len);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(bytes(out, out + len), data);
  std::free(out);
  out = veki_inflate_alloc_sized(z.data(), (int)z.size(), 10, nullptr);  // no length wanted
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::memcmp(out, data.data(), data.size()), 0);
  std::free(out);
  out = veki_inflate_raw_alloc(raw.data(), (int)raw.size(), &len);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(bytes(out, out + len), data);
  std::free(out);
  out = veki_inflate_alloc_sized_header(raw.data(), (int)raw.size(), 16384, &len, 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(bytes(out, out + len), data);
  std::free(out);
  bytes block(data.size());
  EXPECT_EQ(veki_inflate_raw_into(block.data(), (int)block.size(), raw.data(), (int)raw.size()),
            (int)data.size());
  EXPECT_EQ(block, data);
  // A raw stream through a header-parsing form, and a zlib stream through a raw form, fail.
  EXPECT_EQ(veki_inflate_alloc(raw.data(), (int)raw.size(), &len), nullptr);
  EXPECT_EQ(veki_inflate_raw_into(block.data(), (int)block.size(), z.data(), (int)z.size()), -1);
  // A negative input length reads as empty input.
  forget_failure();
  EXPECT_EQ(veki_inflate_raw_into(block.data(), (int)block.size(), raw.data(), -3), -1);
  EXPECT_STREQ(veki_last_failure(), "zlib corrupt");
}

// ---- Against zlib ----------------------------------------------------------------------------

struct data_kind {
  const char *name;
  bytes (*make)(size_t size, unsigned seed);
};

bytes make_text(size_t n, unsigned seed) { return stream_data::text_like(n, seed); }
bytes make_photo(size_t n, unsigned seed) {
  return stream_data::photo_like(512, (int)(n / 1536 + 1), 3, seed);
}
bytes make_flat(size_t n, unsigned seed) { return stream_data::flat_art(n, seed); }
bytes make_noise(size_t n, unsigned seed) { return stream_data::noise(n, seed); }

TEST(InflateDifferential, ZlibLevelsStrategiesAndSizes) {
  const data_kind kinds[] = {
      {"text", make_text}, {"photo", make_photo}, {"flat", make_flat}, {"noise", make_noise}};
  const size_t sizes[] = {0, 1, 2, 57, 258, 1000, 33000, 70000, 300000};
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  int runs = 0;
  for (const data_kind &k : kinds) {
    for (size_t size : sizes) {
      bytes data = k.make(size, (unsigned)size);
      data.resize(std::min(data.size(), size));
      for (int level = 0; level <= 9; ++level) {
        for (int strategy : strategies) {
          if (level == 0 && strategy != Z_DEFAULT_STRATEGY) continue;
          const bytes z = stream_data::zlib_compress(data, level, strategy);
          ASSERT_EQ(stream_data::zlib_uncompress(z, data.size()), data) << "the control disagrees";
          const decoded r = inflate_alloc_form(z, true);
          ASSERT_TRUE(r.ok) << k.name << " " << size << " level " << level << " strategy "
                            << strategy << ": " << r.failure;
          ASSERT_EQ(r.data, data) << k.name << " " << size << " level " << level << " strategy "
                                  << strategy;
          const decoded f = inflate_fixed_form(z, true, (int)data.size());
          ASSERT_TRUE(f.ok) << k.name << " " << size << " level " << level << ": " << f.failure;
          ASSERT_EQ(f.data, data);
          ++runs;
        }
      }
    }
  }
  EXPECT_GT(runs, 1000);
}

// Flushes and level changes in the middle of a stream give empty stored blocks and stored blocks
// between compressed ones, at every bit position.
TEST(InflateDifferential, FlushesAndLevelChangesMidStream) {
  const bytes text = stream_data::text_like(200000, 9);
  for (unsigned seed = 0; seed < 12; ++seed) {
    const bytes z = stream_data::zlib_compress_chopped(text, seed);
    const decoded r = inflate_alloc_form(z, true, 0);
    ASSERT_TRUE(r.ok) << "seed " << seed << ": " << r.failure;
    ASSERT_EQ(r.data, text) << "seed " << seed;
  }
}

// Every prefix of a small stream: the decoder must fail or produce a prefix-consistent result, never
// read outside the input (the sanitizer build checks that) and never succeed with wrong bytes
// unless zero bits completed it.
TEST(InflateDifferential, EveryTruncationFailsCleanly) {
  const bytes data = stream_data::text_like(3000, 4);
  for (int level : {0, 1, 6, 9}) {
    const bytes z = stream_data::zlib_compress(data, level);
    for (size_t cut = 0; cut < z.size(); ++cut) {
      // An exact-size heap copy so any read past the end is caught by the sanitizers.
      unsigned char *in = (unsigned char *)std::malloc(cut ? cut : 1);
      std::memcpy(in, z.data(), cut);
      int len = 0;
      forget_failure();
      unsigned char *out = veki_inflate_alloc(in, (int)cut, &len);
      if (out != nullptr) {
        ASSERT_LE((size_t)len, data.size() + 64 * 258) << "level " << level << " cut " << cut;
        std::free(out);
      } else {
        ASSERT_NE(veki_last_failure(), nullptr);
      }
      std::free(in);
    }
  }
}

// ---- Streaming: input in pieces, output taken as it comes --------------------------------------

// How the input is cut: every piece is its own exact-size heap block, so a read past a piece's end
// is caught by the sanitizers. Piece sizes cycle through `sizes`.
struct piece_source {
  std::vector<unsigned char *> pieces;
  std::vector<size_t> lens;
  size_t next = 0;
  piece_source(const bytes &in, const std::vector<size_t> &sizes) {
    for (size_t at = 0, i = 0; at < in.size(); ++i) {
      const size_t n = std::min(sizes[i % sizes.size()], in.size() - at);
      unsigned char *p = (unsigned char *)std::malloc(n);
      std::memcpy(p, in.data() + at, n);
      pieces.push_back(p);
      lens.push_back(n);
      at += n;
    }
  }
  ~piece_source() {
    for (unsigned char *p : pieces) std::free(p);
  }
  static const unsigned char *give(void *user, size_t *len) {
    piece_source *src = (piece_source *)user;
    if (src->next == src->pieces.size()) {
      *len = 0;
      return nullptr;
    }
    *len = src->lens[src->next];
    return src->pieces[src->next++];
  }
};

// What a sink takes of each offer.
enum take_rule {
  TAKE_ALL,    // everything (hold 0)
  TAKE_UNITS,  // whole units of hold + 1 bytes, as rows of a picture
  TAKE_LEAVE,  // all but the last `hold` bytes: the longest tail allowed, every time
};

struct taking_sink {
  take_rule rule;
  size_t hold;
  bytes taken;
  static size_t take(void *user, const unsigned char *data, size_t len) {
    taking_sink *k = (taking_sink *)user;
    size_t n = len;
    if (k->rule == TAKE_UNITS) n = len / (k->hold + 1) * (k->hold + 1);
    if (k->rule == TAKE_LEAVE) n = len > k->hold ? len - k->hold : 0;
    k->taken.insert(k->taken.end(), data, data + n);
    return n;
  }
};

struct streamed {
  bool ok = false;
  uint64_t produced = 0;
  bytes taken;
  std::string failure;
};

streamed inflate_streamed_form(const bytes &in, bool zlib_header, const std::vector<size_t> &pieces,
                               take_rule rule, size_t hold, size_t expected) {
  piece_source src(in, pieces);
  taking_sink k{rule, rule == TAKE_ALL ? 0 : hold, {}};
  const inflate_source source = {piece_source::give, &src};
  const inflate_sink sink = {taking_sink::take, &k, k.hold};
  streamed r;
  forget_failure();
  r.ok = inflate_streamed(source, sink, expected, zlib_header, &r.produced);
  if (!r.ok) r.failure = veki_last_failure() ? veki_last_failure() : "(none)";
  r.taken = std::move(k.taken);
  return r;
}

// The ways of cutting the input and taking the output that the streaming tests go through.
struct stream_shape {
  std::vector<size_t> pieces;
  take_rule rule;
  size_t hold;
  size_t expected;
};

const stream_shape stream_shapes[] = {
    {{1}, TAKE_ALL, 0, 0},                        // a byte at a time
    {{1u << 30}, TAKE_UNITS, 24000, 1u << 30},    // one piece, wide rows
    {{7, 1, 3000, 2}, TAKE_LEAVE, 5000, 100},     // pieces around the join's size, a long tail
    {{8192}, TAKE_UNITS, 12, 1u << 20},           // a PNG writer's IDAT chunks, short rows
    {{65536, 5, 1023, 1025}, TAKE_LEAVE, 1, 0},   // pieces just around the input margin
    {{4097, 300000}, TAKE_UNITS, 70000, 500000},  // rows longer than the window
};

// The taken bytes are the stream's first bytes, the untaken tail shorter than a unit (all of it
// when every byte is taken), and the total is the stream's.
void expect_streamed_output(const streamed &r, const bytes &want, const stream_shape &shape,
                            const std::string &what) {
  ASSERT_TRUE(r.ok) << what << ": " << r.failure;
  EXPECT_EQ(r.produced, want.size()) << what;
  ASSERT_LE(r.taken.size(), want.size()) << what;
  EXPECT_TRUE(std::equal(r.taken.begin(), r.taken.end(), want.begin())) << what;
  const size_t left = want.size() - r.taken.size();
  const size_t most = shape.rule == TAKE_ALL ? 0 : shape.hold;
  EXPECT_LE(left, most) << what;
  if (shape.rule == TAKE_LEAVE) {
    EXPECT_EQ(left, std::min(want.size(), shape.hold)) << what;
  }
}

TEST(InflateStreaming, SameOutputWhateverThePiecesAndTheTaking) {
  const data_kind kinds[] = {
      {"text", make_text}, {"photo", make_photo}, {"flat", make_flat}, {"noise", make_noise}};
  for (const data_kind &k : kinds) {
    for (size_t size : {0, 1, 40000, 400000}) {
      bytes data = k.make(size, (unsigned)size + 1);
      data.resize(std::min(data.size(), size));
      for (int level : {0, 1, 9}) {
        const bytes z = stream_data::zlib_compress(data, level);
        for (size_t i = 0; i < std::size(stream_shapes); ++i) {
          // A byte at a time is slow under the sanitizers: small streams only.
          if (stream_shapes[i].pieces[0] == 1 && z.size() > 50000) continue;
          const stream_shape &shape = stream_shapes[i];
          const streamed r =
              inflate_streamed_form(z, true, shape.pieces, shape.rule, shape.hold, shape.expected);
          expect_streamed_output(r, data, shape,
                                 std::string(k.name) + " " + std::to_string(size) + " level " +
                                     std::to_string(level) + " shape " + std::to_string(i));
        }
      }
    }
  }
}

// Stored blocks between compressed ones, empty ones, at every bit position; raw deflate too.
TEST(InflateStreaming, FlushesStoredBlocksAndRawData) {
  const bytes text = stream_data::text_like(200000, 9);
  for (unsigned seed = 0; seed < 6; ++seed) {
    const bytes z = stream_data::zlib_compress_chopped(text, seed);
    for (size_t i = 1; i < std::size(stream_shapes); ++i) {
      const stream_shape &shape = stream_shapes[i];
      const streamed r =
          inflate_streamed_form(z, true, shape.pieces, shape.rule, shape.hold, shape.expected);
      expect_streamed_output(r, text, shape,
                             "seed " + std::to_string(seed) + " shape " + std::to_string(i));
    }
  }
  const bytes raw = stream_data::deflate_raw(text, 0);  // stored blocks only
  const streamed r = inflate_streamed_form(raw, false, {3, 65535, 70000}, TAKE_ALL, 0, 0);
  expect_streamed_output(r, text, {{3}, TAKE_ALL, 0, 0}, "raw stored");
}

// Matches reaching back the whole 32K, made right after the window has slid: stored blocks of
// noise of several lengths, each followed by a fixed block with one match of length 258 from
// exactly 32768 bytes back. (zlib itself never reaches that far.)
TEST(InflateStreaming, MatchesFromTheFarEndOfTheWindow) {
  bit_writer w;
  bytes want;
  const bytes noise = stream_data::noise(65535, 11);
  for (size_t len : {40000, 65535, 33000, 1000, 65535, 60000, 32768, 50000}) {
    w.put_bits(0, 1);  // not final
    w.put_bits(0, 2);  // stored
    w.align();
    w.put_byte((uint8_t)len);  // LEN, little-endian
    w.put_byte((uint8_t)(len >> 8));
    w.put_byte((uint8_t)~len);  // NLEN
    w.put_byte((uint8_t)(~len >> 8));
    for (size_t i = 0; i < len; ++i) w.put_byte(noise[i]);
    want.insert(want.end(), noise.begin(), noise.begin() + (ptrdiff_t)len);
    w.put_bits(0, 1);           // not final
    w.put_bits(1, 2);           // fixed
    put_fixed_literal(w, 285);  // length 258
    put_fixed_distance(w, 29);  // distance 24577 + 13 extra bits
    w.put_bits(8191, 13);       // 32768
    put_fixed_literal(w, 256);
    for (size_t i = 0; i < 258; ++i) want.push_back(want[want.size() - 32768]);
  }
  w.put_bits(1, 1);  // final, fixed, empty
  w.put_bits(1, 2);
  put_fixed_literal(w, 256);
  const decoded block = inflate_alloc_form(w.bytes, false);
  ASSERT_TRUE(block.ok) << block.failure;
  ASSERT_EQ(block.data, want);
  for (size_t i = 0; i < std::size(stream_shapes); ++i) {
    const stream_shape &shape = stream_shapes[i];
    const streamed r =
        inflate_streamed_form(w.bytes, false, shape.pieces, shape.rule, shape.hold, shape.expected);
    expect_streamed_output(r, want, shape, "shape " + std::to_string(i));
  }
}

// Every failure fails the same way streamed, in one piece or a byte at a time.
TEST(InflateStreaming, EachFailureAsTheBlockFormsGiveIt) {
  for (const failure_case &c : failure_cases()) {
    for (size_t piece : {(size_t)1, (size_t)1 << 30}) {
      const streamed r = inflate_streamed_form(c.stream, c.zlib_header, {piece}, TAKE_ALL, 0, 0);
      EXPECT_FALSE(r.ok) << c.name << " pieces of " << piece;
      EXPECT_EQ(r.failure, c.reason) << c.name << " pieces of " << piece;
    }
  }
}

// Every prefix of a stream decodes, or fails, exactly as the allocating form does it.
TEST(InflateStreaming, EveryTruncationAsTheBlockForms) {
  const bytes data = stream_data::text_like(3000, 4);
  for (int level : {0, 6}) {
    const bytes z = stream_data::zlib_compress(data, level);
    for (size_t cut = 0; cut < z.size(); ++cut) {
      const bytes in(z.begin(), z.begin() + (ptrdiff_t)cut);
      const decoded want = inflate_alloc_form(in, true);
      const streamed r = inflate_streamed_form(in, true, {cut % 5 + 1, 900}, TAKE_ALL, 0, 0);
      ASSERT_EQ(r.ok, want.ok) << "level " << level << " cut " << cut;
      if (want.ok)
        ASSERT_EQ(r.taken, want.data) << "level " << level << " cut " << cut;
      else
        ASSERT_EQ(r.failure, want.failure) << "level " << level << " cut " << cut;
    }
  }
}

}  // namespace
