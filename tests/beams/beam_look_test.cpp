// The beams told apart without their hue.
//
// The pattern test draws a scene of its own with real OpenGL: a room of plain floor whose five
// emitters, one of each beam colour, send their beams side by side across it. The picture is read
// back and run through simulations of the three dichromacies (Machado, Oliveira and Fernandes 2009,
// severity 1.0, applied to linear RGB). A measure of each beam's shape that ignores its hue and its
// brightness must tell every pair of beams apart under every simulation with the patterns on, and it
// cannot with the patterns off: there the five beams differ by colour alone.
//
// The contrast test takes every beam colour over every terrain tile, lit as the world view lights it
// (alone and crossed by each other colour), and asks that the beam's core stands out from what
// borders it by a contrast ratio of at least 3:1, the least the web's accessibility guidelines ask of
// a graphical object.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gl_context.h"
#include "render/atlas.h"
#include "render/hud.h"
#include "render/view_math.h"
#include "render/world_view.h"
#include "vek_image/vek_image.h"
#include "world/beams.h"
#include "world/life_cycle.h"
#include "world/world.h"

namespace {

TestGlContext gl;
constexpr int kWidth = 1024, kHeight = 768;

constexpr int kBeamColours[5] = {COLOUR_RED, COLOUR_GREEN, COLOUR_YELLOW, COLOUR_ORANGE,
                                 COLOUR_PURPLE};
const char *const kBeamNames[5] = {"red", "green", "yellow", "orange", "purple"};

double to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

struct Vision {
  const char *name;
  double m[3][3];
};
// Machado, Oliveira and Fernandes (2009), the matrices for severity 1.0.
const Vision kVisions[] = {
    {"normal vision", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    {"protanopia",
     {{0.152286, 1.052583, -0.204868},
      {0.114503, 0.786281, 0.099216},
      {-0.003882, -0.048116, 1.051998}}},
    {"deuteranopia",
     {{0.367322, 0.860646, -0.227968},
      {0.280085, 0.672501, 0.047413},
      {-0.011820, 0.042940, 0.968881}}},
    {"tritanopia",
     {{1.255528, -0.076749, -0.178779},
      {-0.078411, 0.930809, 0.147602},
      {0.004733, 0.691367, 0.303900}}},
};

// The relative luminance a viewer with this vision sees for an sRGB pixel.
double seen_luminance(const Vision &v, const unsigned char *px) {
  double rgb[3] = {to_linear(px[0] / 255.0), to_linear(px[1] / 255.0), to_linear(px[2] / 255.0)};
  double out[3];
  for (int i = 0; i < 3; i++) {
    double s = v.m[i][0] * rgb[0] + v.m[i][1] * rgb[1] + v.m[i][2] * rgb[2];
    out[i] = std::clamp(s, 0.0, 1.0);
  }
  return 0.2126 * out[0] + 0.7152 * out[1] + 0.0722 * out[2];
}

// The scene: plane 0 all floor; in room (1, 1) five emitters down its left column, aimed right, in
// a room switched on by a filled socket; the player below the beams.
void build_scene() {
  reset_world_globals();
  std::memset(terrain[0], TERRAIN_FLOOR, sizeof terrain[0]);
  std::memset(objects[0], 0, sizeof objects[0]);
  for (int i = 0; i < 5; i++)
    objects[0][6 + i][6] =
        obj_with_colour(obj_with_dir(obj_with_kind(0, OBJ_EMITTER), 0), kBeamColours[i]);
  terrain[0][11][11] = TERRAIN_SOCKET;
  objects[0][11][11] = obj_with_kind(0, OBJ_BLOCK);
  player_plane = 0;
  player_x = 8;
  player_y = 11;
  player_facing = 3;
  update_room();
  update_room_power();
  trace_beams();
}

// The frame draw_world makes of the scene, rows top first, RGB.
std::vector<unsigned char> draw_scene(int patterns) {
  beam_patterns = patterns;
  glViewport(0, 0, kWidth, kHeight);
  glDisable(GL_DEPTH_TEST);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  draw_world(5000);
  glFinish();
  std::vector<unsigned char> flipped((size_t)kWidth * kHeight * 3), rows(flipped.size());
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, kWidth, kHeight, GL_RGB, GL_UNSIGNED_BYTE, flipped.data());
  for (int y = 0; y < kHeight; y++)
    std::memcpy(&rows[(size_t)y * kWidth * 3], &flipped[(size_t)(kHeight - 1 - y) * kWidth * 3],
                (size_t)kWidth * 3);
  if (const char *dump = std::getenv("ZK_BEAM_SCENE_DUMP")) {
    std::string path = std::string(dump) + (patterns ? "/patterns_on.ppm" : "/patterns_off.ppm");
    if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
      std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
      std::fwrite(rows.data(), 1, rows.size(), f);
      std::fclose(f);
    }
  }
  return rows;
}

