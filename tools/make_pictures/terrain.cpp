// Terrain. Terrain is drawn multiplied by the room tint, so it is kept close to neutral grey. The
// floor is dark so that beams and glows added over it read as light; walls and floor are also the
// bulk of the menu's background, which is built from pieces of this atlas.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pictures.h"
#include "render/atlas_layout.h"

namespace pictures {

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

}  // namespace pictures
