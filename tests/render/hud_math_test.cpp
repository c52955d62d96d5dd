// The panel's and messages' arithmetic against known figures.
#include <gtest/gtest.h>

#include <string>

#include "render/atlas.h"
#include "render/hud.h"

namespace {

TEST(ProgressText, ByFedCount) {
  struct {
    int fed;
    const char *want;
    const char *why;
  } cases[] = {
      {1, "NEED MORE", "the early range"},
      {3, "NEED MORE", "range rule wins over mod 7 = 3"},
      {10, "NEED MORE", "range rule wins over mod 7 = 3"},
      {12, "NEED MORE", "last of the range"},
      {13, "17 MORE", "plain count"},
      {17, "13 TO GO", "mod 7 = 3"},
      {24, "6 TO GO", "mod 7 = 3"},
      {29, "1 MORE", "plain count"},
      {30, "0 MORE", "all eaten, before the ending's text"},
  };
  for (const auto &c : cases) {
    char buf[24];
    EXPECT_EQ(std::string(progress_text(c.fed, buf, sizeof buf)), c.want)
        << "fed_count " << c.fed << ": " << c.why;
  }
}

TEST(ProgressText, StaysInsideTheRoomBesideTheCrawlerInEveryColumn) {
  // Every text the count can show, with the crawler in each of the room's six columns. The room's
  // cells span x 4 to 100; the crawler's cell in column s spans 16s + 4 to 16s + 20.
  for (int fed = 1; fed <= 30; fed++) {
    char buf[24];
    const char *text = progress_text(fed, buf, sizeof buf);
    int w = text_width(text, 1, 1);
    for (int s = 0; s < 6; s++) {
      SCOPED_TRACE(std::string(text) + " with the crawler in column " + std::to_string(s));
      int x = progress_text_x(s, w);
      EXPECT_GE(x, 4) << "crosses the room's left edge";
      EXPECT_LE(x + w, 100) << "crosses the room's right edge into the panel";
      int crawler_left = 16 * s + 4;
      if (16 * s + 16 + w <= 100) {
        EXPECT_EQ(x, 16 * s + 16) << "room enough on the right: the usual place";
      } else if (crawler_left - w >= 4) {
        EXPECT_EQ(x + w, crawler_left) << "ends left of the crawler";
      }
    }
  }
}

TEST(ProgressText, PlacementOfTheLongestText) {
  // "NEED MORE" is 55 units wide: right of the crawler in columns 0 and 1, left of it in 4 and 5,
  // and in columns 2 and 3, where neither side holds it, against the edge of the wider side.
  int w = text_width("NEED MORE", 1, 1);
  ASSERT_EQ(w, 55);
  static const int want[6] = {16, 32, 100 - 55, 4, 68 - 55, 84 - 55};
  for (int s = 0; s < 6; s++) EXPECT_EQ(progress_text_x(s, w), want[s]) << "column " << s;
}

TEST(ProgressText, WhenShown) {
  struct {
    int fed, win;
    uint32_t t;
    int fed_timer;
    progress_kind want;
  } cases[] = {
      {-1, 0, 0, 0, PROGRESS_NONE},  // before the wand: nothing at all
      {-1, 0, 0, 500, PROGRESS_NONE},
      {0, 0, 0, 0, PROGRESS_PICTURE},  // the picture 2000 of every 15000 ms
      {0, 0, 1999, 0, PROGRESS_PICTURE},
      {0, 0, 2000, 0, PROGRESS_NONE},
      {0, 0, 14999, 0, PROGRESS_NONE},
      {0, 0, 15000, 0, PROGRESS_PICTURE},
      {0, 0, 2000, 1200, PROGRESS_NONE},  // a meal timer does not show the picture
      {5, 0, 1999, 0, PROGRESS_COUNT},    // the text 2000 of every 45000 ms
      {5, 0, 2000, 0, PROGRESS_NONE},
      {5, 0, 2000, 1, PROGRESS_COUNT},  // and after each meal
      {5, 0, 46999, 0, PROGRESS_COUNT},
      {5, 0, 15000, 0, PROGRESS_NONE},
      {30, 5000, 100, 0, PROGRESS_COUNT},  // "0 MORE" when due
      {30, 7999, 100, 0, PROGRESS_COUNT},
      {30, 8000, 3000, 0, PROGRESS_WELL_NOW},  // the ending's text is always shown
  };
  for (const auto &c : cases)
    EXPECT_EQ(progress_message_kind(c.fed, c.win, c.t, c.fed_timer), c.want)
        << "fed " << c.fed << " win " << c.win << " t " << c.t << " fed_timer " << c.fed_timer;
}

TEST(MapBlockColour, HueCycle) {
  struct {
    bool put_down;
    uint32_t t;
    float flicker;
    rgba_f want;
    const char *why;
  } cases[] = {
      {false, 0, 1, {0.3f, 0.3f, 1, 0.5f}, "h 0: blue, paled by 0.3"},
      {false, 450, 1, {1, 0, 1, 0.5f}, "h 1: red joins blue, L 0 so no paling"},
      {false, 900, 1, {1, 0, 0, 0.5f}, "h 2: red"},
      {false, 1350, 1, {1, 1, 0, 0.5f}, "h 3: red and green"},
      {false, 1800, 1, {0, 1, 0, 0.5f}, "h 4: green"},
      {false, 2700, 0.2f, {0.3f, 0.3f, 1, 0.5f}, "h 6 wraps to 0; a map block ignores flicker"},
      {true, 700, 1, {1, 0, 0, 0.5f}, "put down: h 2 at 350 ms per unit"},
      {true, 700, 0.4f, {0.8f, 0, 0, 0.5f}, "put down: v = (2 + flicker) / 3"},
  };
  for (const auto &c : cases) {
    rgba_f got = map_block_colour(c.put_down, c.t, c.flicker, 0.5f);
    EXPECT_NEAR(got.r, c.want.r, 1e-5) << c.why;
    EXPECT_NEAR(got.g, c.want.g, 1e-5) << c.why;
    EXPECT_NEAR(got.b, c.want.b, 1e-5) << c.why;
    EXPECT_EQ(got.a, c.want.a) << c.why;
  }
}

TEST(WinOverlay, FadeColour) {
  const uint8_t purple[4] = {180, 60, 250, 255};
  struct {
    int t;
    bool drawn;
    uint8_t r, g, b, a;
  } cases[] = {
      {0, false, 0, 0, 0, 0},
      {8000, false, 0, 0, 0, 0},
      {8015, true, 180, 60, 250, 0},
      {8016, true, 180, 60, 250, 1},
      {10048, true, 180, 60, 250, 128},  // k 128: still plain purple
      {10064, true, 181, 61, 251, 129},
      {12080, true, 255, 187, 255, 255},  // k 255: alpha capped, channels still rising
      {13000, true, 255, 244, 255, 255},  // k 312: green 60 + 184
      {14000, true, 255, 255, 255, 255},
      {14128, true, 255, 255, 255, 255},  // white by now at the latest
      {22001, true, 255, 255, 255, 255},
  };
  for (const auto &c : cases) {
    uint8_t got[4] = {};
    bool drawn = win_fade_colour(c.t, purple, got);
    EXPECT_EQ(drawn, c.drawn) << "win_timer " << c.t;
    if (!c.drawn) continue;
    EXPECT_EQ(got[0], c.r) << "win_timer " << c.t;
    EXPECT_EQ(got[1], c.g) << "win_timer " << c.t;
    EXPECT_EQ(got[2], c.b) << "win_timer " << c.t;
    EXPECT_EQ(got[3], c.a) << "win_timer " << c.t;
  }
}

TEST(WinOverlay, ZapsTextFadesIn) {
  EXPECT_EQ(zaps_text_alpha(14001), 0);
  EXPECT_EQ(zaps_text_alpha(17000), 0);
  EXPECT_NEAR(zaps_text_alpha(18000), 0.5f, 1e-6);
  EXPECT_EQ(zaps_text_alpha(19000), 1);
  EXPECT_EQ(zaps_text_alpha(21999), 1);
}

TEST(Panel, FireHintPulse) {
  EXPECT_EQ(fire_hint_pulse(0), 1);
  EXPECT_NEAR(fire_hint_pulse(1000), 0.5f, 1e-6);
  EXPECT_EQ(fire_hint_pulse(2000), 0);
  EXPECT_NEAR(fire_hint_pulse(3000), 0.5f, 1e-6);
  EXPECT_EQ(fire_hint_pulse(4000), 1);
}

TEST(Panel, CheckpointWordsRise) {
  struct {
    int timer, checkpoint_y, saved_y;
  } cases[] = {
      {1600, 680, 760},  // below the window
      {801, 280, 360},   // c/2 truncated
      {1, -120, -40},    // past the top
  };
  for (const auto &c : cases) {
    EXPECT_EQ(checkpoint_word_y(c.timer, 0), c.checkpoint_y) << c.timer;
    EXPECT_EQ(checkpoint_word_y(c.timer, 1), c.saved_y) << c.timer;
  }
}

TEST(Panel, AbilityRowsInPanelOrder) {
  const int want_colours[5] = {0, 1, 4, 3, 5};
  const char *want_names[5] = {"OPEN", "THROUGH", "SMASH", "DOUBLE", "ENDPOINT"};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(ability_rows[i].colour, want_colours[i]) << "row " << i;
    EXPECT_EQ(std::string(ability_rows[i].ability_name), want_names[i]) << "row " << i;
  }
}

}  // namespace

