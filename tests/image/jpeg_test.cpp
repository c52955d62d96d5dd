// The JPEG decoder on files built field by field: every failure reason, the safety cases, the
// narrow and unusual upsampling rules, and every entry point of the library.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "tests/kit/jpeg_builder.h"
#include "tests/image/temp_dir.h"
#include "vek_image/image_internal.h"
#include "vek_image/vek_image.h"

// The decoder's internals under test.
using namespace veki;

namespace {

using jpeg_builder::bytes;
using jpeg_builder::writer;

const uint8_t ones[64] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                          1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                          1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
const int one_code[16] = {1};  // a single code of length 1: "0"

// The parts of the smallest grey file: 8 x 8, one block whose DC difference and AC end-of-block
// are both the one-bit code 0, padded with 1 bits: 0b00111111. Every sample decodes to 128.
struct grey_file {
  int width = 8, height = 8;
  std::function<void(writer &)> before_tables = [](writer &) {};
  std::function<void(writer &)> tables = [](writer &wr) {
    wr.dqt(0, ones);
    wr.dht(0, 0, one_code, {0});
    wr.dht(1, 0, one_code, {0});
  };
  std::function<void(writer &, int, int)> frame = [](writer &wr, int w, int h) {
    wr.sof(w, h, {{1, 1, 1, 0}});
  };
  std::function<void(writer &)> scan = [](writer &wr) { wr.sos({{1, 0, 0}}); };
  bytes data = {0x3f};
  std::function<void(writer &)> tail = [](writer &wr) { wr.eoi(); };
  bytes build() const {
    writer wr;
    wr.soi();
    before_tables(wr);
    tables(wr);
    frame(wr, width, height);
    scan(wr);
    wr.raw(data);
    tail(wr);
    return wr.out;
  }
};

// jpeg_load straight on a memory context, so the reason is the decoder's own and not the
// dispatcher's.
struct load_result {
  unsigned char *pixels;
  const char *reason;
  int w, h, n;
};
load_result load_direct(const bytes &file, int req_comp = 0) {
  veki_context s;
  context_from_memory(&s, file.data(), (int)file.size());
  load_result r{};
  set_failure(nullptr);
  r.pixels = jpeg_load(&s, &r.w, &r.h, &r.n, req_comp);
  r.reason = veki_last_failure();
  return r;
}

struct failure_case {
  const char *name;
  std::function<bytes()> build;
  const char *reason;
};

grey_file with(std::function<void(grey_file &)> change) {
  grey_file f;
  change(f);
  return f;
}

// Scan headers whose band or bit positions the frame type does not allow. Each file is the grey
// file with its frame type, and for two scan components a three-component frame.
struct scan_case {
  const char *name;
  int frame_marker;  // 0xc0 baseline, 0xc2 progressive
  int components;    // in the scan
  int ss, se, ahal;  // spectral start and end; successive approximation high and low nibbles
  const char *reason;
};
const scan_case bad_scan_cases[] = {
    {"spectral start 1", 0xc0, 1, 1, 63, 0x00, "bad SOS"},
    {"successive approximation", 0xc0, 1, 0, 63, 0x10, "bad SOS"},
    {"progressive AC band over two components", 0xc2, 2, 1, 5, 0x00, "bad SOS"},
    {"progressive DC scan that runs into the AC band", 0xc2, 1, 0, 5, 0x00, "bad SOS"},
    {"progressive band ending before it starts", 0xc2, 1, 6, 5, 0x00, "bad SOS"},
    {"progressive band past coefficient 63", 0xc2, 1, 1, 64, 0x00, "bad SOS"},
    {"progressive refinement by two bits", 0xc2, 1, 0, 0, 0x31, "bad SOS"},
    {"progressive first pass at bit 14", 0xc2, 1, 0, 0, 0x0e, "bad SOS"},
};

bytes bad_scan_file(const scan_case &c) {
  return with([&c](grey_file &f) {
           f.frame = [&c](writer &wr, int w, int h) {
             if (c.components == 1)
               wr.sof(w, h, {{1, 1, 1, 0}}, c.frame_marker);
             else
               wr.sof(w, h, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}, c.frame_marker);
           };
           f.scan = [&c](writer &wr) {
             if (c.components == 1)
               wr.sos({{1, 0, 0}}, c.ss, c.se, c.ahal);
             else
               wr.sos({{1, 0, 0}, {2, 0, 0}}, c.ss, c.se, c.ahal);
           };
         })
      .build();
}

std::vector<failure_case> built_cases();

// Every failure file: the ones built one by one, then the bad scan headers.
const std::vector<failure_case> &failure_cases() {
  static const std::vector<failure_case> cases = [] {
    std::vector<failure_case> all = built_cases();
    for (const scan_case &c : bad_scan_cases)
      all.push_back({c.name, [&c] { return bad_scan_file(c); }, c.reason});
    return all;
  }();
  return cases;
}

