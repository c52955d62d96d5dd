#pragma once
// The check the differential tests share: our decoder loads a file to exactly what a reference
// decoder made of it, at every requested component count, in 8 bits (and 16 for PNG files).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/kit/reference.h"
#include "vek_image/vek_image.h"

namespace exact_match {

// want holds w x h pixels of n components; each req_comp 1-4 expects it converted the library's way.
inline void expect_loads_to(const std::string &name, const std::vector<uint8_t> &file, int w, int h,
                            int n, const std::vector<uint8_t> &want) {
  for (int req = 0; req <= 4; ++req) {
    int gw = 0, gh = 0, gn = 0;
    unsigned char *got = veki_load_buffer(file.data(), (int)file.size(), &gw, &gh, &gn, req);
    ASSERT_NE(got, nullptr) << name << " req_comp " << req << ": " << veki_last_failure();
    EXPECT_EQ(gw, w) << name;
    EXPECT_EQ(gh, h) << name;
    EXPECT_EQ(gn, n) << name << ": reported component count";
    std::vector<uint8_t> expected = reference::convert(want, n, req);
    int out_n = req ? req : n;
    std::vector<uint8_t> have(got, got + (size_t)gw * gh * out_n);
    veki_free_pixels(got);
    ASSERT_EQ(have.size(), expected.size()) << name << " req_comp " << req;
    if (have != expected) {
      size_t i = 0;
      while (have[i] == expected[i]) ++i;
      size_t pixel = i / out_n;
      FAIL() << name << " req_comp " << req << ": first difference at byte " << i << " (pixel "
             << pixel << ", x " << pixel % gw << ", y " << pixel / gw << "): have " << (int)have[i]
             << ", want " << (int)expected[i];
    }
  }
}

// The 16-bit load against a reference's 16-bit samples (want: w x h x n of them), at every
// requested component count.
inline void expect_loads_16_to(const std::string &name, const std::vector<uint8_t> &file, int w,
                               int h, int n, const std::vector<uint16_t> &want) {
  for (int req = 0; req <= 4; ++req) {
    int gw = 0, gh = 0, gn = 0;
    unsigned short *got = veki_load_16_buffer(file.data(), (int)file.size(), &gw, &gh, &gn, req);
    ASSERT_NE(got, nullptr) << name << " 16-bit req_comp " << req << ": " << veki_last_failure();
    EXPECT_EQ(gw, w) << name;
    EXPECT_EQ(gh, h) << name;
    EXPECT_EQ(gn, n) << name << ": reported component count";
    std::vector<uint16_t> expected = reference::convert_samples<uint16_t>(want, n, req);
    int out_n = req ? req : n;
    std::vector<uint16_t> have(got, got + (size_t)gw * gh * out_n);
    veki_free_pixels(got);
    ASSERT_EQ(have.size(), expected.size()) << name << " 16-bit req_comp " << req;
    if (have != expected) {
      size_t i = 0;
      while (have[i] == expected[i]) ++i;
      size_t pixel = i / out_n;
      FAIL() << name << " 16-bit req_comp " << req << ": first difference at sample " << i
             << " (pixel " << pixel << ", x " << pixel % gw << ", y " << pixel / gw << "): have "
             << have[i] << ", want " << expected[i];
    }
  }
}

}  // namespace exact_match
