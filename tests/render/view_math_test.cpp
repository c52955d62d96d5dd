// The play screen's animation arithmetic against known figures.
#include <gtest/gtest.h>

#include <cstring>

#include "render/view_math.h"

namespace {

// Holds the results of the animation functions to worked figures, mostly through tables whose rows
// pair arguments with the value wanted. A loop runs the rows and prints the arguments or a reason
// with a failure, so the row at fault can be found. Floating-point results may differ by a small
// tolerance, while pixel offsets, frames, tiles and colour bytes must match exactly. No test
// relies on another having run.
TEST(Flicker, KnownTimes) {
  struct {
    uint32_t t;
    float want;
    const char *why;
  } cases[] = {
      {0, 0.35f, "every rule at once: (0.5 + 0.5) x 0.7 x 0.5"},
      {15, 0.574719f, "plain sine, t10 = 1"},
      {1300, 1.0f, "spike at t10 = 130, clamped to 1"},
      {1030, 0.618690f, "dip at t10 = 103"},
      {880, 0.396229f, "deep dip at t10 = 88"},
      {181280, 0.2f, "t10 = 2 x 88 x 103: 0.193 raised to the floor 0.2"},
      {2810, 0.293363f, "deep dip at t10 = 281"},
      {5010, 0.407655f, "dip at t10 = 501"},
  };
  // The rows count time as t10 = t / 10 with the fraction dropped, so 15 gives 1. The dip factors
  // stack: 18128 = 2 x 88 x 103 is a multiple of both periods, and the product falls below the
  // floor.
  for (const auto &c : cases)
    EXPECT_NEAR(flicker(c.t), c.want, 1e-5) << "t = " << c.t << ": " << c.why;
}

TEST(Flicker, StaysWithinRangeOverAWrap) {
  // A step of 7 is shorter than the 10 units of one t10, so no t10 below 40000 is skipped. The
  // range includes 18128, where the floor is needed.
  for (uint64_t t = 0; t < 400000; t += 7) {
    float f = flicker(static_cast<uint32_t>(t));
    ASSERT_GE(f, 0.2f) << "t = " << t;
    ASSERT_LE(f, 1.0f) << "t = " << t;
  }
  // The largest 32-bit time, the last one before the counter wraps to 0.
  float f = flicker(0xffffffffu);
  EXPECT_GE(f, 0.2f);
  EXPECT_LE(f, 1.0f);
}

TEST(GlowColour, KnownValues) {
  struct {
    float k;
    uint32_t t;
    rgb_f want;
  } cases[] = {
      {0, 0, {1, 1, 1}},
      {0, 123456, {1, 1, 1}},
      // t = 0: hue 0 (blue), saturation 0.7, v 0.75.
      {1, 0, {0.2625f, 0.225f, 0.875f}},
      // Half strength at t = 0: saturation 0.35, v 0.875.
      {0.5f, 0, {0.9375f * 0.65f, 0.875f * 0.65f, 0.9375f}},
  };
  // With k = 0 the time must not matter. For k = 1, t = 0 the wanted figures are 0.875 x 0.3, 0.75
  // x 0.3 and 0.875, where 0.3 is 1 - 0.7 and 0.875 is halfway from v = 0.75 to 1.
  for (const auto &c : cases) {
    rgb_f got = glow_colour(c.k, c.t);
    EXPECT_NEAR(got.r, c.want.r, 1e-5) << "k " << c.k << " t " << c.t;
    EXPECT_NEAR(got.g, c.want.g, 1e-5) << "k " << c.k << " t " << c.t;
    EXPECT_NEAR(got.b, c.want.b, 1e-5) << "k " << c.k << " t " << c.t;
  }
}

// Checks only which channel is strongest, so it holds without exact figures for these hues.
TEST(GlowColour, HueMovesThroughRedAndGreen) {
  // At h = 1 (t = 77) red is the full hue ramp; at h = 2 (t = 154) green.
  rgb_f red = glow_colour(1, 77);
  EXPECT_GT(red.r, red.g);
  EXPECT_GT(red.r, red.b);
  rgb_f green = glow_colour(1, 154);
  EXPECT_GT(green.g, green.r);
  EXPECT_GT(green.g, green.b);
}

const uint8_t test_palette[8][4] = {
    {240, 40, 40, 255},  {40, 240, 40, 255},  {10, 20, 30, 255}, {250, 140, 20, 255},
    {240, 240, 40, 255}, {180, 60, 250, 255}, {1, 2, 3, 255},    {4, 5, 6, 255},
};

// A slot of -1 is empty; other values index the palette. White counts as one more colour, so n is
// the filled slots plus one: 0, 1, 4, 5 give red (255 + 240 + 40 + 240 + 180) / 5 = 191.
TEST(LitTint, MixesWhiteWithEveryBeam) {
  struct {
    int8_t slots[4];
    uint8_t want[4];
    const char *why;
  } cases[] = {
      {{-1, -1, -1, -1}, {255, 255, 255, 255}, "no beam: white alone"},
      {{0, -1, -1, -1}, {247, 147, 147, 255}, "one red beam: (255 + R) / 2"},
      {{-1, -1, 0, -1}, {247, 147, 147, 255}, "the slot does not matter"},
      {{0, -1, 0, -1}, {245, 111, 111, 255}, "red twice: (255 + 2R) / 3, truncated"},
      {{0, 1, 4, 5}, {191, 167, 125, 255}, "four colours over n = 5"},
  };
  for (const auto &c : cases) {
    uint8_t got[4];
    lit_tint(c.slots, test_palette, got);
    // Compares all four bytes, alpha included. The casts to int make a failure print numbers
    // instead of characters.
    EXPECT_EQ(0, std::memcmp(got, c.want, 4))
        << c.why << ": have " << int(got[0]) << "," << int(got[1]) << "," << int(got[2]) << ","
        << int(got[3]);
  }
}

// The offset is lock x 16 / 80 pixels against the step, truncated: 79 gives 15.8, so 15. A
// negative lock counts as 0, or -20 would push the player 4 pixels the wrong way.
TEST(Slide, PlayerOffsets) {
  struct {
    int lock, step, want;
  } cases[] = {
      {80, 1, -16}, {79, 1, -15}, {1, 1, 0},   {0, 1, 0},  {-20, 1, 0},
      {80, -1, 16}, {79, -1, 15}, {40, -1, 8}, {80, 0, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(player_slide(c.lock, c.step), c.want) << "move_lock " << c.lock << " step " << c.step;
}

// Here m = timer - 472, so 473 is the first sliding value and anything up to 472 rests.
TEST(Slide, CrawlerOffsets) {
  struct {
    int timer, step, want;
  } cases[] = {
      {630, 1, -16},                // m = 158: 158 x 16 / 157 = 16.1, truncated
      {630, -1, 16}, {473, 1, 0},   // m = 1: 16 / 157 truncated
      {472, 1, 0},                  // resting
      {0, 1, 0},     {551, -1, 8},  // m = 79: 1264 / 157 = 8.05
  };
  for (const auto &c : cases)
    EXPECT_EQ(crawler_slide(c.timer, c.step), c.want)
        << "crawler_timer " << c.timer << " step " << c.step;
}

TEST(Slide, CrawlerFrames) {
  // Sliding: the frame alternates every 256 ms of game time.
  EXPECT_EQ(crawler_frame(473, 0, 4, 4), 0);
  EXPECT_EQ(crawler_frame(473, 256, 4, 4), 1);
  EXPECT_EQ(crawler_frame(630, 511, 4, 4), 1);
  // Cell (5, 4) has an odd sum, so a 0 here shows that the cell plays no part while sliding.
  EXPECT_EQ(crawler_frame(630, 512, 5, 4), 0);
  // Resting: the parity of the cell, whatever the time.
  EXPECT_EQ(crawler_frame(472, 256, 14, 21), 1);
  // Time 256 would give frame 1 while sliding; the even sum 14 + 20 gives 0.
  EXPECT_EQ(crawler_frame(472, 256, 14, 20), 0);
  EXPECT_EQ(crawler_frame(0, 0, 13, 21), 0);
}

// Of the codes in the table, only 0 and those beyond 19 follow the room's parity.
TEST(TerrainTile, Table) {
  struct {
    int code, parity, tx, ty;
  } cases
      [] =
          {
              {0, 0, 0, 0},  {0, 1, 7, 0},  // walls alternate with the room
              {1, 0, 6, 0},  {2, 1, 5, 0},   {3, 0, 0, 3},  {4, 0, 1, 4},
              {5, 0, 6, 2},  {6, 0, 0, 3},   {7, 1, 0, 3},  {8, 0, 0, 3},
              {9, 0, 0, 3},  // arrows look like floor
              {10, 0, 1, 3}, {11, 0, 5, 3},  {12, 0, 6, 3}, {13, 0, 7, 3},
              {14, 0, 3, 1}, {15, 0, 4, 1},  {16, 0, 5, 1}, {17, 0, 6, 5},
              {18, 0, 6, 6}, {19, 1, 0, 0},   // 19 is the even wall in every room
              {20, 1, 7, 0}, {255, 0, 0, 0},  // beyond the table: a wall
          };
  for (const auto &c : cases) {
    tile_pos t = terrain_tile(c.code, c.parity);
    EXPECT_EQ(t.tx, c.tx) << "code " << c.code << " parity " << c.parity;
    EXPECT_EQ(t.ty, c.ty) << "code " << c.code << " parity " << c.parity;
  }
}

// After 3000 the size is 16 + 16 x (t - 3000) / 3000, up to 32. The crawler is grown while t mod
// 200 is below (t - 3000) / 20, truncated: 4650 gives 50 against 82. Past 6000 that rule no longer
// applies, as 6199 shows with 199 against 150.
TEST(WinCrawler, Timeline) {
  struct {
    int t;
    bool tinted, grown;
    float size;
  } cases[] = {
      {1, true, false, 16},           {2500, true, false, 16},  {3000, true, false, 16},
      {3001, false, false, 16.0053f},  // 1 mod 200 = 1 is not below 0
      {4500, false, false, 24},        // q 0.75; 100 is not below 75
      {4650, false, true, 24.8f},      // 50 is below 82
      {5990, false, false, 31.9467f},  // 190 is not below 149
      {6000, false, true, 32},         // 0 is below 150
      {6001, false, true, 32},         // always grown from here on
      {6199, false, true, 32},        {22000, false, true, 32},
  };
  for (const auto &c : cases) {
    win_crawler w = win_crawler_effect(c.t);
    EXPECT_EQ(w.tinted, c.tinted) << "win_timer " << c.t;
    // While tinted, only the flag is checked; the grown and size columns of those rows are not
    // compared.
    if (!c.tinted) {
      EXPECT_EQ(w.grown, c.grown) << "win_timer " << c.t;
      EXPECT_NEAR(w.size, c.size, 1e-3) << "win_timer " << c.t;
    }
  }
}

}  // namespace