std::vector<failure_case> built_cases() {
  const std::vector<failure_case> cases = {
      {"first marker is EOI",
       [] {
         return bytes{0xff, 0xd9, 0xff, 0xd8};
       },
       "no SOI"},
      {"first byte not a marker",
       [] {
         return bytes{0x00, 0xff, 0xd8};
       },
       "no SOI"},
      {"input ends after the tables",
       [] {
         writer wr;
         wr.soi();
         wr.dqt(0, ones);
         return wr.out;
       },
       "no SOF"},
      {"frame ends before any scan",
       [] {
         writer wr;
         wr.soi();
         wr.dqt(0, ones);
         wr.sof(8, 8, {{1, 1, 1, 0}});
         wr.eoi();
         return wr.out;
       },
       "no image"},
      {"no marker after SOI",
       [] {
         return bytes{0xff, 0xd8, 0x00, 0x12};
       },
       "expected marker"},
      {"truncated after the scan data",
       [] {
         bytes b = grey_file().build();
         b.resize(b.size() - 2);  // no EOI
         return b;
       },
       "expected marker"},
      {"lossless frame",
       [] {
         return with([](grey_file &f) {
                  f.frame = [](writer &wr, int w, int h) { wr.sof(w, h, {{1, 1, 1, 0}}, 0xc3); };
                })
             .build();
       },
       "lossless jpeg"},
      {"hierarchical frame",
       [] {
         return with([](grey_file &f) {
                  f.frame = [](writer &wr, int w, int h) { wr.sof(w, h, {{1, 1, 1, 0}}, 0xc5); };
                })
             .build();
       },
       "hierarchical jpeg"},
      {"arithmetic progressive frame",
       [] {
         return with([](grey_file &f) {
                  f.frame = [](writer &wr, int w, int h) { wr.sof(w, h, {{1, 1, 1, 0}}, 0xca); };
                })
             .build();
       },
       "arithmetic jpeg"},
      {"arithmetic conditioning table before the frame",
       [] {
         return with([](grey_file &f) {
                  f.before_tables = [](writer &wr) { wr.segment(0xcc, {0x00, 0x10}); };
                })
             .build();
       },
       "arithmetic jpeg"},
      {"scan before the frame",
       [] {
         writer wr;
         wr.soi();
         wr.sos({{1, 0, 0}});
         return wr.out;
       },
       "unknown marker"},
      {"DNL after the scan",
       [] {
         return with([](grey_file &f) {
                  f.tail = [](writer &wr) {
                    wr.segment(0xdc, {0, 8});
                    wr.eoi();
                  };
                })
             .build();
       },
       "unknown marker"},
      {"DRI length 5",
       [] {
         return with([](grey_file &f) {
                  f.before_tables = [](writer &wr) { wr.segment(0xdd, {0, 1, 0}); };
                })
             .build();
       },
       "bad DRI len"},
      {"DQT precision 2",
       [] {
         return with([](grey_file &f) { f.tables = [](writer &wr) { wr.dqt(0, ones, 2); }; })
             .build();
       },
       "bad DQT type"},
      {"16-bit DQT entries in an 8-bit length",
       [] {
         return with([](grey_file &f) { f.tables = [](writer &wr) { wr.dqt(0, ones, 1); }; })
             .build();
       },
       "bad DQT len"},
      {"DQT table 4",
       [] {
         return with([](grey_file &f) { f.tables = [](writer &wr) { wr.dqt(4, ones); }; }).build();
       },
       "bad DQT table"},
      {"DQT length one short",
       [] {
         return with([](grey_file &f) {
                  f.tables = [](writer &wr) {
                    bytes p{0};
                    p.insert(p.end(), ones, ones + 64);
                    wr.segment(0xdb, p, 2 + 64);
                  };
                })
             .build();
       },
       "bad DQT len"},
      {"DHT class 2",
       [] {
         return with([](grey_file &f) {
                  f.tables = [](writer &wr) { wr.dht(2, 0, one_code, {0}); };
                })
             .build();
       },
       "bad DHT header"},
      {"DHT table 4",
       [] {
         return with([](grey_file &f) {
                  f.tables = [](writer &wr) { wr.dht(0, 4, one_code, {0}); };
                })
             .build();
       },
       "bad DHT header"},
      {"DHT counts adding up to 257",
       [] {
         return with([](grey_file &f) {
                  f.tables = [](writer &wr) {
                    int counts[16] = {};
                    counts[15] = 255;
                    counts[14] = 2;
                    wr.dht(1, 0, counts, bytes(257, 1));
                  };
                })
             .build();
       },
       "bad DHT counts"},
      {"DHT counts adding up to 16 x 255",
       [] {
         return with([](grey_file &f) {
                  f.tables = [](writer &wr) {
                    int counts[16];
                    for (int &c : counts) c = 255;
                    wr.dht(0, 1, counts, bytes(300, 7));
                  };
                })
             .build();
       },
       "bad DHT counts"},
      {"DHT length one short",
       [] {
         return with([](grey_file &f) {
                  f.tables = [](writer &wr) {
                    bytes p{0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
                    wr.segment(0xc4, p, 2 + 17);
                  };
                })
             .build();
       },
       "bad DHT len"},
      {"three codes of length 1",
       [] {
         return with([](grey_file &f) {
                  f.tables = [](writer &wr) {
                    int counts[16] = {3};
                    wr.dht(0, 0, counts, {0, 1, 2});
                  };
                })
             .build();
       },
       "bad code lengths"},
      {"12-bit samples",
       [] {
         return with([](grey_file &f) {
                  f.frame = [](writer &wr, int w, int h) {
                    wr.sof(w, h, {{1, 1, 1, 0}}, 0xc1, 12);
                  };
                })
             .build();
       },
       "only 8-bit"},
      {"four components",
       [] {
         return with([](grey_file &f) {
                  f.frame = [](writer &wr, int w, int h) {
                    wr.sof(w, h, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}, {4, 1, 1, 0}});
                  };
                })
             .build();
       },
       "4-component jpeg"},
      {"65535 x 65535",
       [] {
         return with([](grey_file &f) {
                  f.width = 65535;
                  f.height = 65535;
                })
             .build();
       },
       "too large"},
      {"scan with no components",
       [] {
         return with([](grey_file &f) {
                  f.scan = [](writer &wr) { wr.segment(0xda, {0, 0, 63, 0}); };
                })
             .build();
       },
       "bad SOS component count"},
      {"scan with more components than the frame",
       [] {
         return with([](grey_file &f) {
                  f.scan = [](writer &wr) { wr.sos({{1, 0, 0}, {1, 0, 0}}); };
                })
             .build();
       },
       "bad SOS component count"},
      {"scan length off by one",
       [] {
         return with([](grey_file &f) {
                  f.scan = [](writer &wr) { wr.segment(0xda, {1, 1, 0x00, 0, 63, 0}, 9); };
                })
             .build();
       },
       "bad SOS len"},
      {"scan component id not in the frame",
       [] {
         return with([](grey_file &f) { f.scan = [](writer &wr) {
                                          wr.sos({{9, 0, 0}});
                                        }; })
             .build();
       },
       "bad SOS component ID"},
      {"DC table 4",
       [] {
         return with([](grey_file &f) { f.scan = [](writer &wr) {
                                          wr.sos({{1, 4, 0}});
                                        }; })
             .build();
       },
       "bad DC huff"},
      {"AC table 4",
       [] {
         return with([](grey_file &f) { f.scan = [](writer &wr) {
                                          wr.sos({{1, 0, 4}});
                                        }; })
             .build();
       },
       "bad AC huff"},
      {"progressive file cut before its first scan",
       [] {
         writer wr;
         wr.soi();
         wr.dqt(0, ones);
         wr.sof(8, 8, {{1, 1, 1, 0}}, 0xc2);
         return wr.out;
       },
       "expected marker"},
      {"code the table lacks",
       [] {
         // 0xFF 0x00 is the data byte 0xFF: the DC code "1..." that the one-code table lacks.
         return with([](grey_file &f) { f.data = {0xff, 0x00}; }).build();
       },
       "bad huffman code"},
      {"table that no DHT defined",
       [] {
         return with([](grey_file &f) { f.scan = [](writer &wr) {
                                          wr.sos({{1, 1, 0}});
                                        }; })
             .build();
       },
       "bad huffman code"},
      {"DC category 16",
       [] {
         return with([](grey_file &f) {
                  f.tables = [](writer &wr) {
                    wr.dqt(0, ones);
                    wr.dht(0, 0, one_code, {16});
                    wr.dht(1, 0, one_code, {0});
                  };
                })
             .build();
       },
       "bad huffman code"},
      {"stray byte after the scan data",
       [] {
         // The bit buffer reads a few bytes ahead; the zeros after the block are skipped, the
         // 0x12 is not.
         return with([](grey_file &f) { f.data = {0x3f, 0, 0, 0, 0, 0, 0, 0x12}; }).build();
       },
       "junk after scan data"},
  };
  return cases;
}

