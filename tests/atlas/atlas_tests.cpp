// The sprite atlas, its primitives and the committed pictures.
//
// Primitive geometry is captured through GL feedback mode, which hands back every vertex with its
// colour and texture coordinate as the driver saw it; the look of tiles and glyphs is checked by
// drawing them into a 4:3 window with real OpenGL and reading the pixels back.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "gl_context.h"
#include "png_write.h"
#include "render/atlas.h"
#include "vek_image/vek_image.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The pictures, decoded with our own loader.

struct Picture {
  int w = 0, h = 0, comp = 0;
  unsigned char *px = nullptr;
  explicit Picture(const char *path) { px = veki_load_path(path, &w, &h, &comp, 0); }
  ~Picture() { veki_free_pixels(px); }
  const unsigned char *at(int x, int y) const { return px + ((size_t)y * w + x) * comp; }
};

struct PictureSize {
  const char *path;
  int w, h;
};

TEST(Pictures, SizesAndChannels) {
  static const PictureSize cases[] = {{"data2/sprites.png", 128, 128},
                                      {"data2/title.png", 256, 128},
                                      {"data2/vyl_logo.png", 256, 128}};
  for (const PictureSize &c : cases) {
    Picture p(c.path);
    ASSERT_NE(p.px, nullptr) << c.path << ": " << veki_last_failure();
    EXPECT_EQ(p.w, c.w) << c.path;
    EXPECT_EQ(p.h, c.h) << c.path;
    EXPECT_EQ(p.comp, 4) << c.path;
  }
}

TEST(Pictures, TitleHasAClearRowWhereTheCreditsCutIt) {
  // The credits draw the 128 rows of the title 300 units tall from y = -105, so the screen's top
  // edge crosses row 105 * 128 / 300 = 44.8. Clear rows there, and something on both sides, mean
  // the credits show whole parts of the picture and no stubs cut off at the edge.
  Picture p("data2/title.png");
  ASSERT_NE(p.px, nullptr) << veki_last_failure();
  auto row_visible = [&](int y) {
    int n = 0;
    for (int x = 0; x < p.w; x++) n += p.at(x, y)[3] > 0;
    return n;
  };
  for (int y = 43; y <= 46; y++) EXPECT_EQ(row_visible(y), 0) << "row " << y;
  int above = 0, below = 0;
  for (int y = 0; y < 43; y++) above += row_visible(y);
  for (int y = 47; y < p.h; y++) below += row_visible(y);
  EXPECT_GT(above, 500) << "the menu shows the word above the cut";
  EXPECT_GT(below, 500) << "the credits show the scene below it";
}

class Atlas : public ::testing::Test {
 protected:
  static Picture *atlas;
  static void SetUpTestSuite() { atlas = new Picture("data2/sprites.png"); }
  static void TearDownTestSuite() { delete atlas; }
  void SetUp() override { ASSERT_NE(atlas->px, nullptr) << "run from the source directory"; }
  static int alpha(int x, int y) { return atlas->at(x, y)[3]; }
  // How many pixels of tile (tx, ty) have an alpha of at least `least`.
  static int tile_count(int tx, int ty, int least) {
    int n = 0;
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) n += alpha(16 * tx + x, 16 * ty + y) >= least;
    return n;
  }
  static int tile_opaque_count(int tx, int ty) { return tile_count(tx, ty, 255); }
  static int tile_visible_count(int tx, int ty) { return tile_count(tx, ty, 1); }
};
Picture *Atlas::atlas = nullptr;

TEST_F(Atlas, WhiteTileIsFlatOpaqueWhite) {
  for (int y = 16; y < 32; y++)
    for (int x = 112; x < 128; x++) {
      const unsigned char *p = atlas->at(x, y);
      ASSERT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255) << x << "," << y;
    }
}

TEST_F(Atlas, PaletteAndTintSamplesAreOpaque) {
  for (int i = 0; i < 8; i++) EXPECT_EQ(alpha(112 + i, 96), 255) << "palette " << i;
  for (int y = 96; y < 112; y++)
    for (int x = 120; x < 128; x++) EXPECT_EQ(alpha(x, y), 255) << "tint sample " << x << "," << y;
}

TEST_F(Atlas, RoomTintsAreDistinctAndQuiet) {
  std::set<uint32_t> seen;
  for (int plane = 0; plane < 2; plane++)
    for (int ry = 0; ry < 4; ry++)
      for (int rx = 0; rx < 4; rx++) {
        const unsigned char *p = atlas->at(120 + rx, 96 + 8 * plane + ry);
        seen.insert((uint32_t)p[0] << 16 | p[1] << 8 | p[2]);
        // Quiet: terrain is multiplied by the tint, so no channel may darken it much.
        EXPECT_GE(std::min({p[0], p[1], p[2]}), 140)
            << "room " << rx << "," << ry << " plane " << plane;
        // Neighbouring rooms must be told apart at a glance.
        if (rx < 3) {
          const unsigned char *q = atlas->at(121 + rx, 96 + 8 * plane + ry);
          EXPECT_GE(std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]), 12);
        }
      }
  EXPECT_EQ(seen.size(), 32u) << "every room of both planes has its own tint";
}

