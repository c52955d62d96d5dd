// Draws data2/sprites.png (the 128 x 128 atlas), data2/title.png and data2/vyl_logo.png, and the
// application icons data2/icon_<size>.png (icon.cpp).
//
//   make_pictures <output directory>
//
// Everything is drawn from the tables and small procedures below, with a fixed hash for texture
// noise, so the output is byte-for-byte the same on every run. The atlas layout the game reads is
// render/atlas_layout.h: the cell sprites in tile rows 0-6 (see draw_atlas for which tile is what),
// the white tile, the palette, the room tints and the font.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "icon.h"
#include "png_write.h"
#include "render/atlas_layout.h"

namespace {

struct Rgba {
  int r = 0, g = 0, b = 0, a = 0;
};

constexpr Rgba CLEAR = {0, 0, 0, 0};

int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

Rgba shade(Rgba c, int d) { return {clamp255(c.r + d), clamp255(c.g + d), clamp255(c.b + d), c.a}; }

Rgba mix(Rgba a, Rgba b, float t) {
  auto m = [t](int x, int y) { return (int)std::lround(x + (y - x) * t); };
  return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}

struct Image {
  int w = 0, h = 0;
  std::vector<Rgba> px;
  Image(int width, int height) : w(width), h(height), px((size_t)width * height) {}
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
  Rgba get(int x, int y) const { return inside(x, y) ? px[(size_t)y * w + x] : CLEAR; }
  void set(int x, int y, Rgba c) {
    if (inside(x, y)) px[(size_t)y * w + x] = c;
  }
  // Source-over compositing of c onto the pixel.
  void blend(int x, int y, Rgba c) {
    if (!inside(x, y) || c.a == 0) return;
    Rgba d = get(x, y);
    float sa = c.a / 255.0f, da = d.a / 255.0f;
    float oa = sa + da * (1 - sa);
    auto ch = [&](int s, int t) { return (int)std::lround((s * sa + t * da * (1 - sa)) / oa); };
    set(x, y, {ch(c.r, d.r), ch(c.g, d.g), ch(c.b, d.b), (int)std::lround(oa * 255)});
  }
  void blit(const Image &src, int dx, int dy) {
    for (int y = 0; y < src.h; y++)
      for (int x = 0; x < src.w; x++) set(dx + x, dy + y, src.get(x, y));
  }
  void blit_over(const Image &src, int dx, int dy) {
    for (int y = 0; y < src.h; y++)
      for (int x = 0; x < src.w; x++) blend(dx + x, dy + y, src.get(x, y));
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out;
    out.reserve(px.size() * 4);
    for (const Rgba &c : px) {
      // Fully transparent pixels are stored as 0,0,0,0 so no stray colour hides in them.
      Rgba s = c.a == 0 ? CLEAR : c;
      out.push_back((uint8_t)s.r);
      out.push_back((uint8_t)s.g);
      out.push_back((uint8_t)s.b);
      out.push_back((uint8_t)s.a);
    }
    return out;
  }
};

// Texture noise in 0..1 from integer coordinates and a seed; a fixed integer hash.
float noise(int x, int y, int seed) {
  uint32_t h = (uint32_t)x * 374761393u + (uint32_t)y * 668265263u + (uint32_t)seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return (float)(h & 0xFFFF) / 65535.0f;
}

// ---------------------------------------------------------------------------------------------
// Colours shared by every sprite, so the set reads as one family.

struct Legend {
  char key;
  Rgba colour;
};

const Legend LEGEND[] = {
    {'.', {0, 0, 0, 0}},         {'k', {24, 18, 34, 255}},   // outline
    {'d', {56, 50, 70, 255}},                                // dark metal
    {'g', {104, 98, 120, 255}},                              // metal
    {'G', {156, 150, 172, 255}},                             // light metal
    {'w', {218, 214, 230, 255}},                             // near white
    {'W', {255, 255, 255, 255}}, {'b', {40, 56, 120, 255}},  // deep blue
    {'B', {70, 104, 196, 255}},                              // blue
    {'c', {96, 200, 232, 255}},                              // cyan
    {'C', {186, 242, 252, 255}},                             // pale cyan
    {'r', {120, 28, 40, 255}},                               // deep red
    {'R', {222, 62, 62, 255}},                               // red
    {'o', {236, 132, 44, 255}},                              // orange
    {'y', {250, 214, 74, 255}},                              // yellow
    {'Y', {255, 246, 176, 255}},                             // pale yellow
    {'n', {72, 46, 32, 255}},                                // dark brown
    {'N', {124, 84, 52, 255}},                               // brown
    {'t', {178, 138, 92, 255}},                              // tan
    {'T', {222, 192, 134, 255}},                             // light tan
    {'v', {78, 44, 116, 255}},                               // deep purple
    {'V', {134, 82, 194, 255}},                              // purple
    {'p', {204, 154, 240, 255}},                             // lilac
    {'e', {30, 94, 56, 255}},                                // deep green
    {'E', {70, 170, 92, 255}},                               // green
    {'l', {164, 236, 140, 255}},                             // light green
    {'m', {242, 194, 152, 255}},                             // skin
    {'M', {198, 140, 112, 255}},                             // skin shade
};

Rgba legend(char key) {
  for (const Legend &l : LEGEND)
    if (l.key == key) return l.colour;
  std::fprintf(stderr, "make_pictures: no colour for '%c'\n", key);
  std::exit(2);
}

Image from_rows(const char *const *rows, int n) {
  int w = (int)std::strlen(rows[0]);
  Image img(w, n);
  for (int y = 0; y < n; y++) {
    if ((int)std::strlen(rows[y]) != w) {
      std::fprintf(stderr, "make_pictures: row %d of a sprite is %zu wide, not %d: %s\n", y,
                   std::strlen(rows[y]), w, rows[y]);
      std::exit(2);
    }
    for (int x = 0; x < w; x++) img.set(x, y, legend(rows[y][x]));
  }
  return img;
}

// Turns a square sprite a quarter turn counter-clockwise on screen: right becomes up.
Image turn_ccw(const Image &src) {
  Image out(src.h, src.w);
  for (int y = 0; y < out.h; y++)
    for (int x = 0; x < out.w; x++) out.set(x, y, src.get(src.w - 1 - y, x));
  return out;
}

// The sprite for direction d (0 right, 1 up, 2 left, 3 down) from one drawn facing base_dir.
Image facing(const Image &base, int base_dir, int d) {
  Image img = base;
  for (int k = 0; k < ((d - base_dir) & 3); k++) img = turn_ccw(img);
  return img;
}

Image mirror_x(const Image &src) {
  Image out(src.w, src.h);
  for (int y = 0; y < src.h; y++)
    for (int x = 0; x < src.w; x++) out.set(x, y, src.get(src.w - 1 - x, y));
  return out;
}

// Doubles a sprite with the EPX rule, which rounds diagonal steps instead of making blocks.
Image scale2x(const Image &src) {
  Image out(src.w * 2, src.h * 2);
  auto same = [](Rgba a, Rgba b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; };
  for (int y = 0; y < src.h; y++)
    for (int x = 0; x < src.w; x++) {
      Rgba p = src.get(x, y), a = src.get(x, y - 1), b = src.get(x + 1, y), c = src.get(x - 1, y),
           d = src.get(x, y + 1);
      Rgba e0 = p, e1 = p, e2 = p, e3 = p;
      if (!same(c, b) && !same(a, d)) {
        if (same(c, a)) e0 = a;
        if (same(a, b)) e1 = b;
        if (same(d, c)) e2 = c;
        if (same(b, d)) e3 = d;
      }
      out.set(2 * x, 2 * y, e0);
      out.set(2 * x + 1, 2 * y, e1);
      out.set(2 * x, 2 * y + 1, e2);
      out.set(2 * x + 1, 2 * y + 1, e3);
    }
  return out;
}

Image scale_nearest(const Image &src, int k) {
  Image out(src.w * k, src.h * k);
  for (int y = 0; y < out.h; y++)
    for (int x = 0; x < out.w; x++) out.set(x, y, src.get(x / k, y / k));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Terrain. Terrain is drawn multiplied by the room tint, so it is kept close to neutral grey. The
// floor is dark so that beams and glows added over it read as light; walls and floor are also the
// bulk of the menu's background, which is built from pieces of this atlas.

Image floor_tile() {
  Image img(16, 16);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      int sx = x / 8, sy = y / 8, lx = x % 8, ly = y % 8;
      int base = 66 + (int)(noise(sx, sy, 7) * 10) + (int)(noise(x, y, 3) * 8) - 4;
      Rgba c = {base - 2, base - 4, base + 8, 255};
      if (lx == 0 || ly == 0)
        c = {54, 50, 66, 255};
      else if (lx == 1 || ly == 1)
        c = shade(c, 12);
      else if (lx == 7 || ly == 7)
        c = shade(c, -12);
      else if (noise(x, y, 11) > 0.9f)
        c = shade(c, -12);
      img.set(x, y, c);
    }
  return img;
}

Image wall_bricks() {
  Image img(16, 16);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      int row = y / 4, ly = y % 4, ox = x + (row % 2) * 4, lx = ox % 8, brick = ox / 8;
      int base = 124 + (int)(noise(brick, row, 21) * 12) + (int)(noise(x, y, 22) * 8);
      Rgba c = {base, base - 6, base + 10, 255};
      if (ly == 3 || lx == 7)
        c = {76, 70, 90, 255};
      else if (ly == 0)
        c = shade(c, 16);
      else if (ly == 2)
        c = shade(c, -18);
      else if (lx == 0)
        c = shade(c, 12);
      else if (lx == 6)
        c = shade(c, -10);
      img.set(x, y, c);
    }
  return img;
}