// The frame header's check on its own, field by field. Lf counts itself, the precision, the
// size and count bytes (8 in all) and 3 bytes per component.
struct frame_case {
  const char *name;
  jpeg_frame_fields fields;  // length, precision, height, width, count, {id, h, v, tq}...
  const char *reason;        // null: accepted
};
const frame_case frame_cases[] = {
    {"grey", {11, 8, 8, 8, 1, {{1, 1, 1, 0}}}, nullptr},
    {"colour 4:2:0", {17, 8, 16, 16, 3, {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}}, nullptr},
    {"ids from 0, largest factors, last table",
     {17, 8, 65535, 65535, 3, {{0, 4, 4, 3}, {1, 4, 4, 3}, {2, 1, 1, 3}}},
     nullptr},
    {"length 10", {10, 8, 8, 8, 1, {{1, 1, 1, 0}}}, "bad SOF len"},
    {"length 10 before a bad precision", {10, 12, 8, 8, 1, {{1, 1, 1, 0}}}, "bad SOF len"},
    {"length not 8 + 3 x components", {14, 8, 8, 8, 1, {{1, 1, 1, 0}}}, "bad SOF len"},
    {"colour with a grey length",
     {11, 8, 8, 8, 3, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}},
     "bad SOF len"},
    {"12-bit samples", {11, 12, 8, 8, 1, {{1, 1, 1, 0}}}, "only 8-bit"},
    {"16-bit samples", {11, 16, 8, 8, 1, {{1, 1, 1, 0}}}, "only 8-bit"},
    {"height 0", {11, 8, 0, 8, 1, {{1, 1, 1, 0}}}, "no header height"},
    {"width 0", {11, 8, 8, 0, 1, {{1, 1, 1, 0}}}, "0 width"},
    {"no components", {11, 8, 8, 8, 0, {}}, "bad component count"},
    {"two components", {14, 8, 8, 8, 2, {{1, 1, 1, 0}, {2, 1, 1, 0}}}, "bad component count"},
    {"four components (CMYK)",
     {20, 8, 8, 8, 4, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}, {4, 1, 1, 0}}},
     "4-component jpeg"},
    {"five components", {23, 8, 8, 8, 5, {}}, "bad component count"},
    {"component id 5", {11, 8, 8, 8, 1, {{5, 1, 1, 0}}}, "bad component ID"},
    {"ids 1, 2, 4",
     {17, 8, 8, 8, 3, {{1, 1, 1, 0}, {2, 1, 1, 0}, {4, 1, 1, 0}}},
     "bad component ID"},
    {"ids 'R', 'G', 'B'",
     {17, 8, 8, 8, 3, {{'R', 1, 1, 0}, {'G', 1, 1, 0}, {'B', 1, 1, 0}}},
     nullptr},
    {"ids 'R', 'B', 'G'",
     {17, 8, 8, 8, 3, {{'R', 1, 1, 0}, {'B', 1, 1, 0}, {'G', 1, 1, 0}}},
     "bad component ID"},
    {"grey named 'R'", {11, 8, 8, 8, 1, {{'R', 1, 1, 0}}}, "bad component ID"},
    {"H 0", {11, 8, 8, 8, 1, {{1, 0, 1, 0}}}, "bad H"},
    {"H 5", {11, 8, 8, 8, 1, {{1, 5, 1, 0}}}, "bad H"},
    {"V 0", {11, 8, 8, 8, 1, {{1, 1, 0, 0}}}, "bad V"},
    {"V 5 of the third component",
     {17, 8, 8, 8, 3, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 5, 0}}},
     "bad V"},
    {"quantisation table 4", {11, 8, 8, 8, 1, {{1, 1, 1, 4}}}, "bad TQ"},
};