// The shape of one beam as a viewer sees it, hue and brightness set aside: the luminance of the
// beam's row of cells across the room, as the autocorrelation along the beam (how the picture
// repeats as the eye follows it) and the profile across it (how many lines, how wide), each
// normalised.
struct Shape {
  std::vector<double> along;   // autocorrelation at lags 1 .. kLags pixels
  std::vector<double> across;  // mean luminance of each pixel row, zero mean, unit length
};
constexpr int kLags =
    120;  // a little over one cell (117 pixels), two periods of the longest pattern

Shape beam_shape(const std::vector<unsigned char> &frame, const Vision &v, int row) {
  // Room cells 1 to 5 of the beam's row (cell 0 holds the emitter), one pixel in from each edge.
  int x0 = (int)std::ceil(20.0 * kWidth / 140) + 1, x1 = (int)(100.0 * kWidth / 140) - 1;
  int y0 = (int)std::ceil((16.0 * row + 4) * kHeight / 104) + 1;
  int y1 = (int)((16.0 * row + 20) * kHeight / 104) - 1;
  int w = x1 - x0, h = y1 - y0;
  std::vector<double> lum((size_t)w * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      lum[(size_t)y * w + x] = seen_luminance(v, &frame[((size_t)(y0 + y) * kWidth + x0 + x) * 3]);
  Shape s;
  s.along.assign(kLags, 0.0);
  double energy = 0;
  std::vector<double> row_mean(h);
  for (int y = 0; y < h; y++) {
    double m = 0;
    for (int x = 0; x < w; x++) m += lum[(size_t)y * w + x];
    m /= w;
    row_mean[y] = m;
    for (int x = 0; x < w; x++) {
      double a = lum[(size_t)y * w + x] - m;
      energy += a * a;
      for (int k = 1; k <= kLags && x + k < w; k++)
        s.along[k - 1] += a * (lum[(size_t)y * w + x + k] - m);
    }
  }
  for (double &a : s.along) a = energy > 0 ? a / energy : 0;
  double mean = 0;
  for (double m : row_mean) mean += m;
  mean /= h;
  double norm = 0;
  for (double m : row_mean) norm += (m - mean) * (m - mean);
  norm = std::sqrt(norm);
  for (double m : row_mean) s.across.push_back(norm > 0 ? (m - mean) / norm : 0);
  return s;
}

// How far apart two shapes are: the root mean square difference of the autocorrelations plus the
// distance between the unit profiles (0 for the same shape; the profiles alone reach 2).
double shape_distance(const Shape &a, const Shape &b) {
  double along = 0;
  for (int k = 0; k < kLags; k++) along += (a.along[k] - b.along[k]) * (a.along[k] - b.along[k]);
  double across = 0;
  size_t n = std::min(a.across.size(), b.across.size());
  for (size_t i = 0; i < n; i++)
    across += (a.across[i] - b.across[i]) * (a.across[i] - b.across[i]);
  return std::sqrt(along / kLags) + std::sqrt(across);
}

// Beams whose shapes are this far apart read as different patterns. Beams of one shape that differ
// only in colour still differ a little (the core's contrast with its lit floor changes the profile
// across it): up to 0.33 in this scene, against at least 0.59 between two patterns.
constexpr double kToldApart = 0.45;

struct PairRange {
  double closest = 1e9, farthest = 0;
  std::string closest_pair, farthest_pair;
};

class BeamLook : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gl.context || gl.open(kWidth, kHeight));
    if (!sprite_atlas) {
      std::string failure;
      ASSERT_TRUE(load_sprites(&failure)) << failure;
    }
    ASSERT_NE(extras_texture, 0u) << "data2/extras.png did not load";
  }
  void TearDown() override { beam_patterns = 1; }
  // The distances between the five beams as each vision sees them.
  static void pair_ranges(int patterns, PairRange out[4]) {
    build_scene();
    std::vector<unsigned char> frame = draw_scene(patterns);
    for (int v = 0; v < 4; v++) {
      Shape shapes[5];
      for (int i = 0; i < 5; i++) shapes[i] = beam_shape(frame, kVisions[v], i);
      for (int i = 0; i < 5; i++)
        for (int j = i + 1; j < 5; j++) {
          double d = shape_distance(shapes[i], shapes[j]);
          std::string pair = std::string(kBeamNames[i]) + " and " + kBeamNames[j];
          if (d < out[v].closest) out[v].closest = d, out[v].closest_pair = pair;
          if (d > out[v].farthest) out[v].farthest = d, out[v].farthest_pair = pair;
        }
      std::printf("%s, patterns %s: closest %s %.3f, farthest %s %.3f\n", kVisions[v].name,
                  patterns ? "on" : "off", out[v].closest_pair.c_str(), out[v].closest,
                  out[v].farthest_pair.c_str(), out[v].farthest);
    }
  }
};

TEST_F(BeamLook, PatternsTellEveryPairApartUnderEverySimulation) {
  PairRange range[4];
  pair_ranges(1, range);
  for (int v = 0; v < 4; v++)
    EXPECT_GT(range[v].closest, kToldApart)
        << kVisions[v].name << ": " << range[v].closest_pair << " look alike";
}

