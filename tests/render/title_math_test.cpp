// The title screens' layout and timing arithmetic.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "game/title_screens.h"
#include "render/atlas_layout.h"

namespace {

TEST(Menu, ItemCentring) {
  struct {
    const char *text;
    bool selected;
    int want;
  } cases[] = {
      {"RESTORE FROM WAND GET", true, 85},    // 21 characters x 6 x 5 = 630
      {"RESTORE FROM WAND GET", false, 148},  // 21 x 6 x 4 = 504
      {"CREDITS", true, 295},
      {"START NEW GAME", false, 232},
      {"", false, 400},
  };
  for (const auto &c : cases)
    EXPECT_EQ(menu_item_x(c.text, c.selected), c.want) << c.text << (c.selected ? " selected" : "");
}

TEST(Credits, EntryPositions) {
  // y starts at 180 and grows by size x 8.5, truncated, after every entry, text or spacer; a line
  // followed at once by another starts that one below its own glyphs (21 units at size 2.5) and a
  // gap of 6: the three playtest lines at 502, 529 and 556.
  const int want[credits_count] = {180, 205, 226, 230, 255, 280, 297, 301, 322, 347, 364,
                                   368, 389, 414, 431, 435, 456, 481, 498, 502, 529, 556};
  for (int i = 0; i < credits_count; i++) EXPECT_EQ(credits_entry_y(i), want[i]) << "entry " << i;
}

TEST(Credits, HighlightOrder) {
  const int want[credits_count] = {0,  19, 16, 13, 10, 7,  4,  1,  20, 17, 14,
                                   11, 8,  5,  2,  21, 18, 15, 12, 9,  6,  3};
  for (int step = 0; step < credits_count; step++) {
    EXPECT_EQ(credits_highlight(500u * step), want[step]) << "step " << step;
    EXPECT_EQ(credits_highlight(500u * step + 499), want[step]) << "end of step " << step;
  }
  // A full cycle is 11 s.
  EXPECT_EQ(credits_highlight(11000), 0);
  EXPECT_EQ(credits_highlight(11500), 19);
  // The clock is unsigned: past 2^31 the order simply continues, step (t / 500) mod 22.
  EXPECT_EQ(credits_highlight(0x80000000u), 15);  // step 4294967, 17 of the cycle
  EXPECT_EQ(credits_highlight(0xfffffff0u), 8);   // step 8589934, 12 of the cycle
}

TEST(Credits, TableHasTheHeadingsAndFontOnlyTexts) {
  const char *headings[][2] = {{"1", "GAME BY"},
                               {"5", "ENDGAME ART BY"},
                               {"9", "TWIST CONCEPT ASSISTANCE"},
                               {"13", "LINUX PORT BY"},
                               {"17", "PLAYTEST BY"}};
  for (auto &h : headings) EXPECT_STREQ(credits_table[atoi(h[0])].text, h[1]);
  const std::set<int> name_lines = {3, 7, 11, 15, 19, 20, 21};
  const std::string alphabet = font_alphabet;
  for (int i = 0; i < credits_count; i++) {
    const credits_entry &e = credits_table[i];
    bool has_text = e.text != nullptr;
    bool is_heading = i == 1 || i == 5 || i == 9 || i == 13 || i == 17;
    EXPECT_EQ(has_text, is_heading || name_lines.count(i) > 0) << "entry " << i;
    if (!has_text) continue;
    for (const char *p = e.text; *p; p++) {
      EXPECT_NE(alphabet.find(*p), std::string::npos) << "entry " << i << " has '" << *p << "'";
    }
  }
  // Entries 19 to 21 name two names side by side.
  for (int i = 19; i <= 21; i++)
    EXPECT_NE(std::string(credits_table[i].text).find("   "), std::string::npos) << "entry " << i;
}

TEST(Intro, CopiesAndLogoFade) {
  EXPECT_EQ(intro_copy_alpha(1500), 46);
  EXPECT_NEAR(intro_logo_alpha(1500), 1.0f / 6, 1e-6);
  EXPECT_NEAR(intro_copy_spread(1500), 1.0339f, 1e-4);
  EXPECT_EQ(intro_copy_alpha(100), 0);
  EXPECT_EQ(intro_copy_alpha(-4), 0);
  EXPECT_EQ(intro_copy_spread(100), 2);
  EXPECT_EQ(intro_logo_alpha(250), 1);
  EXPECT_EQ(intro_logo_alpha(100), 1);
  EXPECT_EQ(intro_logo_alpha(-4), 1);
}

}  // namespace