TEST(JpegFrameHeader, EachFieldIsCheckedInOrder) {
  for (const frame_case &c : frame_cases) {
    const char *have = jpeg_check_frame(&c.fields);
    if (c.reason == nullptr)
      EXPECT_EQ(have, nullptr) << c.name << ": have \"" << have << "\", want success";
    else
      EXPECT_STREQ(have, c.reason) << c.name;
  }
}

TEST(JpegFailures, EveryReasonFromAFileBuiltForIt) {
  for (const failure_case &c : failure_cases()) {
    bytes file = c.build();
    load_result r = load_direct(file);
    EXPECT_EQ(r.pixels, nullptr) << c.name;
    std::free(r.pixels);
    ASSERT_NE(r.reason, nullptr) << c.name;
    EXPECT_STREQ(r.reason, c.reason) << c.name;
  }
}

TEST(JpegFailures, EveryFailureThroughTheLibraryNamesAReason) {
  for (const failure_case &c : failure_cases()) {
    bytes file = c.build();
    int w, h, n;
    set_failure(nullptr);
    unsigned char *p = veki_load_buffer(file.data(), (int)file.size(), &w, &h, &n, 0);
    EXPECT_EQ(p, nullptr) << c.name;
    std::free(p);
    ASSERT_NE(veki_last_failure(), nullptr) << c.name;
    EXPECT_STRNE(veki_last_failure(), "") << c.name;
  }
}

TEST(JpegFailures, ReqCompOutsideZeroToFour) {
  bytes file = grey_file().build();
  for (int req : {-1, 5, 100}) {
    load_result r = load_direct(file, req);
    EXPECT_EQ(r.pixels, nullptr);
    EXPECT_STREQ(r.reason, "bad req_comp") << req;
  }
}