TEST_F(BeamLook, WithoutPatternsNoPairIsToldApart) {
  // The same scene and measure with the patterns off: hue was all that told the beams apart, and
  // the measure sets hue aside. This is what the patterns mend.
  PairRange range[4];
  pair_ranges(0, range);
  for (int v = 0; v < 4; v++)
    EXPECT_LT(range[v].farthest, kToldApart)
        << kVisions[v].name << ": " << range[v].farthest_pair << " told apart by shape";
}

// ---------------------------------------------------------------------------------------------
// The contrast of every beam's core on every terrain tile.

struct Picture {
  int w = 0, h = 0, comp = 0;
  unsigned char *px = nullptr;
  explicit Picture(const char *path) { px = veki_load_path(path, &w, &h, &comp, 4); }
  ~Picture() { veki_free_pixels(px); }
  const unsigned char *at(int x, int y) const { return px + ((size_t)y * w + x) * 4; }
};

struct Colour {
  double c[3];
};

double luminance(const Colour &k) {
  return 0.2126 * to_linear(k.c[0]) + 0.7152 * to_linear(k.c[1]) + 0.0722 * to_linear(k.c[2]);
}
double contrast(const Colour &a, const Colour &b) {
  double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast ratio a beam's core must keep against the texels that border it.
constexpr double kCoreContrast = 3.0;

TEST(BeamCores, StandOutOnEveryTerrainTile) {
  // As the world view draws a lit cell: the terrain tile modulated by the lit tint (white, this
  // beam's colour and a crossing beam's, averaged), the beam tile over it in the beam's colour
  // (alpha blending; the tile's texels are modulated by the colour, so the outline darkens
  // further), then the beam glow added at a quarter of the colour at the strongest flicker, which
  // is the worst case for the dark outline. Each core texel beside an outline texel must stand
  // out from it.
  Picture atlas("data2/sprites.png"), extras("data2/extras.png");
  ASSERT_NE(atlas.px, nullptr) << "run from the source directory";
  ASSERT_NE(extras.px, nullptr);
  uint8_t pal[8][4];
  for (int i = 0; i < 8; i++) std::memcpy(pal[i], atlas.at(112 + i, 96), 4);
  std::vector<tile_pos> tiles;
  for (int code = 0; code < TERRAIN_CODE_COUNT; code++)
    for (int parity = 0; parity < 2; parity++) {
      tile_pos t = terrain_tile(code, parity);
      bool seen = false;
      for (const tile_pos &u : tiles) seen = seen || (u.tx == t.tx && u.ty == t.ty);
      if (!seen) tiles.push_back(t);
    }
  double worst = 1e9;
  std::string worst_case;
  for (int b = 0; b < 5; b++) {
    const int c = kBeamColours[b];
    for (int patterns = 0; patterns < 2; patterns++) {
      const int tile = patterns ? beam_pattern_tile[c] : BEAM_TILE_PLAIN;
      for (int partner = -1; partner < 5; partner++) {
        if (partner == b) continue;
        int8_t slots[4] = {int8_t(c), int8_t(partner < 0 ? -1 : kBeamColours[partner]), -1, -1};
        uint8_t tint[4];
        lit_tint(slots, pal, tint);
        for (const tile_pos &t : tiles) {
          // The picture of the cell as drawn, texel by texel, 0 to 1.
          Colour cell[16][16];
          bool core[16][16], edge[16][16];
          for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
              const unsigned char *g = atlas.at(16 * t.tx + x, 16 * t.ty + y);
              const unsigned char *p = extras.at(16 * tile + x, y);
              const unsigned char *glow = atlas.at(64 + x, 80 + y);
              double a = p[3] / 255.0;
              core[y][x] = p[3] == 255 && p[0] == 255;
              edge[y][x] = p[3] > 0 && !core[y][x];
              for (int k = 0; k < 3; k++) {
                double ground = g[k] / 255.0 * tint[k] / 255.0 * g[3] / 255.0;
                double over = p[k] / 255.0 * pal[c][k] / 255.0;
                double v = over * a + ground * (1 - a);
                v += glow[3] / 255.0 * 0.25 * pal[c][k] / 255.0;
                cell[y][x].c[k] = std::min(v, 1.0);
              }
            }
          for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
              if (!core[y][x]) continue;
              for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                  int ny = y + dy, nx = (x + dx + 16) % 16;
                  if (ny < 0 || ny > 15 || !edge[ny][nx]) continue;
                  double r = contrast(cell[y][x], cell[ny][nx]);
                  if (r < worst) {
                    worst = r;
                    worst_case =
                        std::string(kBeamNames[b]) + (patterns ? " pattern" : " core") +
                        " on tile (" + std::to_string(t.tx) + "," + std::to_string(t.ty) + ")" +
                        (partner < 0 ? "" : std::string(" crossed by ") + kBeamNames[partner]);
                  }
                }
            }
        }
      }
    }
  }
  std::printf("lowest contrast of a core against its border: %.2f (%s)\n", worst,
              worst_case.c_str());
  EXPECT_GE(worst, kCoreContrast) << worst_case;
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