Image wall_slabs() {
  Image img(16, 16);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      int row = y / 8, ly = y % 8, ox = x + (row % 2) * 4, lx = ox % 8, slab = ox / 8;
      int base = 112 + (int)(noise(slab, row, 31) * 10) + (int)(noise(x, y, 32) * 10);
      Rgba c = {base + 4, base, base + 14, 255};
      if (lx == 7 || ly == 7)
        c = {64, 60, 80, 255};
      else if (lx == 0 || ly == 0)
        c = shade(c, 22);
      else if (lx == 6 || ly == 6)
        c = shade(c, -24);
      else if ((lx + ly) % 5 == 0 && noise(slab, row, 33) > 0.5f && lx > 1 && lx < 6)
        c = shade(c, -16);  // a hairline crack across some slabs
      img.set(x, y, c);
    }
  return img;
}

// Shadow cast onto a floor cell by a wall on side d; the wall above casts the deepest one.
Image wall_edge(int d) {
  static const int depth[4] = {4, 5, 4, 2};
  static const int strength[4] = {120, 150, 120, 110};
  Image img(16, 16);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      int dist = d == 0 ? 15 - x : d == 1 ? y : d == 2 ? x : 15 - y;
      if (dist < depth[d]) {
        int a = strength[d] * (depth[d] - dist) / depth[d];
        img.set(x, y, {12, 8, 20, a});
      }
    }
  return img;
}

// The posts and the lintel of a doorway; the threshold is left to the floor.
void door_frame(Image &img) {
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      int side = std::min(x, 15 - x);
      if (y == 0 || side == 0)
        img.set(x, y, {48, 44, 60, 255});
      else if (y == 1 || side == 1)
        img.set(x, y, (x == 1 || y == 1) ? Rgba{170, 164, 184, 255} : Rgba{112, 106, 128, 255});
    }
}