TEST(JpegProbe, SaysYesToSoiAndNoSoiOtherwise) {
  veki_context s;
  bytes good = {0xff, 0xff, 0xff, 0xd8, 0x00};  // fill bytes before SOI are allowed
  context_from_memory(&s, good.data(), (int)good.size());
  EXPECT_EQ(jpeg_probe(&s), 1);
  EXPECT_EQ(s.cursor, good.data()) << "the probe rewinds";
  bytes bad = {0xff, 0xd9};
  context_from_memory(&s, bad.data(), (int)bad.size());
  EXPECT_EQ(jpeg_probe(&s), 0);
  EXPECT_STREQ(veki_last_failure(), "no SOI");
  EXPECT_EQ(s.cursor, bad.data());
}

// ---- What files decode to -------------------------------------------------------------------

std::vector<uint8_t> load_ok(const bytes &file, int req = 0, int *n_out = nullptr,
                             int *w_out = nullptr, int *h_out = nullptr) {
  int w = 0, h = 0, n = 0;
  unsigned char *p = veki_load_buffer(file.data(), (int)file.size(), &w, &h, &n, req);
  EXPECT_NE(p, nullptr) << veki_last_failure();
  if (!p) return {};
  std::vector<uint8_t> v(p, p + (size_t)w * h * (req ? req : n));
  std::free(p);
  if (n_out) *n_out = n;
  if (w_out) *w_out = w;
  if (h_out) *h_out = h;
  return v;
}

TEST(JpegDecode, DcOnlyBlockIsMidGrey) {
  int n = 0, w = 0, h = 0;
  std::vector<uint8_t> px = load_ok(grey_file().build(), 0, &n, &w, &h);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 8);
  EXPECT_EQ(px, std::vector<uint8_t>(64, 128));
}

TEST(JpegDecode, ZeroBasedIdsAppAndComSegmentsEverywhere) {
  grey_file f;
  f.before_tables = [](writer &wr) {
    wr.segment(0xe1, {'E', 'x', 'i', 'f', 0, 0});
    wr.segment(0xfe, {'h', 'i'});
  };
  f.frame = [](writer &wr, int w, int h) {
    wr.sof(w, h, {{0, 1, 1, 0}});
    wr.segment(0xef, {1, 2, 3});
  };
  f.scan = [](writer &wr) { wr.sos({{0, 0, 0}}); };
  f.tail = [](writer &wr) {
    wr.segment(0xfe, {'x'});
    wr.eoi();
  };
  EXPECT_EQ(load_ok(f.build()), std::vector<uint8_t>(64, 128));
}

TEST(JpegDecode, GreyAtEveryComponentCount) {
  bytes file = grey_file().build();
  const std::vector<uint8_t> want[5] = {
      {128}, {128}, {128, 255}, {128, 128, 128}, {128, 128, 128, 255}};
  for (int req = 0; req <= 4; ++req) {
    int n = 0;
    std::vector<uint8_t> px = load_ok(file, req, &n);
    EXPECT_EQ(n, 1) << req;
    ASSERT_EQ(px.size(), 64u * want[req].size()) << req;
    for (size_t i = 0; i < px.size(); ++i) EXPECT_EQ(px[i], want[req][i % want[req].size()]);
  }
}

TEST(JpegDecode, ColourAtEveryComponentCount) {
  // With cb = 22 and cr = -38: red = 100 - 38 x 1.402 = 46.7 (47 in the fixed point), green = 100 + 38 x 0.71414 -
  // 22 x 0.34414 = 119.6, blue = 100 + 22 x 1.772 = 139.0, in the fixed-point rounding.
  const int r = (100 * 65536 + 32768 - 38 * 91881) >> 16;
  const int g = (100 * 65536 + 32768 + 38 * 46802 - 22 * 22554) >> 16;
  const int b = (100 * 65536 + 32768 + 22 * 116130) >> 16;
  ASSERT_EQ(r, 47);
  const std::vector<int> want[5] = {{r, g, b}, {100}, {100, 255}, {r, g, b}, {r, g, b, 255}};
  for (auto [hs, vs] : {std::pair{1, 1}, {2, 1}, {2, 2}, {1, 2}, {4, 1}, {3, 3}})
    for (int req = 0; req <= 4; ++req) {
      int n = 0;
      std::vector<uint8_t> px =
          load_ok(jpeg_builder::encode(jpeg_builder::flat_colour(13, 11, hs, vs)), req, &n);
      EXPECT_EQ(n, 3);
      ASSERT_EQ(px.size(), 13u * 11 * want[req].size());
      for (size_t i = 0; i < px.size(); ++i)
        ASSERT_EQ(px[i], want[req][i % want[req].size()])
            << "factors " << hs << "x" << vs << " req_comp " << req << " byte " << i;
    }
}