TEST(AbilityRows, DimmedWordsKeepThreeToOneOnThePanel) {
  // A row not under the player is drawn at ABILITY_DIM_ALPHA over the black panel; it must still
  // read (3:1), and stay unlike the bright row under the player.
  const float black[3] = {0, 0, 0};
  for (const ability_row &row : ability_rows) {
    const float full[3] = {row.r, row.g, row.b};
    const float dim[3] = {row.r * ABILITY_DIM_ALPHA, row.g * ABILITY_DIM_ALPHA,
                          row.b * ABILITY_DIM_ALPHA};
    EXPECT_GE(contrast_ratio(dim, black), 3.0) << row.colour_name;
    EXPECT_GT(contrast_ratio(full, black), contrast_ratio(dim, black) * 1.5) << row.colour_name;
  }
}

TEST(ContrastRatio, KnownFigures) {
  const float white[3] = {1, 1, 1}, black[3] = {0, 0, 0}, grey[3] = {0.5f, 0.5f, 0.5f};
  EXPECT_NEAR(contrast_ratio(white, black), 21.0, 1e-9);
  EXPECT_NEAR(contrast_ratio(black, white), 21.0, 1e-9);
  EXPECT_NEAR(contrast_ratio(grey, grey), 1.0, 1e-9);
  EXPECT_NEAR(contrast_ratio(grey, black), 5.28, 0.01);  // sRGB 0.5 is 21.4% luminance
}

TEST(FedPanelText, AlwaysACount) {
  struct {
    int fed;
    const char *want;
  } cases[] = {{-1, "FED 0/30"}, {0, "FED 0/30"}, {3, "FED 3/30"}, {30, "FED 30/30"}};
  for (const auto &c : cases) {
    char out[24];
    EXPECT_STREQ(fed_panel_text(c.fed, out, sizeof out), c.want) << c.fed;
  }
}