// A solid barrier: one heavy plate from post to post, banded and riveted, with the red lock in the
// middle (red beams open doors).
Image door_closed() {
  Image img(16, 16);
  door_frame(img);
  for (int y = 2; y < 16; y++)
    for (int x = 2; x < 14; x++) {
      Rgba c = {118, 112, 134, 255};
      bool band = (y >= 3 && y <= 4) || (y >= 11 && y <= 12);
      if (y == 15)
        c = {40, 36, 52, 255};  // the plate stands on the threshold
      else if (x == 7)
        c = {40, 36, 52, 255};  // the seam between the two leaves
      else if (band)
        c = (x == 3 || x == 12) ? Rgba{210, 206, 222, 255} : Rgba{82, 76, 98, 255};
      else if (x == 8 || y == 2)
        c = {168, 162, 184, 255};
      else if (y == 14 || x == 13 || x == 6)
        c = {86, 80, 102, 255};
      img.set(x, y, c);
    }
  for (int y = 5; y < 11; y++)
    for (int x = 5; x < 11; x++) {
      float dx = x - 7.5f, dy = y - 7.5f, r = std::sqrt(dx * dx + dy * dy);
      if (r < 1.9f)
        img.set(x, y, (dx < 0 && dy < 0) ? Rgba{255, 170, 160, 255} : Rgba{224, 52, 52, 255});
      else if (r < 2.9f)
        img.set(x, y, {96, 20, 32, 255});
    }
  return img;
}

// A passage: the floor runs through an empty doorway, the two leaves swung back against the posts
// (drawn narrowing away from their hinges) with their shadow beside them.
Image door_open(const Image &floor) {
  // The floor is laid a quarter tile over, so its seams run under the leaves and none splits the
  // doorway down the middle.
  Image img(16, 16);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) img.set(x, y, floor.get((x + 4) % 16, y));
  door_frame(img);
  for (int k = 0; k < 3; k++) {
    int y0 = 2 + k, y1 = 14 - k;
    for (int y = y0; y <= y1; y++) {
      Rgba c = y == y0   ? Rgba{176, 170, 190, 255}
               : y == y1 ? Rgba{60, 56, 74, 255}
                         : (k == 0 ? Rgba{140, 134, 156, 255} : Rgba{112, 106, 128, 255});
      img.set(2 + k, y, c);
      img.set(13 - k, y, c);
    }
  }
  for (int y = 4; y < 14; y++) {
    img.set(5, y, shade(img.get(5, y), -28));
    img.set(10, y, shade(img.get(10, y), -28));
  }
  return img;
}

// A pit with a bright raised rim two pixels wide. A block (3 to 12) fills the pit exactly, so the
// rim stays in sight around it and a filled socket is told from a loose block at a glance.
Image socket(const Image &floor) {
  Image img = floor;
  for (int y = 1; y < 15; y++)
    for (int x = 1; x < 15; x++) {
      int ring = std::min(std::min(x, y), std::min(15 - x, 15 - y));
      bool corner = (x == 1 || x == 14) && (y == 1 || y == 14);
      Rgba c;
      if (corner)
        continue;
      else if (ring == 1)
        c = (x == 1 || y == 1) ? Rgba{236, 234, 246, 255} : Rgba{178, 174, 196, 255};
      else if (ring == 2)
        c = (x == 13 || y == 13) ? Rgba{212, 210, 228, 255} : Rgba{200, 198, 218, 255};
      else if (ring == 3)
        c = {18, 16, 26, 255};
      else if ((x == 4 || x == 11) && (y == 4 || y == 11))
        c = {90, 180, 210, 255};  // guide marks in the corners
      else
        c = (x + y) % 4 == 0 ? Rgba{48, 46, 64, 255} : Rgba{36, 34, 50, 255};
      img.set(x, y, c);
    }
  return img;
}

Image portal(const Image &floor) {
  Image img = floor;
  const float pi = 3.14159265f;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      float dx = x - 7.5f, dy = y - 7.5f, r = std::sqrt(dx * dx + dy * dy);
      float ang = std::atan2(dy, dx);
      if (r > 7.2f) continue;
      if (r > 6.2f) {
        img.set(x, y, {30, 22, 48, 255});
        continue;
      }
      // A spiral: brightness follows angle plus radius.
      float s = std::fmod(ang / (2 * pi) * 3 + r * 0.35f + 3.0f, 1.0f);
      Rgba deep = {52, 30, 110, 255}, mid = {120, 80, 220, 255}, hi = {150, 230, 255, 255};
      Rgba c = s < 0.5f ? mix(deep, mid, s * 2) : mix(mid, hi, (s - 0.5f) * 2);
      if (r < 1.6f)
        c = {240, 250, 255, 255};
      else if (r < 2.6f)
        c = mix(c, {200, 240, 255, 255}, 0.5f);
      img.set(x, y, c);
    }
  return img;
}

// The nest spans three cells: a long oval of woven twigs. Returns the 48 x 16 picture.
Image nest(const Image &floor) {
  Image img(48, 16);
  for (int t = 0; t < 3; t++) img.blit(floor, 16 * t, 0);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 48; x++) {
      float dx = (x - 23.5f) / 22.0f, dy = (y - 7.5f) / 6.5f, e = dx * dx + dy * dy;
      if (e > 1.0f) continue;
      Rgba c;
      if (e > 0.82f)
        c = {56, 36, 24, 255};
      else if (e < 0.28f)
        c = (x + y) % 3 == 0 ? Rgba{70, 48, 34, 255} : Rgba{92, 64, 42, 255};  // hollow
      else {
        int weave = (x + 2 * y) % 6, cross = (x - 2 * y + 60) % 7;
        c = weave == 0   ? Rgba{196, 164, 110, 255}
            : cross == 0 ? Rgba{92, 62, 40, 255}
            : weave < 3  ? Rgba{156, 120, 78, 255}
                         : Rgba{128, 94, 60, 255};
        if (y < 7 && noise(x, y, 41) > 0.8f) c = shade(c, 18);
      }
      img.set(x, y, c);
    }
  return img;
}