// Blue of a picture with flat Y and Cr and the given Cb row (repeated down), 4:2:2.
std::vector<int> blue_of_422(const std::vector<int> &cb_row, int w) {
  jpeg_builder::picture p;
  p.w = w;
  p.h = 8;
  p.quality_step = 1;
  int cw = (w + 1) / 2;
  for (int k = 0; k < 3; ++k) {
    jpeg_builder::component c;
    c.id = k + 1;
    c.h = k ? 1 : 2;
    int width = k ? cw : w;
    c.samples.assign((size_t)width * 8, 128);
    if (k == 1)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < cw; ++x) c.samples[y * cw + x] = (uint8_t)cb_row[x];
    p.comps.push_back(c);
  }
  std::vector<uint8_t> px = load_ok(jpeg_builder::encode(p), 3);
  std::vector<int> blue;
  for (int x = 0; x < w; ++x) blue.push_back(px.empty() ? -1 : px[x * 3 + 2]);
  return blue;
}

int blue_for_cb(int cb) {
  return std::clamp((128 * 65536 + 32768 + (cb - 128) * 116130) >> 16, 0, 255);
}

TEST(JpegUpsampling, RightEdgeWeighsTheNearestSampleByThree) {
  // Cb 64 everywhere but the last of 8 samples, 192. The second-to-last output sample lies a
  // quarter from the last input: (3 x 192 + 64 + 2) >> 2 = 160.
  std::vector<int> cb(8, 64);
  cb[7] = 192;
  std::vector<int> blue = blue_of_422(cb, 16);
  EXPECT_NEAR(blue[14], blue_for_cb(160), 3);
  EXPECT_NEAR(blue[15], blue_for_cb(192), 3);
  EXPECT_NEAR(blue[13], blue_for_cb((3 * 64 + 192 + 2) >> 2), 3);
  EXPECT_NEAR(blue[12], blue_for_cb(64), 3);
}

TEST(JpegUpsampling, OneSampleWideRowsRepeatTheSample) {
  std::vector<int> blue = blue_of_422({200}, 2);
  EXPECT_NEAR(blue[0], blue_for_cb(200), 2);
  EXPECT_EQ(blue[0], blue[1]);
  // Three wide: chroma rows of two samples go through the end rules only.
  blue = blue_of_422({60, 200}, 3);
  EXPECT_NEAR(blue[0], blue_for_cb(60), 2);
  EXPECT_NEAR(blue[1], blue_for_cb((3 * 60 + 200 + 2) >> 2), 2);
  EXPECT_NEAR(blue[2], blue_for_cb((3 * 200 + 60 + 2) >> 2), 2);
}

TEST(JpegUpsampling, FactorsThatDoNotDivideStayInsideThePlanes) {
  // Y 3x3 with Cb 2x2 and Cr 1x1: Cb's factor 3/2 is taken as 1 (a plain copy), which covers only
  // two thirds of the width; the rest of each row repeats its last sample. Y 4x3 with Cb 3x2 and
  // Cr 2x4 mix factors both ways. Y 2x2 under Cb 3x3 puts the short rows in the grey output.
  struct factors {
    int h[3], v[3];
  };
  const factors cases[] = {{{3, 2, 1}, {3, 2, 1}},
                           {{4, 3, 2}, {3, 2, 4}},
                           {{1, 3, 2}, {1, 3, 2}},
                           {{4, 3, 3}, {4, 3, 3}},
                           {{2, 3, 1}, {2, 3, 1}}};
  for (const factors &f : cases)
    for (int w : {1, 5, 17, 40}) {
      jpeg_builder::picture p = jpeg_builder::gradient_picture(w, w / 2 + 3, 3, f.h, f.v, 3);
      p.quality_step = 1;
      bytes file = jpeg_builder::encode(p);
      for (int req : {0, 1, 4}) {
        int n = 0;
        std::vector<uint8_t> px = load_ok(file, req, &n);
        EXPECT_EQ(n, 3);
        EXPECT_EQ(px.size(), (size_t)w * (w / 2 + 3) * (req ? req : 3));
      }
    }
}

TEST(JpegRestart, MissingRestartMarkerEndsTheScanAndLeavesZeros) {
  // 16 x 8 grey: two blocks, a restart interval of one MCU, but no RST between the blocks. The
  // scan stops after the first; the second block's samples were never written.
  grey_file f;
  f.width = 16;
  f.before_tables = [](writer &wr) { wr.dri(1); };
  f.data = {0x0f};  // both blocks' bits: 00 00 then padding
  std::vector<uint8_t> px = load_ok(f.build());
  ASSERT_EQ(px.size(), 128u);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(px[y * 16 + x], x < 8 ? 128 : 0) << x << "," << y;
}

TEST(JpegDecode, SixteenBitQuantisationTable) {
  // DC table: "0" category 0, "1" category 1. The block: DC "1", difference bit "1" (+1), EOB
  // "0", padding: 110 11111. With a DC quantiser of 258 the samples are 128 + 258 / 8 = 160.25.
  grey_file f;
  f.tables = [](writer &wr) {
    bytes p{0x10};  // 16-bit entries, table 0
    for (int i = 0; i < 64; ++i) {
      p.push_back(i == 0 ? 0x01 : 0x00);
      p.push_back(i == 0 ? 0x02 : 0x01);
    }
    wr.segment(0xdb, p);
    int dc_counts[16] = {2};
    wr.dht(0, 0, dc_counts, {0, 1});
    wr.dht(1, 0, one_code, {0});
  };
  f.frame = [](writer &wr, int w, int h) { wr.sof(w, h, {{1, 1, 1, 0}}, 0xc1); };
  f.data = {0xdf};
  EXPECT_EQ(load_ok(f.build()), std::vector<uint8_t>(64, 160));
}