TEST_F(Atlas, GlyphCellsHoldTheirGlyphsWithinTheirWidth) {
  // A glyph's pixels are its white strokes and a dark shadow that parts them from what lies beneath.
  for (int i = 0; i < FONT_GLYPHS; i++) {
    int c = i % FONT_COLUMNS, r = i / FONT_COLUMNS, lit = 0, widest_lit = 0, widest_dark = 0;
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 6; x++) {
        const unsigned char *p = atlas->at(6 * c + x, 112 + 8 * r + y);
        bool in_box = x >= 1 && y >= 1;
        if (!in_box) {
          EXPECT_EQ(p[3], 0) << "glyph " << font_alphabet[i] << " spills out of its 5 x 7 box";
        } else if (p[3] && p[0]) {
          EXPECT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255)
              << "glyph " << font_alphabet[i] << ": strokes are opaque white, for the text colour";
          lit++;
          widest_lit = std::max(widest_lit, x);
        } else if (p[3]) {
          EXPECT_TRUE(p[1] == 0 && p[2] == 0)
              << "glyph " << font_alphabet[i] << ": the shadow is black";
          widest_dark = std::max(widest_dark, x);
        }
      }
    if (font_alphabet[i] == ' ') {
      EXPECT_EQ(lit + widest_dark, 0) << "the space draws nothing";
    } else {
      EXPECT_GT(lit, 0) << "glyph " << font_alphabet[i] << " is empty";
      // The advance is width + 1 even without spacing: a stroke beyond the width would touch the
      // next glyph, and a shadow beyond the gap column would darken its strokes.
      EXPECT_LE(widest_lit, font_widths[i]) << "glyph " << font_alphabet[i];
      EXPECT_LE(widest_dark, font_widths[i] + 1) << "glyph " << font_alphabet[i];
      EXPECT_GT(widest_dark, 0) << "glyph " << font_alphabet[i] << " has no shadow";
    }
  }
}

// The strokes of glyph ch in its 5 x 7 box, placed at column 1 of a 7-wide row so that it can be
// moved by a column either way without losing a pixel.
std::vector<std::string> glyph_bitmap(const Picture &atlas, char ch, int shift) {
  const char *p = std::strchr(font_alphabet, ch);
  int i = (int)(p - font_alphabet), c = i % FONT_COLUMNS, r = i / FONT_COLUMNS;
  std::vector<std::string> rows(7, std::string(7, '.'));
  for (int y = 0; y < 7; y++)
    for (int x = 0; x < 5; x++)
      if (atlas.at(6 * c + 1 + x, 8 * r + 113 + y)[0]) rows[y][1 + x + shift] = '#';
  return rows;
}

TEST_F(Atlas, ConfusableGlyphsDifferByMoreThanAPixelOrTwo) {
  // A glyph one column further over reads the same, so the nearest of the three placements counts.
  static const char pairs[][3] = {"0O", "1I", "2Z", "5S", "8B"};
  for (const char *pair : pairs) {
    std::vector<std::string> a = glyph_bitmap(*atlas, pair[0], 0);
    int nearest = 35;
    for (int shift = -1; shift <= 1; shift++) {
      std::vector<std::string> b = glyph_bitmap(*atlas, pair[1], shift);
      int differ = 0;
      for (int y = 0; y < 7; y++)
        for (int x = 0; x < 7; x++) differ += a[y][x] != b[y][x];
      nearest = std::min(nearest, differ);
    }
    std::string picture;
    for (int y = 0; y < 7; y++)
      picture +=
          glyph_bitmap(*atlas, pair[0], 0)[y] + "  " + glyph_bitmap(*atlas, pair[1], 0)[y] + "\n";
    EXPECT_GE(nearest, 4) << pair[0] << " and " << pair[1] << " differ in only " << nearest
                          << " pixels:\n"
                          << picture;
  }
}

