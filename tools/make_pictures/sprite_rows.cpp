// Sprites from rows of legend letters, and the turns, mirrors and scalings of a drawn sprite.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pictures.h"
#include "render/atlas_layout.h"

namespace pictures {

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

}  // namespace pictures