TEST(JpegRestart, FillBytesBeforeARestartMarkerAreSkipped) {
  // Two grey blocks (DC +8 then +0, as below) with a restart marker between them and 0 to 3
  // fill bytes before it: the marker is found every time, the second block restarts at 128.
  for (int fill = 0; fill <= 3; ++fill) {
    grey_file f;
    f.width = 16;
    f.tables = [](writer &wr) {
      wr.dqt(0, ones);
      int dc_counts[16] = {2};
      wr.dht(0, 0, dc_counts, {0, 4});
      wr.dht(1, 0, one_code, {0});
    };
    f.before_tables = [](writer &wr) { wr.dri(1); };
    f.data = {0xc3};
    f.data.insert(f.data.end(), (size_t)fill, 0xff);
    f.data.insert(f.data.end(), {0xff, 0xd0, 0x3f});
    std::vector<uint8_t> px = load_ok(f.build());
    ASSERT_EQ(px.size(), 128u) << fill;
    EXPECT_EQ(px[0], 129) << fill;
    EXPECT_EQ(px[8], 128) << fill << " fill bytes";
  }
}

TEST(JpegRestart, RestartMarkersResetThePredictors) {
  // Two blocks with DC differences +8 then +0 (DC table: category 0 "0", category 4 "1"). With a
  // restart between them the second block's predictor restarts at 0: 128 + 8 / 8 x 1 ... the
  // first block decodes to 129, the second to 128; without the reset it would stay 129.
  grey_file f;
  f.width = 16;
  f.tables = [](writer &wr) {
    wr.dqt(0, ones);
    int dc_counts[16] = {2};
    wr.dht(0, 0, dc_counts, {0, 4});
    wr.dht(1, 0, one_code, {0});
  };
  f.before_tables = [](writer &wr) { wr.dri(1); };
  // Block 1: DC "1" + 4 bits 1000 (8) + EOB "0" = 1 1000 0, padded: 11000011 = 0xC3.
  // RST0, block 2: DC "0" + EOB "0", padded: 0x3F.
  f.data = {0xc3, 0xff, 0xd0, 0x3f};
  std::vector<uint8_t> px = load_ok(f.build());
  ASSERT_EQ(px.size(), 128u);
  EXPECT_EQ(px[0], 129);
  EXPECT_EQ(px[8], 128);
}

// ---- Entry points ------------------------------------------------------------------------------

bytes colour_picture() {
  const int h[3] = {2, 1, 1}, v[3] = {2, 1, 1};
  jpeg_builder::picture p = jpeg_builder::gradient_picture(37, 21, 3, h, v, 9);
  p.restart_interval = 2;
  p.app_segment = true;
  return jpeg_builder::encode(p);
}

struct mem_source {
  const bytes *data;
  size_t at;
  int most;  // largest count one read after the first delivers (the first block is what probes
             // rewind to, so it comes whole)
};

veki_io mem_io() {
  return {
      [](void *u, char *d, int n) {
        auto *s = (mem_source *)u;
        size_t k = std::min((size_t)n, s->data->size() - s->at);
        if (s->at > 0) k = std::min(k, (size_t)s->most);
        std::memcpy(d, s->data->data() + s->at, k);
        s->at += k;
        return (int)k;
      },
      [](void *u, int n) {
        auto *s = (mem_source *)u;
        s->at = std::min(s->data->size(), s->at + (size_t)n);
      },
      [](void *u) {
        auto *s = (mem_source *)u;
        return (int)(s->at >= s->data->size());
      },
  };
}