// ---------------------------------------------------------------------------------------------
// Objects and creatures: drawn white over the terrain (or in a beam's tint).

const char *const BREAKABLE[] = {
    "................", ".....kkkkkk.....", "...kkGwwwwGkk...", "..kGwwwwGGwwGk..",
    "..kwwGGkwwGGgk..", ".kGwGGGGkGGGGgk.", ".kwGkkGkkGGGGgk.", ".kGGGkkGGGkkggk.",
    ".kGgGGGGkGGkggk.", ".kgGkGGGGkGGGgk.", "..kggGGkkkGggk..", "..kgggkggGggdk..",
    "...kdggggggdk...", "....kkddddkk....", "......kkkk......", "................",
};

// The block keeps a margin of three pixels, the width of a socket's rim.
Image block() {
  Image img(16, 16);
  const int lo = 3, hi = 12;
  for (int y = lo; y <= hi; y++)
    for (int x = lo; x <= hi; x++) {
      bool corner = (x == lo || x == hi) && (y == lo || y == hi);
      if (corner) continue;
      Rgba c;
      float d = std::fabs(x - 7.5f) + std::fabs(y - 7.5f);
      if (x == lo || x == hi || y == lo || y == hi)
        c = {20, 30, 56, 255};
      else if (x == lo + 1 || y == lo + 1)
        c = {196, 248, 255, 255};
      else if (x == hi - 1 || y == hi - 1)
        c = {28, 76, 138, 255};
      else if (d <= 1.0f)
        c = {255, 255, 255, 255};
      else if (d <= 2.0f)
        c = {150, 232, 252, 255};
      else
        c = {72, 182, 228, 255};
      img.set(x, y, c);
    }
  return img;
}

const char *const WAND[] = {
    "................", "...........y....", "..........yYy...", "........yyYWYyy.",
    "..........yYy...", "..y......kky....", ".yYy....kNtk....", "..y....kNTk.....",
    "......kNtk......", ".....kNtk.......", "....kNtk.....y..", "...kvVk.........",
    "..kvpk..........", "..kvvk..........", "...kk...........", "................",
};

// The two mirror tiles, drawn as one 32 x 16 picture: a glass pane on the diagonal of each tile,
// "/" for orientation 0 on the left and "\" for orientation 1 on the right, each held by a thin
// curved frame, the left one with a short handle at its lower left. Alone, each is a framed pane on
// its diagonal; side by side beside the crawler the two frames close into a speech bubble whose
// handle points at the crawler, with the panes meeting inside like an open beak: the hunger sign.
Image mirror_pair() {
  Image img(32, 16);
  const Rgba outline = {24, 18, 34, 255};
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 32; x++) {
      float ex = (x - 15.5f) / 15.6f, ey = (y - 7.0f) / 7.2f, e = ex * ex + ey * ey;
      int lx = x % 16;
      float d = x < 16 ? (lx + y - 15) / 1.41421356f : (lx - y) / 1.41421356f, ad = std::fabs(d);
      Rgba c;
      if (e > 1.0f)
        continue;
      else if (ad <= 0.9f)
        c = d <= 0 ? Rgba{255, 255, 255, 255} : Rgba{214, 240, 252, 255};
      else if (ad <= 1.8f)
        c = d < 0 ? Rgba{150, 206, 240, 255} : Rgba{96, 146, 200, 255};
      else if (ad <= 2.6f)
        c = outline;
      else if (e > 0.89f)
        c = outline;
      else if (e > 0.68f)
        c = y < 7 ? Rgba{236, 244, 252, 255} : Rgba{200, 214, 232, 255};  // the frame
      else
        continue;
      img.set(x, y, c);
    }
  for (int k = 0; k < 5; k++) {
    int x = 4 - k, y = 11 + k;
    img.set(x, y, {236, 244, 252, 255});
    img.set(x + 1, y, {200, 214, 232, 255});
    img.set(x - 1, y, outline);
    img.set(x + 2, y, outline);
  }
  return img;
}

// Emitter drawn aiming right: a round turret with a barrel.
Image emitter() {
  Image img(16, 16);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      float dx = x - 7.0f, dy = y - 7.5f, r = std::sqrt(dx * dx + dy * dy);
      Rgba c;
      if (r > 6.4f) continue;
      if (r > 5.4f)
        c = {24, 18, 34, 255};
      else if (r > 3.3f) {
        float lit = (-(dx + dy) / 7.6f) * 0.5f + 0.5f;
        c = mix({80, 74, 98, 255}, {204, 198, 218, 255}, lit);
        if (std::fabs(std::fabs(dx) - std::fabs(dy)) < 0.6f && r > 4.2f && r < 5.0f)
          c = {56, 50, 70, 255};  // bolts
      } else if (r > 2.4f)
        c = {40, 36, 52, 255};
      else
        c = {28, 26, 38, 255};  // the lens: the colour mark is drawn over it
      img.set(x, y, c);
    }
  for (int x = 11; x < 16; x++)
    for (int y = 5; y <= 10; y++) {
      Rgba c = y == 5 || y == 10 || x == 15 ? Rgba{24, 18, 34, 255}
               : y == 6                     ? Rgba{214, 208, 228, 255}
               : y == 9                     ? Rgba{92, 86, 110, 255}
                                            : Rgba{156, 150, 172, 255};
      if (x == 14 && (y == 7 || y == 8)) c = {12, 10, 18, 255};  // muzzle
      if (x == 12 && y > 5 && y < 10) c = shade(c, -30);         // ring around the barrel
      img.set(x, y, c);
    }
  return img;
}