TEST_F(Atlas, SpriteRegions) {
  EXPECT_EQ(tile_visible_count(6, 1), 0) << "the object-less sprite must be transparent";
  // Terrain is drawn with nothing beneath it: every terrain tile must cover its whole cell.
  static const int terrain[][2] = {{0, 0}, {7, 0}, {5, 0}, {6, 0}, {0, 3},
                                   {1, 3}, {1, 4}, {3, 1}, {4, 1}, {5, 1}};
  for (const auto &t : terrain)
    EXPECT_EQ(tile_opaque_count(t[0], t[1]), 256) << "terrain tile " << t[0] << "," << t[1];
  // Sprites drawn over terrain let it show around them.
  static const int sprites[][2] = {{2, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 2}, {0, 4}, {2, 4},
                                   {0, 6}, {1, 6}, {2, 6}, {3, 6}, {5, 6}, {6, 6}};
  for (const auto &t : sprites) {
    EXPECT_GT(tile_visible_count(t[0], t[1]), 20) << "sprite " << t[0] << "," << t[1];
    EXPECT_LT(tile_opaque_count(t[0], t[1]), 256) << "sprite " << t[0] << "," << t[1];
  }
  // Crawler: two different walk frames in each of the four directions.
  for (int d = 0; d < 4; d++) {
    EXPECT_GT(tile_visible_count(6, 2 + d), 40);
    EXPECT_GT(tile_visible_count(7, 2 + d), 40);
    bool same = true;
    for (int y = 0; y < 16; y++)
      same = same &&
             std::memcmp(atlas->at(96, 32 + 16 * d + y), atlas->at(112, 32 + 16 * d + y), 64) == 0;
    EXPECT_FALSE(same) << "the walk frames of direction " << d << " are the same picture";
  }
  int grown = 0;
  for (int y = 48; y < 80; y++)
    for (int x = 64; x < 96; x++) grown += alpha(x, y) > 0;
  EXPECT_GT(grown, 300) << "the grown crawler fills its 32 x 32 picture";
}

TEST_F(Atlas, PlayerLeavesTheEdgesOfItsCellClear) {
  // A portal or a glow under the player must show around it: two clear columns at each side and a
  // clear row above and below.
  for (int d = 0; d < 4; d++)
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) {
        bool edge = x < 2 || x > 13 || y == 0 || y == 15;
        if (edge) {
          EXPECT_EQ(alpha(16 * d + x, 96 + y), 0) << "player " << d << " at " << x << "," << y;
        }
      }
}

double luminance(const unsigned char *p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }

TEST_F(Atlas, FilledSocketKeepsItsRimInSight) {
  // The block leaves the outer three pixels of its cell clear; in the socket those pixels (inside
  // the floor's outermost ring) are a rim far brighter than the floor, so a filled socket shows a
  // bright frame round its block that a loose block on the floor lacks.
  double rim = 0, floor = 0;
  int rim_n = 0, floor_n = 0;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      int ring = std::min(std::min(x, y), std::min(15 - x, 15 - y));
      if (ring < 3) {
        EXPECT_EQ(alpha(x, 64 + y), 0) << "block at " << x << "," << y;
      }
      floor += luminance(atlas->at(x, 48 + y));
      floor_n++;
      bool corner = (x == 1 || x == 14) && (y == 1 || y == 14);
      if ((ring == 1 || ring == 2) && !corner) {
        rim += luminance(atlas->at(16 + x, 64 + y));
        rim_n++;
      }
    }
  EXPECT_GT(rim / rim_n, floor / floor_n + 80) << "the socket's rim is too dark to read";
}

TEST_F(Atlas, BeamsStandOutOnEveryRoomAndFromEachOther) {
  // The middle of a lit floor cell: the floor under the lit tint (white mixed with the beam's
  // colour) plus the beam glow's core added at a quarter of the colour at a middling flicker of
  // 0.6. It must differ from the floor of every room, each under its own tint, and the five beam
  // colours from one another.
  double floor[3] = {0, 0, 0};
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++)
      for (int k = 0; k < 3; k++) floor[k] += atlas->at(x, 48 + y)[k] / 256.0;
  int core = alpha(64 + 8, 80 + 7);
  ASSERT_EQ(core, 255) << "the beam glow's core is at full strength";
  static const int beam_colours[5] = {0, 1, 3, 4, 5};
  double lit[5][3];
  for (int i = 0; i < 5; i++) {
    const unsigned char *p = atlas->at(112 + beam_colours[i], 96);
    for (int k = 0; k < 3; k++)
      lit[i][k] = std::min(255.0, floor[k] * ((255 + p[k]) / 2) / 255 + 0.25 * 0.6 * p[k]);
  }
  auto distance = [](const double *a, const double *b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
  };
  for (int i = 0; i < 5; i++)
    for (int j = i + 1; j < 5; j++)
      EXPECT_GT(distance(lit[i], lit[j]), 20)
          << "beam colours " << beam_colours[i] << " and " << beam_colours[j];
  for (int plane = 0; plane < 2; plane++)
    for (int ry = 0; ry < 4; ry++)
      for (int rx = 0; rx < 4; rx++) {
        const unsigned char *t = atlas->at(120 + rx, 96 + 8 * plane + ry);
        double room[3];
        for (int k = 0; k < 3; k++) room[k] = floor[k] * t[k] / 255;
        for (int i = 0; i < 5; i++)
          EXPECT_GT(distance(lit[i], room), 30) << "beam colour " << beam_colours[i] << " in room "
                                                << rx << "," << ry << " of plane " << plane;
      }
}