TEST(JpegEntryPoints, EveryEntryPointGivesTheSamePixels) {
  bytes file = colour_picture();
  int w, h, n;
  std::vector<uint8_t> want = load_ok(file, 0, &n, &w, &h);
  ASSERT_EQ(w, 37);
  ASSERT_EQ(h, 21);
  ASSERT_EQ(n, 3);
  veki_io io = mem_io();
  for (int most : {1, 7, 128, 1 << 20}) {
    mem_source src{&file, 0, most};
    int w2, h2, n2;
    unsigned char *p = veki_load_io(&io, &src, &w2, &h2, &n2, 0);
    ASSERT_NE(p, nullptr) << most << ": " << veki_last_failure();
    EXPECT_EQ(std::vector<uint8_t>(p, p + want.size()), want) << "reads of at most " << most;
    std::free(p);
    mem_source qsrc{&file, 0, most};
    EXPECT_EQ(veki_query_io(&io, &qsrc, &w2, &h2, &n2), 1);
    EXPECT_EQ(w2 * 1000 + h2 * 10 + n2, 37 * 1000 + 21 * 10 + 3);
  }
  std::string path = test_files::temp_dir() + "/entry_points.jpg";
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  unsigned char *p = veki_load_path(path.c_str(), &w, &h, &n, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(p, p + want.size()), want);
  std::free(p);
  EXPECT_EQ(veki_query_path(path.c_str(), &w, &h, &n), 1);
  EXPECT_EQ(w, 37);
  f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_SET);
  EXPECT_EQ(veki_query_stream(f, &w, &h, &n), 1);
  EXPECT_EQ(std::ftell(f), 0L);
  p = veki_load_stream(f, &w, &h, &n, 4);
  ASSERT_NE(p, nullptr);
  for (size_t i = 0; i < want.size() / 3; ++i) {
    ASSERT_EQ(p[i * 4], want[i * 3]);
    ASSERT_EQ(p[i * 4 + 3], 255);
  }
  std::free(p);
  std::fclose(f);
  EXPECT_EQ(veki_query_buffer(file.data(), (int)file.size(), &w, &h, &n), 1);
  EXPECT_EQ(n, 3);
}

TEST(JpegEntryPoints, CallbackSourceThatStopsReadingEndsTheHeader) {
  // A COM length of 0 skips backwards, which stops the context reading; the callbacks' eof still
  // says bytes are left. The search for the frame must end there instead of waiting for eof.
  writer wr;
  wr.soi();
  wr.segment(0xfe, {}, 0);
  wr.raw(bytes(300, 0));
  bytes file = wr.out;
  veki_io io = mem_io();
  mem_source src{&file, 0, 1 << 20};
  int w, h, n;
  set_failure(nullptr);
  EXPECT_EQ(veki_load_io(&io, &src, &w, &h, &n, 0), nullptr);
  EXPECT_STREQ(veki_last_failure(), "no SOF");
}

TEST(JpegEntryPoints, FloatLoadsAreTheBytesThroughTheGammaCurve) {
  bytes file = colour_picture();
  for (int req = 0; req <= 4; ++req) {
    int w, h, n;
    std::vector<uint8_t> bytes8 = load_ok(file, req);
    float *p = veki_load_float_buffer(file.data(), (int)file.size(), &w, &h, &n, req);
    ASSERT_NE(p, nullptr) << req;
    EXPECT_EQ(n, 3);
    int out_n = req ? req : 3;
    ASSERT_EQ(bytes8.size(), (size_t)w * h * out_n);
    for (size_t i = 0; i < bytes8.size(); ++i) {
      bool alpha = (out_n == 2 || out_n == 4) && i % out_n == (size_t)out_n - 1;
      float want = alpha ? bytes8[i] / 255.0f : (float)std::pow(bytes8[i] / 255.0f, 2.2);
      ASSERT_NEAR(p[i], want, 1e-6) << "req_comp " << req << " value " << i;
    }
    std::free(p);
  }
}

// Bytes of stack that fn used, run on a thread whose stack is painted first: the deepest byte no
// longer holding the paint marks the use.
[[maybe_unused]] size_t stack_use(void (*fn)()) {
  constexpr size_t size = 1 << 18;
  std::vector<unsigned char> stack(size, 0xa5);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack.data(), size);
  pthread_t t;
  EXPECT_EQ(pthread_create(
                &t, &attr,
                [](void *f) -> void * {
                  ((void (*)())f)();
                  return nullptr;
                },
                (void *)fn),
            0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  size_t untouched = 0;
  while (untouched < size && stack[untouched] == 0xa5) ++untouched;
  return size - untouched;
}

TEST(JpegEntryPoints, DecodingKeepsTheStackSmall) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's frames are larger";
#else
  // Every load probes JPEG first, so a PNG load counts too; the decoder itself (eight Huffman
  // tables, about 30 KB) must live on the heap.
  static bytes file = colour_picture();
  size_t used = stack_use([] {
    int w, h, n;
    std::free(veki_load_buffer(file.data(), (int)file.size(), &w, &h, &n, 0));
    EXPECT_EQ(veki_query_buffer(file.data(), (int)file.size(), &w, &h, &n), 1);
  });
  EXPECT_LT(used, 16u * 1024);
  std::printf("a JPEG load and query used %zu bytes of stack\n", used);
#endif
}

TEST(JpegEntryPoints, HeaderOnlyQueryOfAHugeFile) {
  // The query reads the header only, so a size the load refuses is still reported.
  grey_file f;
  f.width = 65535;
  f.height = 65535;
  bytes file = f.build();
  int w, h, n;
  EXPECT_EQ(veki_query_buffer(file.data(), (int)file.size(), &w, &h, &n), 1);
  EXPECT_EQ(w, 65535);
  EXPECT_EQ(h, 65535);
  EXPECT_EQ(n, 1);
}

}  // namespace