// The colour marks over an emitter (drawn in the beam colour at half alpha): a ring when its room
// is off, a filled light when on. The lit one doubles as the additive emitter glow.
Image mark_off() {
  Image img(16, 16);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      float dx = x - 7.0f, dy = y - 7.5f, r = std::sqrt(dx * dx + dy * dy);
      if (r > 1.2f && r < 2.6f) img.set(x, y, {255, 255, 255, 255});
    }
  return img;
}

Image soft_glow(float cx, float cy, float radius, int peak, float hot) {
  Image img(16, 16);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      float dx = x - cx, dy = y - cy, r = std::sqrt(dx * dx + dy * dy) / radius;
      if (r >= 1.0f) continue;
      float f = (1 - r) * (1 - r);
      int a = (int)(peak * f);
      if (r < hot) a = 255;
      if (a > 0) img.set(x, y, {255, 255, 255, a});
    }
  return img;
}

// Light along a line: a core four pixels wide at full strength, then a halo that falls off
// smoothly to the cell's edges, so a beam reads as a bright line in a soft glow rather than a lit
// band.
int line_light(float d) {
  if (d < 1.5f) return 255;
  return (int)(230 * std::exp(-(d - 1.5f) / 2.0f));
}

Image beam_glow_horizontal() {
  Image img(16, 16);
  for (int y = 0; y < 16; y++) {
    int a = line_light(std::fabs(y - 7.5f));
    for (int x = 0; x < 16; x++)
      if (a > 2) img.set(x, y, {255, 255, 255, a});
  }
  return img;
}

// The glow at the mouth of an emitter aimed right: the beam's core starts at the muzzle as a hot
// spot and its halo spreads round the barrel's end.
Image mouth_glow() {
  Image img(16, 16);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      float dy = std::fabs(y - 7.5f), dx = x < 13 ? 13.0f - x : 0.0f;
      float line = std::sqrt(dx * dx + dy * dy);
      float spot = std::sqrt((x - 14.5f) * (x - 14.5f) + dy * dy);
      int a = std::max(line_light(line), (int)(200 * std::exp(-spot / 2.6f)));
      if (spot < 1.8f) a = 255;
      if (a > 2) img.set(x, y, {255, 255, 255, std::min(a, 255)});
    }
  return img;
}

Image zap_flash() {
  Image img(16, 16);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      float dx = x - 7.5f, dy = y - 7.5f, r = std::sqrt(dx * dx + dy * dy);
      float ax = std::fabs(dx), ay = std::fabs(dy);
      float ray = std::min(std::min(ax, ay), std::fabs(ax - ay) * 0.8f);
      float a = 0;
      if (r < 3.0f)
        a = 1;
      else if (ray < 0.9f && r < 8.0f)
        a = 1.0f - r / 8.0f + 0.3f;
      if (a <= 0) continue;
      Rgba c = r < 2.0f ? Rgba{255, 255, 255, 255} : Rgba{255, 244, 170, 255};
      c.a = clamp255((int)(a * 255));
      img.set(x, y, c);
    }
  return img;
}

const char *const CRAWLER_0[] = {
    "................", ".....kkkkkk.....", "....kEEllEEk....", "...kElEeeEEEk...",
    "k..kElEeeEEek..k", ".kkkElEeeEEekkk.", "...kEEEeeEEek...", "..kkEEEeeEEekk..",
    ".k.keEEeeEeek.k.", "k..kkeeeeeekk..k", "...kvvkkkkvvk...", "..kvVWvvvvWVvk..",
    "..kvVkvVVvkVvk..", "...kvvVVVVvvk...", "...kyk.kk.kyk...", "....k......k....",
};

const char *const CRAWLER_1[] = {
    "................", ".....kkkkkk.....", "....kEEllEEk....", "k..kElEeeEEEk..k",
    ".kkkElEeeEEekkk.", "...kElEeeEEek...", "...kEEEeeEEek...", ".kkkEEEeeEEekkk.",
    "k..keEEeeEeek..k", "...kkeeeeeekk...", "...kvvkkkkvvk...", "..kvVWvvvvWVvk..",
    "..kvVkvVVvkVvk..", "...kvvVVVVvvk...", "....kyk..kyk....", ".....k....k.....",
};

// The player keeps two clear columns at each side and clear rows above and below, so a portal or a
// glow on its cell still shows around it.
const char *const PLAYER_DOWN[] = {
    "................", "......kkkk......", ".....kVVVVk.....", "....kVppVVVk....",
    "...kVpVVVVVVk...", "...kVkkkkkkVk...", "...kkmmmmmmkk...", "...kkmkmmkmkk...",
    "...kkmmmmmmkk...", "....kkMmmMkk....", "...kBBkkkkBBk...", "..kmkBBccBBkmk..",
    "..kmkBBBBBBkmk..", "...k.kBBBBk.k...", ".....kbkkbk.....", "................",
};

const char *const PLAYER_UP[] = {
    "................", "......kkkk......", ".....kVVVVk.....", "....kVpVVVVk....",
    "...kVpVVVVVVk...", "...kVVVVVVVVk...", "...kVpVVVVVVk...", "...kvVVVVVVvk...",
    "...kvvVVVVvvk...", "....kvvvvvvk....", "...kBkvvvvkBk...", "..kmkBBBBBBkmk..",
    "..kmkBBbbBBkmk..", "...k.kBBBBk.k...", ".....kbkkbk.....", "................",
};

const char *const PLAYER_RIGHT[] = {
    "................", ".....kkkkk......", "....kVVVVVk.....", "...kVpVVVVVk....",
    "...kVpVVVVVVk...", "...kVVVVkkkkk...", "...kVVVkmmmmk...", "...kVVVkmmkmk...",
    "...kvVVkmmmmk...", "....kvvkkMmk....", "....kBBBkkk.....", "...kBBBBBck.....",
    "...kBmmBBBk.....", "....kBBBBk......", "....kbkkbk......", "................",
};