TEST_F(Atlas, GlowsAreSoftGradients) {
  // Additive glows must fade out: a hard-edged glow would draw a box on screen.
  for (int tx = 0; tx < 6; tx++) {
    std::set<int> levels;
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) levels.insert(alpha(16 * tx + x, 16 * 5 + y));
    EXPECT_GE(levels.size(), 4u) << "glow tile " << tx << ",5";
  }
  // The beam glows are brightest across their middle, faint at their sides, and run the whole
  // length of the cell: the horizontal one in tile (4, 5), the vertical one, the same turned, in
  // tile (5, 5).
  static const struct {
    const char *name;
    int middle[2], side[2];  // a pixel on the middle line and one near the side, in the atlas
    int ends[2][2];          // the two ends of the middle line
  } beams[] = {
      {"horizontal", {64 + 8, 80 + 7}, {64 + 8, 80 + 1}, {{64, 80 + 7}, {79, 80 + 7}}},
      {"vertical", {80 + 7, 80 + 8}, {80 + 1, 80 + 8}, {{80 + 7, 80}, {80 + 7, 95}}},
  };
  for (const auto &b : beams) {
    EXPECT_GT(alpha(b.middle[0], b.middle[1]), alpha(b.side[0], b.side[1])) << b.name;
    EXPECT_EQ(alpha(b.ends[0][0], b.ends[0][1]), alpha(b.ends[1][0], b.ends[1][1]))
        << b.name << ": it runs the full length";
  }
}

// ---------------------------------------------------------------------------------------------
// Primitives through GL feedback.

TestGlContext gl;

struct Vertex {
  float x, y, r, g, b, a, s, t;
};

struct Capture {
  std::vector<Vertex> v;
  int polygons = 0;
  // The smallest (sign 1) or largest (sign -1) value of one coordinate over all vertices.
  float extreme(float Vertex::*coord, float sign) const {
    float m = 1e9f;
    for (auto &p : v) m = std::min(m, sign * (p.*coord));
    return sign * m;
  }
  float min_x() const { return extreme(&Vertex::x, 1); }
  float max_x() const { return extreme(&Vertex::x, -1); }
  float min_y() const { return extreme(&Vertex::y, 1); }
  float max_y() const { return extreme(&Vertex::y, -1); }
};

// Runs draw inside a quads batch in feedback mode. Screen units map one to one onto window
// coordinates, shifted by 512 so that negative positions are not clipped; up to 1536 fits.
template <class F>
Capture capture(F draw) {
  static std::vector<GLfloat> buf(1 << 16);
  glViewport(0, 0, 2048, 2048);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-512, 1536, -512, 1536, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glFeedbackBuffer((GLsizei)buf.size(), GL_3D_COLOR_TEXTURE, buf.data());
  glRenderMode(GL_FEEDBACK);
  glColor4f(0.5f, 0.5f, 0.5f, 0.5f);
  glBegin(GL_QUADS);
  draw();
  glEnd();
  int n = glRenderMode(GL_RENDER);
  Capture c;
  for (int i = 0; i < n;) {
    int token = (int)buf[i++];
    if (token != GL_POLYGON_TOKEN) {
      ADD_FAILURE() << "unexpected feedback token " << token;
      break;
    }
    int count = (int)buf[i++];
    c.polygons++;
    for (int k = 0; k < count; k++, i += 11)
      c.v.push_back({buf[i] - 512, buf[i + 1] - 512, buf[i + 3], buf[i + 4], buf[i + 5], buf[i + 6],
                     buf[i + 7], buf[i + 8]});
  }
  return c;
}

class Primitives : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gl.context || gl.open(1024, 768)); }
};

void expect_box(const Capture &c, float x0, float y0, float x1, float y1) {
  ASSERT_FALSE(c.v.empty());
  EXPECT_FLOAT_EQ(c.min_x(), x0);
  EXPECT_FLOAT_EQ(c.min_y(), y0);
  EXPECT_FLOAT_EQ(c.max_x(), x1);
  EXPECT_FLOAT_EQ(c.max_y(), y1);
}

// Every vertex carries the texture corner that belongs to its screen corner.
void expect_texture_corners(const Capture &c, float x0, float y0, float x1, float y1, double left,
                            double top, double right, double bottom) {
  for (const Vertex &p : c.v) {
    double s = p.x == x0 ? (left + 0.05) / 128 : (right - 0.05) / 128;
    double t = p.y == y0 ? (top + 0.05) / 128 : (bottom - 0.05) / 128;
    ASSERT_TRUE(p.x == x0 || p.x == x1) << p.x;
    ASSERT_TRUE(p.y == y0 || p.y == y1) << p.y;
    EXPECT_NEAR(p.s, s, 1e-6) << "at " << p.x << "," << p.y;
    EXPECT_NEAR(p.t, t, 1e-6) << "at " << p.x << "," << p.y;
  }
}