Image rows_image(const char *const (&rows)[16]) { return from_rows(rows, 16); }

// ---------------------------------------------------------------------------------------------
// Font: 5 x 7 glyphs, '#' set. Glyphs narrower than 5 use the left columns; the advance widths
// the game uses (4, 3 for I and T, 5 for M V W X Y and the arrows) leave one column of gap.
// Letters and digits that share a skeleton are told apart by more than a pixel or two: the Z has a
// bar through its middle against the round-shouldered 2, the 0 a slash, the 1 no foot against the
// serifed I, the 5 a flat top and a round belly against the S, the 8 a small upper loop against
// the B.

const char *const GLYPHS[FONT_GLYPHS][FONT_GLYPH_H] = {
    {".##.", "#..#", "#..#", "####", "#..#", "#..#", "#..#"},         // A
    {"###.", "#..#", "#..#", "###.", "#..#", "#..#", "###."},         // B
    {".###", "#...", "#...", "#...", "#...", "#...", ".###"},         // C
    {"###.", "#..#", "#..#", "#..#", "#..#", "#..#", "###."},         // D
    {"####", "#...", "#...", "###.", "#...", "#...", "####"},         // E
    {"####", "#...", "#...", "###.", "#...", "#...", "#..."},         // F
    {".###", "#...", "#...", "#.##", "#..#", "#..#", ".###"},         // G
    {"#..#", "#..#", "#..#", "####", "#..#", "#..#", "#..#"},         // H
    {"###", ".#.", ".#.", ".#.", ".#.", ".#.", "###"},                // I
    {"..##", "...#", "...#", "...#", "...#", "#..#", ".##."},         // J
    {"#..#", "#..#", "#.#.", "##..", "#.#.", "#..#", "#..#"},         // K
    {"#...", "#...", "#...", "#...", "#...", "#...", "####"},         // L
    {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"},  // M
    {"#..#", "##.#", "##.#", "#.##", "#.##", "#..#", "#..#"},         // N
    {".##.", "#..#", "#..#", "#..#", "#..#", "#..#", ".##."},         // O
    {"###.", "#..#", "#..#", "###.", "#...", "#...", "#..."},         // P
    {".##.", "#..#", "#..#", "#..#", "#.##", ".##.", "...#"},         // Q
    {"###.", "#..#", "#..#", "###.", "#.#.", "#..#", "#..#"},         // R
    {".###", "#...", "#...", ".##.", "...#", "...#", "###."},         // S
    {"###", ".#.", ".#.", ".#.", ".#.", ".#.", ".#."},                // T
    {"#..#", "#..#", "#..#", "#..#", "#..#", "#..#", ".##."},         // U
    {"#...#", "#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."},  // V
    {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"},  // W
    {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"},  // X
    {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."},  // Y
    {"####", "...#", "..#.", "####", ".#..", "#...", "####"},         // Z
    {".##.", "#.##", "#.##", "##.#", "##.#", "#..#", ".##."},         // 0
    {"..#.", ".##.", "..#.", "..#.", "..#.", "..#.", "..#."},         // 1
    {".##.", "#..#", "...#", "..#.", ".#..", "#...", "####"},         // 2
    {"###.", "...#", "...#", ".##.", "...#", "...#", "###."},         // 3
    {"#..#", "#..#", "#..#", "####", "...#", "...#", "...#"},         // 4
    {"####", "#...", "###.", "...#", "...#", "#..#", ".##."},         // 5
    {".##.", "#...", "#...", "###.", "#..#", "#..#", ".##."},         // 6
    {"####", "...#", "...#", "..#.", ".#..", ".#..", ".#.."},         // 7
    {".##.", "#..#", ".##.", "#..#", "#..#", "#..#", ".##."},         // 8
    {".##.", "#..#", "#..#", ".###", "...#", "...#", ".##."},         // 9
    {".....", "..#..", "...#.", "#####", "...#.", "..#..", "....."},  // >
    {"..#..", ".###.", "#.#.#", "..#..", "..#..", "..#..", "..#.."},  // ^
    {".....", "..#..", ".#...", "#####", ".#...", "..#..", "....."},  // <
    {"..#..", "..#..", "..#..", "..#..", "#.#.#", ".###.", "..#.."},  // v
    {"....#", "....#", "...#.", "..#..", ".#...", "#....", "#...."},  // /
    {"", "", "", "", "", "", ""},                                     // space
};

bool glyph_bit(int i, int x, int y) {
  const char *row = GLYPHS[i][y];
  return x < (int)std::strlen(row) && row[x] == '#';
}

// A dark shadow right of every stroke, inside the glyph's box: the menu's items are drawn over a
// busy background of atlas pieces, and the shadow parts each stroke from it (on the black panel it
// is invisible). Only to the right, because the strokes reach the box's other edges, and not all
// round the strokes: the ending draws "YOU WIN" in black on white, where a ring would fill the
// letters' counters, while a shadow to the right only makes the letters bold. Every stroke lies
// within the glyph's advance width, so the shadow reaches at most the gap column and never covers
// the next glyph. Being black, it adds nothing to the additive menu background that samples the
// same pixels.
constexpr Rgba GLYPH_SHADOW = {0, 0, 0, 224};

bool glyph_shadowed(int i, int x, int y) { return x > 0 && glyph_bit(i, x - 1, y); }

int glyph_index(char c) {
  const char *p = std::strchr(font_alphabet, c);
  return c && p ? (int)(p - font_alphabet) : -1;
}

int glyph_width(int i) {
  int w = 0;
  for (int y = 0; y < 7; y++) w = std::max(w, (int)std::strlen(GLYPHS[i][y]));
  return w;
}

// ---------------------------------------------------------------------------------------------
// Colour samples.

// Beam colours 0 red, 1 green, 3 orange, 4 yellow, 5 purple; 2, 6 and 7 colour the credits.
const Rgba PALETTE[8] = {
    {255, 52, 60, 255},    // red
    {72, 232, 96, 255},    // green
    {110, 196, 255, 255},  // sky blue (credits headings)
    {255, 136, 20, 255},   // orange
    {255, 240, 60, 255},   // yellow
    {196, 92, 255, 255},   // purple
    {255, 150, 206, 255},  // rose (credits names)
    {230, 230, 244, 255},  // silver
};

Rgba hsv(float h, float s, float v) {
  h = std::fmod(h, 360.0f) / 60.0f;
  int i = (int)h;
  float f = h - i, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  float r, g, b;
  switch (i) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    default: r = v, g = p, b = q; break;
  }
  return {(int)std::lround(r * 255), (int)std::lround(g * 255), (int)std::lround(b * 255), 255};
}

// Room tints: pale, so terrain stays readable under them. Plane 0 takes the warm half of the
// colour wheel and plane 1 the cool half. The 16 rooms take 16 different hue steps, neighbours 4
// or 5 steps apart (5 is prime to 16, so the walk visits every step once), and the value
// alternates like a chequerboard.
Rgba room_tint_colour(int plane, int rx, int ry) {
  int slot = ((rx * 4 + ry) * 5) % 16;
  float hue = plane == 0 ? -40.0f + slot * (140.0f / 15) : 160.0f + slot * (140.0f / 15);
  float sat = 0.22f + 0.08f * ((rx + 2 * ry) % 3) / 2.0f;
  float val = (rx + ry) % 2 ? 0.92f : 0.99f;
  return hsv(hue + 360.0f, sat, val);
}

// ---------------------------------------------------------------------------------------------

Image draw_atlas() {
  Image atlas(128, 128);
  auto put = [&](int tx, int ty, const Image &img) { atlas.blit(img, 16 * tx, 16 * ty); };

  Image floor = floor_tile();
  put(0, 0, wall_bricks());
  for (int d = 0; d < 4; d++) put(1 + d, 0, wall_edge(d));
  put(5, 0, door_open(floor));
  put(6, 0, door_closed());
  put(7, 0, wall_slabs());

  put(1, 1, soft_glow(7.5f, 7.5f, 8.5f, 200, 0.0f));
  put(2, 1, rows_image(BREAKABLE));
  Image nest_picture = nest(floor);
  for (int t = 0; t < 3; t++) {
    Image part(16, 16);
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) part.set(x, y, nest_picture.get(16 * t + x, y));
    put(3 + t, 1, part);
  }
  // (6, 1) stays fully transparent: the sprite of a cell without an object.
  Image white(16, 16);
  for (Rgba &c : white.px) c = {255, 255, 255, 255};
  put(7, 1, white);

  Image turret = emitter();
  for (int d = 0; d < 4; d++) put(d, 2, facing(turret, 0, d));
  put(4, 2, mark_off());
  put(5, 2, soft_glow(7.0f, 7.5f, 6.5f, 255, 0.22f));

  Image crawler[2] = {rows_image(CRAWLER_0), rows_image(CRAWLER_1)};
  for (int d = 0; d < 4; d++)
    for (int f = 0; f < 2; f++) put(6 + f, 2 + d, facing(crawler[f], 3, d));

  put(0, 3, floor);
  put(1, 3, portal(floor));
  put(2, 3, zap_flash());
  atlas.blit(scale2x(crawler[0]), 64, 48);  // the grown crawler, 32 x 32

  put(0, 4, block());
  put(1, 4, socket(floor));
  put(2, 4, rows_image(WAND));

  Image mouth = mouth_glow();
  for (int d = 0; d < 4; d++) put(d, 5, facing(mouth, 0, d));
  Image beam_h = beam_glow_horizontal();
  put(4, 5, beam_h);
  put(5, 5, turn_ccw(beam_h));

  put(0, 6, rows_image(PLAYER_RIGHT));
  put(1, 6, rows_image(PLAYER_UP));
  put(2, 6, mirror_x(rows_image(PLAYER_RIGHT)));
  put(3, 6, rows_image(PLAYER_DOWN));
  atlas.blit(mirror_pair(), 80, 96);  // orientation 0 ("/") at (5, 6), 1 ("\") at (6, 6)

  for (int i = 0; i < 8; i++) atlas.set(ATLAS_PALETTE_X + i, ATLAS_PALETTE_Y, PALETTE[i]);
  for (int plane = 0; plane < 2; plane++)
    for (int ry = 0; ry < 8; ry++)
      for (int rx = 0; rx < 8; rx++)
        atlas.set(ATLAS_TINT_X + rx, ATLAS_TINT_Y + ATLAS_TINT_PLANE_STEP * plane + ry,
                  room_tint_colour(plane, rx & 3, ry & 3));

  for (int i = 0; i < FONT_GLYPHS; i++) {
    int left = FONT_CELL_W * (i % FONT_COLUMNS) + FONT_LEFT;
    int top = FONT_CELL_H * (i / FONT_COLUMNS) + FONT_TOP;
    for (int y = 0; y < FONT_GLYPH_H; y++)
      for (int x = 0; x < FONT_GLYPH_W; x++)
        if (glyph_bit(i, x, y))
          atlas.set(left + x, top + y, {255, 255, 255, 255});
        else if (glyph_shadowed(i, x, y))
          atlas.set(left + x, top + y, GLYPH_SHADOW);
  }
  return atlas;
}

// Letters built from small bevelled blocks, the game's building unit. Returns the pen x after.
int block_text(Image &img, int x, int y, const char *text, int unit, const Rgba *colours,
               int ncolours, bool vertical_gradient, Rgba bottom) {
  int n = 0;
  for (const char *p = text; *p; p++) {
    int i = glyph_index(*p);
    if (i < 0) continue;
    Rgba base = colours[n++ % ncolours];
    for (int gy = 0; gy < 7; gy++)
      for (int gx = 0; gx < 5; gx++) {
        if (!glyph_bit(i, gx, gy)) continue;
        Rgba c = vertical_gradient ? mix(base, bottom, gy / 6.0f) : base;
        for (int by = 0; by < unit; by++)
          for (int bx = 0; bx < unit; bx++) {
            Rgba b = c;
            if (unit <= 2)
              ;  // too small to bevel: solid
            else if (bx == 0 || by == 0)
              b = mix(c, {255, 255, 255, 255}, 0.45f);
            else if (bx == unit - 1 || by == unit - 1)
              b = mix(c, {0, 0, 0, 255}, 0.45f);
            img.set(x + gx * unit + bx, y + gy * unit + by, b);
          }
      }
    x += (glyph_width(i) + 1) * unit;
  }
  return x;
}

int block_text_width(const char *text, int unit) {
  int w = 0;
  for (const char *p = text; *p; p++) {
    int i = glyph_index(*p);
    if (i >= 0) w += (glyph_width(i) + 1) * unit;
  }
  return w - unit;
}

// A dark rim around everything opaque, then a soft shadow below and to the right.
void outline_and_shadow(Image &img, int shadow_dx, int shadow_dy) {
  Image src = img;
  for (int y = 0; y < img.h; y++)
    for (int x = 0; x < img.w; x++) {
      if (src.get(x, y).a) continue;
      bool near = false;
      for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) near = near || src.get(x + dx, y + dy).a == 255;
      if (near) img.set(x, y, {18, 12, 28, 255});
    }
  Image shadow(img.w, img.h);
  for (int y = 0; y < img.h; y++)
    for (int x = 0; x < img.w; x++)
      if (img.get(x - shadow_dx, y - shadow_dy).a && !img.get(x, y).a)
        shadow.set(x, y, {0, 0, 0, 150});
  img.blit_over(shadow, 0, 0);
}

void glow_line(Image &img, int x0, int x1, int y, Rgba colour) {
  for (int x = x0; x < x1; x++)
    for (int dy = -4; dy <= 4; dy++) {
      float d = std::fabs((float)dy);
      int a = d < 1 ? 255 : (int)(230 * std::exp(-d * d / 3.0f));
      Rgba c = d < 1 ? mix(colour, {255, 255, 255, 255}, 0.6f) : colour;
      c.a = a;
      img.blend(x, y + dy, c);
    }
}

Image draw_title() {
  Image img(256, 128);
  const Rgba letters[8] = {PALETTE[0],          PALETTE[3],           PALETTE[4], PALETTE[1],
                           {96, 220, 230, 255}, {110, 150, 255, 255}, PALETTE[5], PALETTE[6]};
  // Two parts that never share a row: the word in rows 3 to 41 and the scene below row 47. The
  // credits show this picture from about row 45 down, so they show the whole scene and none of the
  // word, and the menu shows both whole.
  int unit = 5, w = block_text_width("ZANDROKE", unit);
  block_text(img, (256 - w) / 2, 4, "ZANDROKE", unit, letters, 8, false, {});
  outline_and_shadow(img, 2, 2);

  // The scene: an emitter fires a purple beam through the big 2 into a block.
  Image scene(256, 128);
  glow_line(scene, 50, 206, 83, PALETTE[5]);
  Image big_turret = scale_nearest(emitter(), 2);
  scene.blit_over(big_turret, 20, 67);
  Image big_block = scale_nearest(block(), 2);
  scene.blit_over(big_block, 200, 67);
  Image two(256, 128);
  Rgba gold = {255, 226, 90, 255};
  int tw = block_text_width("2", 8);
  block_text(two, 128 - tw / 2, 56, "2", 8, &gold, 1, true, {236, 120, 40, 255});
  outline_and_shadow(two, 3, 3);
  scene.blit_over(two, 0, 0);
  img.blit_over(scene, 0, 0);
  return img;
}

Image draw_logo() {
  Image img(256, 128);
  // A gem behind the letters: a diamond of soft violet light.
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 256; x++) {
      float d = std::fabs(x - 127.5f) / 96.0f + std::fabs(y - 50.0f) / 46.0f;
      if (d < 1.0f) {
        Rgba c = mix({60, 30, 110, 255}, {20, 10, 40, 255}, d);
        c.a = (int)(200 * (1 - d * d));
        img.blend(x, y, c);
      }
    }
  Image letters(256, 128);
  Rgba top[3] = {{200, 160, 255, 255}, {150, 220, 255, 255}, {255, 170, 220, 255}};
  int unit = 8, w = block_text_width("VYL", unit);
  block_text(letters, (256 - w) / 2, 22, "VYL", unit, top, 3, true, {90, 60, 200, 255});
  outline_and_shadow(letters, 3, 3);
  img.blit_over(letters, 0, 0);
  glow_line(img, 40, 216, 90, {170, 110, 255, 255});

  Image words(256, 128);
  Rgba grey = {214, 208, 230, 255};
  int sw = block_text_width("STUDIO", 2);
  block_text(words, (256 - sw) / 2, 102, "STUDIO", 2, &grey, 1, false, {});
  img.blit_over(words, 0, 0);
  return img;
}

bool save(const std::string &dir, const char *name, const Image &img) {
  std::string path = dir + "/" + name;
  if (!write_file(path, png_encode_rgba(img.w, img.h, img.bytes()))) {
    std::fprintf(stderr, "make_pictures: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_pictures <output directory>\n");
    return 2;
  }
  std::string dir = argv[1];
  bool ok = save(dir, "sprites.png", draw_atlas());
  ok = save(dir, "title.png", draw_title()) && ok;
  ok = save(dir, "vyl_logo.png", draw_logo()) && ok;
  ok = save_icons(dir) && ok;
  return ok ? 0 : 1;
}