TEST_F(Primitives, CellPlacement) {
  struct Case {
    int cx, cy, dx, dy;
    float x0, y0;
  };
  static const Case cases[] = {
      {0, 0, 0, 0, -12, -12}, {1, 1, 0, 0, 4, 4},   {6, 6, 0, 0, 84, 84},
      {1, 1, 3, -5, 7, -1},   {2, 1, -16, 0, 4, 4},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE("cell " + std::to_string(k.cx) + "," + std::to_string(k.cy));
    Capture c =
        k.dx || k.dy
            ? capture([&] { draw_cell_sprite_offset(k.cx, k.cy, k.dx, k.dy, 2, 3, 1, nullptr); })
            : capture([&] { draw_cell_sprite(k.cx, k.cy, 2, 3); });
    expect_box(c, k.x0, k.y0, k.x0 + 16, k.y0 + 16);
    expect_texture_corners(c, k.x0, k.y0, k.x0 + 16, k.y0 + 16, 32, 48, 48, 64);
  }
}

TEST_F(Primitives, QuadsCarryTheirTextureRectangle) {
  static const struct {
    const char *name;
    void (*draw)();
    float box[4];      // x0, y0, x1, y1 on screen
    double texels[4];  // left, top, right, bottom in the atlas
  } cases[] = {
      // The title screens mirror atlas pieces by giving the rectangle right to left, bottom to top.
      {"texture running backwards",
       [] { draw_sprite_quad(0, 0, 832, 632, 96 + 5, 72 + 9, 5, 9); },
       {0, 0, 832, 632},
       {101, 81, 5, 9}},
      {"float quad",
       [] { draw_sprite_quad_f(10, 20, 7.5f, 10.25f, 64, 48, 96, 80); },
       {10, 20, 17.5f, 30.25f},
       {64, 48, 96, 80}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    Capture c = capture(k.draw);
    expect_box(c, k.box[0], k.box[1], k.box[2], k.box[3]);
    expect_texture_corners(c, k.box[0], k.box[1], k.box[2], k.box[3], k.texels[0], k.texels[1],
                           k.texels[2], k.texels[3]);
  }
}

TEST_F(Primitives, DegenerateFillSamplesTheWhiteTexel) {
  Capture c = capture([] { draw_sprite_quad(104, 0, 120, 160, 127, 31, 127, 31); });
  expect_box(c, 104, 0, 224, 160);
  for (const Vertex &p : c.v) {
    EXPECT_GE(p.s * 128, 126.9f);
    EXPECT_LE(p.s * 128, 127.1f);
    EXPECT_GE(p.t * 128, 30.9f);
    EXPECT_LE(p.t * 128, 31.1f);
  }
}

TEST_F(Primitives, TintedColour) {
  struct Case {
    unsigned char colour[4];
    bool null_colour;
    float alpha;
    int want_r, want_g, want_b, want_a;  // bytes
  };
  static const Case cases[] = {
      {{10, 20, 30, 255}, false, 0.25f, 10, 20, 30, 63},
      {{10, 20, 30, 255}, false, 0.5f, 10, 20, 30, 127},
      {{10, 20, 30, 255}, false, 1.0f, 10, 20, 30, 255},
      {{200, 100, 50, 200}, false, 0.5f, 200, 100, 50, 100},
      {{255, 0, 0, 255}, false, 1.5f, 255, 0, 0, 382 & 255},  // the low 8 bits
      {{0, 0, 0, 0}, true, 0.3f, 255, 255, 255, -1},          // white, alpha given as float
  };
  for (const Case &k : cases) {
    SCOPED_TRACE("alpha " + std::to_string(k.alpha));
    const unsigned char *colour = k.null_colour ? nullptr : k.colour;
    for (int variant = 0; variant < 2; variant++) {
      Capture c = variant
                      ? capture([&] { draw_cell_sprite_offset(1, 1, 2, 2, 0, 0, k.alpha, colour); })
                      : capture([&] { draw_cell_sprite_tinted(1, 1, 0, 0, colour, k.alpha); });
      ASSERT_FALSE(c.v.empty());
      for (const Vertex &p : c.v) {
        const float have[3] = {p.r, p.g, p.b};
        const int want[3] = {k.want_r, k.want_g, k.want_b};
        for (int ch = 0; ch < 3; ch++)
          EXPECT_NEAR(have[ch] * 255, want[ch], 0.01) << "channel " << ch;
        if (k.want_a >= 0)
          EXPECT_NEAR(p.a * 255, k.want_a, 0.01);
        else
          EXPECT_NEAR(p.a, k.alpha, 1e-6);
      }
    }
  }
}

TEST_F(Primitives, PlainCellKeepsTheCurrentColour) {
  Capture c = capture([] { draw_cell_sprite(1, 1, 0, 0); });
  for (const Vertex &p : c.v) EXPECT_FLOAT_EQ(p.a, 0.5f) << "capture() sets 0.5 before the batch";
}

struct WidthCase {
  const char *text;
  int spacing;
  float scale;
  int want;
};

TEST_F(Primitives, TextWidth) {
  static const WidthCase cases[] = {
      {"I", 0, 2, 8},
      {"M", 0, 3, 18},
      {"", 0, 1, 0},
      {"a%b", 0, 1, 0},
      {"v", 0, 1, 6},  // the down arrow
      {"V", 0, 1, 6},
      {"ZANDROKE 2", 1, 3, 180},
      {"<>^v TO MOVE", 0, 2, 130},
      {"AB", 0, 1.5f, 14},  // truncated after every glyph: 7.5 -> 7, 7 + 7.5 -> 14
      {"A.B\n", 0, 1, 10},  // unknown bytes are skipped
      {"T", -1, 1, 3},
      {"USED 12 ZAPS", 1, 4, 288},
  };
  for (const WidthCase &k : cases) {
    EXPECT_EQ(text_width(k.text, k.spacing, k.scale), k.want)
        << "\"" << k.text << "\" spacing " << k.spacing << " scale " << k.scale;
    int end = 0;
    capture([&] { end = draw_text(10, 20, k.text, k.spacing, k.scale); });
    EXPECT_EQ(end, 10 + k.want) << "draw_text of \"" << k.text << "\" ends at the width";
  }
}

TEST_F(Primitives, TextGlyphs) {
  int end = -1;
  Capture none = capture([&] { end = draw_text(10, 20, "a%b", 0, 1); });
  EXPECT_TRUE(none.v.empty());
  EXPECT_EQ(end, 10);

  Capture one = capture([] { draw_sprite_quad(0, 0, 1, 1, 0, 0, 1, 1); });
  int per_quad = one.polygons;
  ASSERT_GT(per_quad, 0);

  struct GlyphCase {
    const char *text;
    int left, top;  // texture rectangle corner of the glyph
  };
  static const GlyphCase glyphs[] = {
      {"v", 6 * 18 + 1, 8 + 113},  // glyph 39 in row 1, column 18
      {"V", 1, 8 + 113},           // glyph 21 in row 1, column 0
      {"A", 1, 113},
      {"U", 6 * 20 + 1, 113},
      {" ", 6 * 20 + 1, 8 + 113},
      {"9", 6 * 14 + 1, 8 + 113},
  };
  for (const GlyphCase &g : glyphs) {
    SCOPED_TRACE(g.text);
    Capture c = capture([&] { draw_text(10, 20, g.text, 0, 1.5f); });
    ASSERT_EQ(c.polygons, per_quad);
    expect_box(c, 10, 20, 17, 30);  // 7 x 10 at scale 1.5
    expect_texture_corners(c, 10, 20, 17, 30, g.left, g.top, g.left + 5, g.top + 7);
  }

  Capture two = capture([] { draw_text(0, 0, "AxB", 0, 1.5f); });
  EXPECT_EQ(two.polygons, 2 * per_quad) << "the x is skipped";
  EXPECT_FLOAT_EQ(two.max_x(), 7 + 7) << "the second glyph starts at the truncated advance 7";
}

TEST(RoomTint, ReadsItsSampleAndForcesOpaque) {
  std::vector<unsigned char> fake(128 * 128 * 4);
  for (size_t i = 0; i < fake.size(); i++) fake[i] = (unsigned char)(i * 31 + i / 512);
  unsigned char *saved = atlas_pixels;
  atlas_pixels = fake.data();
  struct Case {
    int rx, ry, plane, x, y;
  };
  static const Case cases[] = {{3, 2, 1, 123, 106},
                               {0, 0, 0, 120, 96},
                               {3, 3, 0, 123, 99},
                               {0, 3, 7, 120, 107},
                               {11, 2, 1, 123, 106}};
  for (const Case &k : cases) {
    unsigned char out[4] = {1, 2, 3, 4};
    room_tint(out, k.rx, k.ry, k.plane);
    const unsigned char *p = &fake[((size_t)k.y * 128 + k.x) * 4];
    EXPECT_EQ(out[0], p[0]) << k.rx << "," << k.ry << " plane " << k.plane;
    EXPECT_EQ(out[1], p[1]);
    EXPECT_EQ(out[2], p[2]);
    EXPECT_EQ(out[3], 255);
  }
  atlas_pixels = saved;
}

// ---------------------------------------------------------------------------------------------
// Loading, and drawing the real atlas.

std::string temp_dir() {
  char tmpl[] = "/tmp/atlas_testXXXXXX";
  const char *d = mkdtemp(tmpl);
  return d ? d : "/tmp";
}

TEST(LoadAtlasFile, Reasons) {
  std::string dir = temp_dir();
  std::vector<uint8_t> rgba64(64 * 64 * 4, 255), rgb128(128 * 128 * 3, 255);
  ASSERT_TRUE(write_file(dir + "/small.png", png_encode(64, 64, 4, rgba64)));
  ASSERT_TRUE(write_file(dir + "/rgb.png", png_encode(128, 128, 3, rgb128)));
  ASSERT_TRUE(write_file(dir + "/junk.png", {'j', 'u', 'n', 'k'}));
  struct Case {
    std::string path;
    const char *reason;  // null: the loader's own text
  };
  const Case cases[] = {
      {dir + "/missing.png", "can't fopen"},
      {dir + "/junk.png", nullptr},
      {dir + "/small.png", "64 x 64 with 4 channels, not 128 x 128 with 4"},
      {dir + "/rgb.png", "128 x 128 with 3 channels, not 128 x 128 with 4"},
  };
  for (const Case &k : cases) {
    const char *reason = nullptr;
    EXPECT_EQ(load_atlas_file(k.path.c_str(), &reason), nullptr) << k.path;
    ASSERT_NE(reason, nullptr) << k.path;
    EXPECT_STREQ(reason, k.reason ? k.reason : veki_last_failure()) << k.path;
    EXPECT_GT(std::strlen(reason), 0u);
  }
  const char *reason = "unset";
  unsigned char *good = load_atlas_file("data2/sprites.png", &reason);
  EXPECT_NE(good, nullptr);
  EXPECT_EQ(reason, nullptr);
  std::free(good);
}

// Without a usable atlas load_sprites loads nothing and says why in one sentence, for the shell to
// show; every place looked in, or the file and the reason.
TEST(LoadSprites, AtlasFailureIsReported) {
  std::vector<uint8_t> rgb(128 * 128 * 3, 200);
  static const struct {
    const char *name;
    bool rgb_atlas;             // a data2/ holding a 3-channel atlas, else no data2/ at all
    const char *starts, *ends;  // the installed place depends on the install prefix
  } cases[] = {
      {"no atlas anywhere", false,
       "cannot find sprites.png; looked in data2 (working directory), /",
       "/share/zandroke2/data2 (installed)"},
      {"three channels", true,
       "cannot load data2/sprites.png: 128 x 128 with 3 channels, not 128 x 128 with 4", ""},
  };
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const char *data_env = getenv("ZANDROKE2_DATA");
  const std::string old_data = data_env ? data_env : "";
  unsetenv("ZANDROKE2_DATA");
  for (const auto &c : cases) {
    std::string dir = temp_dir();
    if (c.rgb_atlas) {
      ASSERT_EQ(0, system(("mkdir -p " + dir + "/data2").c_str()));
      ASSERT_TRUE(write_file(dir + "/data2/sprites.png", png_encode(128, 128, 3, rgb)));
    }
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::string failure;
    unsigned char *old_pixels = atlas_pixels;
    atlas_pixels = nullptr;
    const bool loaded = load_sprites(&failure);
    EXPECT_EQ(atlas_pixels, nullptr) << c.name;
    atlas_pixels = old_pixels;
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_FALSE(loaded) << c.name;
    const std::string starts = c.starts, ends = c.ends;
    const bool fits =
        failure.size() >= starts.size() + ends.size() &&
        failure.compare(0, starts.size(), starts) == 0 &&
        failure.compare(failure.size() - ends.size(), ends.size(), ends) == 0 &&
        failure.substr(starts.size(), failure.size() - starts.size() - ends.size()).find(' ') ==
            std::string::npos;
    EXPECT_TRUE(fits) << c.name << ": have " << failure;
  }
  if (data_env) setenv("ZANDROKE2_DATA", old_data.c_str(), 1);
}

class Drawing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gl.context || gl.open(1024, 768));
    std::string failure;
    if (!sprite_atlas) {
      ASSERT_TRUE(load_sprites(&failure)) << failure;
    }
  }
  // Window 1024 x 768 (4:3) showing 128 x 96 units: 8 pixels a unit, y down.
  void SetUp() override {
    ASSERT_NE(sprite_atlas, 0u);
    glViewport(0, 0, 1024, 768);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 128, 96, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, sprite_atlas);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
    glColor4f(1, 1, 1, 1);
  }
  // The colour at the centre of unit (ux, uy).
  static std::vector<unsigned char> unit_colour(int ux, int uy) {
    std::vector<unsigned char> p(4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(ux * 8 + 4, 768 - 1 - (uy * 8 + 4), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
  }
};

TEST_F(Drawing, LoadSpritesFillsThePaletteAndTextures) {
  EXPECT_NE(title_texture, 0u);
  EXPECT_NE(logo_texture, 0u);
  ASSERT_NE(atlas_pixels, nullptr);
  for (int i = 0; i < 8; i++)
    EXPECT_EQ(0, std::memcmp(palette[i], atlas_pixels + (96 * 128 + 112 + i) * 4, 4)) << i;
  EXPECT_EQ(palette[0][3], 255);
}

TEST_F(Drawing, TilesLandTexelForTexel) {
  // Each tile is drawn at cell (1, 1), units 4 to 20; every texel of it is 8 x 8 pixels.
  static const int tiles[][2] = {{0, 0}, {7, 0}, {0, 3}, {7, 1}, {0, 4}, {3, 6}, {6, 2}};
  for (const auto &t : tiles) {
    SCOPED_TRACE("tile " + std::to_string(t[0]) + "," + std::to_string(t[1]));
    glClear(GL_COLOR_BUFFER_BIT);
    glBegin(GL_QUADS);
    draw_cell_sprite(1, 1, t[0], t[1]);
    glEnd();
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) {
        const unsigned char *texel = atlas_pixels + ((16 * t[1] + y) * 128 + 16 * t[0] + x) * 4;
        auto got = unit_colour(4 + x, 4 + y);
        for (int k = 0; k < 3; k++) {
          int want = texel[k] * texel[3] / 255;  // blended over black
          ASSERT_NEAR(got[k], want, 2) << "texel " << x << "," << y;
        }
      }
  }
}

TEST_F(Drawing, TintedCellMultipliesTheTexels) {
  unsigned char tint[4];
  room_tint(tint, 1, 2, 0);
  glBegin(GL_QUADS);
  draw_cell_sprite_tinted(1, 1, 7, 1, tint, 1);  // the white tile takes the tint itself
  draw_cell_sprite_tinted(2, 1, 7, 1, palette[0], 0.5f);
  glEnd();
  auto got = unit_colour(8, 8);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(got[k], tint[k], 1);
  got = unit_colour(24, 8);
  for (int k = 0; k < 3; k++)
    EXPECT_NEAR(got[k], palette[0][k] * 127 / 255, 2) << "half-alpha red over black";
}

TEST_F(Drawing, GlyphsAsInTheFont) {
  // "V" and "A" at scale 8: every font pixel becomes 8 units, read at its centre.
  int end = 0;
  glBegin(GL_QUADS);
  end = draw_text(0, 0, "VA", 0, 8);
  glEnd();
  EXPECT_EQ(end, (5 + 1) * 8 + (4 + 1) * 8);
  struct Glyph {
    int index, x0;
  };
  const Glyph glyphs[] = {{21, 0}, {0, 48}};
  for (const Glyph &g : glyphs)
    for (int fy = 0; fy < 7; fy++)
      for (int fx = 0; fx < 5; fx++) {
        int c = g.index % 21, r = g.index / 21;
        // Strokes are white; their dark shadow leaves black as black.
        bool on = atlas_pixels[((8 * r + 113 + fy) * 128 + 6 * c + 1 + fx) * 4] > 0;
        auto got = unit_colour(g.x0 + fx * 8 + 4, fy * 8 + 4);
        EXPECT_EQ(got[0], on ? 255 : 0) << "glyph " << g.index << " pixel " << fx << "," << fy;
      }
}

TEST_F(Drawing, MissingTitleAndLogoLeaveZeroWithAWarning) {
  std::string dir = temp_dir();
  ASSERT_EQ(
      0, system(("mkdir -p " + dir + "/data2 && cp data2/sprites.png " + dir + "/data2/").c_str()));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  unsigned old_atlas = sprite_atlas, old_title = title_texture, old_logo = logo_texture;
  unsigned char *old_pixels = atlas_pixels;
  ASSERT_EQ(chdir(dir.c_str()), 0);
  ::testing::internal::CaptureStderr();
  std::string failure;
  EXPECT_TRUE(load_sprites(&failure)) << failure;
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_NE(sprite_atlas, 0u);
  EXPECT_EQ(title_texture, 0u);
  EXPECT_EQ(logo_texture, 0u);
  for (const char *name : {"title.png", "vyl_logo.png"})
    EXPECT_NE(err.find(std::string("warning: cannot load data2/") + name + ": can't fopen\n"),
              std::string::npos)
        << err;
  std::free(atlas_pixels);
  sprite_atlas = old_atlas;
  title_texture = old_title;
  logo_texture = old_logo;
  atlas_pixels = old_pixels;
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return RUN_ALL_TESTS();
}
