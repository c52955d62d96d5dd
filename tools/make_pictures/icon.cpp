// The application icon: a powered room seen from above, a red and a green beam crossing on its floor
// grid and a stone block marked with a Z standing where they meet, on a rounded violet tile.
// Drawn in a 256-unit square and sampled 4 x 4 times per pixel, so every size is drawn from the same
// shapes and the smallest stays crisp; plain float arithmetic only, so the bytes are the same on every
// run.
#include "icon.h"

#include <cmath>
#include <cstdio>

#include "png_write.h"

const int icon_sizes[5] = {32, 48, 64, 128, 256};

namespace {

struct Colour {
  float r, g, b, a;  // straight (not premultiplied), 0..1
};

Colour rgb(int r, int g, int b) { return {r / 255.0f, g / 255.0f, b / 255.0f, 1.0f}; }

float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Source over destination.
Colour over(Colour dst, Colour src) {
  float a = src.a + dst.a * (1 - src.a);
  if (a <= 0) return {0, 0, 0, 0};
  auto ch = [&](float s, float d) { return (s * src.a + d * dst.a * (1 - src.a)) / a; };
  return {ch(src.r, dst.r), ch(src.g, dst.g), ch(src.b, dst.b), a};
}

Colour with_alpha(Colour c, float a) { return {c.r, c.g, c.b, c.a * a}; }

// Signed distance to a rounded square centred at 128 with half side h and corner radius r.
float rounded_square(float x, float y, float h, float r) {
  float qx = std::fabs(x - 128) - (h - r), qy = std::fabs(y - 128) - (h - r);
  float ox = qx > 0 ? qx : 0, oy = qy > 0 ? qy : 0;
  float inside = qx > qy ? qx : qy;
  return std::sqrt(ox * ox + oy * oy) + (inside < 0 ? inside : 0) - r;
}

// Distance from (x, y) to the segment (ax, ay)-(bx, by).
float segment(float x, float y, float ax, float ay, float bx, float by) {
  float dx = bx - ax, dy = by - ay;
  float t = clamp01(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy));
  float px = ax + t * dx - x, py = ay + t * dy - y;
  return std::sqrt(px * px + py * py);
}

// A beam along one axis: d is the distance from its centre line.
Colour beam(Colour dst, float d, Colour colour) {
  float glow = clamp01(1 - d / 30);
  dst = over(dst, with_alpha(colour, 0.55f * glow * glow));
  if (d < 8) dst = over(dst, with_alpha(colour, 1));
  if (d < 3.5f) dst = over(dst, rgb(255, 250, 235));
  return dst;
}

Colour scene(float x, float y) {
  float edge = rounded_square(x, y, 120, 44);
  if (edge > 0) return {0, 0, 0, 0};
  // The floor: violet, darker towards the bottom, with the cell grid of a room.
  Colour c = {(48 - 30 * y / 256) / 255.0f, (28 - 16 * y / 256) / 255.0f,
              (86 - 46 * y / 256) / 255.0f, 1};
  float gx = std::fmod(x - 16, 32.0f), gy = std::fmod(y - 16, 32.0f);
  if (gx < 2 || gy < 2) c = over(c, with_alpha(rgb(140, 110, 220), 0.22f));
  c = beam(c, std::fabs(y - 128), rgb(236, 52, 60));
  c = beam(c, std::fabs(x - 128), rgb(60, 220, 96));
  // The block: warm stone, lit from the top left, a dark Z cut into its face.
  float bx = x - 128, by = y - 128;
  if (std::fabs(bx) <= 46 && std::fabs(by) <= 46) {
    Colour stone = rgb(196, 138, 78);
    float top = by + 46, left = bx + 46, bottom = 46 - by, right = 46 - bx;
    if (top < 9 && top <= right) {
      stone = rgb(236, 190, 128);
    } else if (left < 9 && left <= bottom) {
      stone = rgb(222, 168, 104);
    } else if (bottom < 9) {
      stone = rgb(120, 76, 40);
    } else if (right < 9) {
      stone = rgb(146, 94, 50);
    }
    bool z = (std::fabs(by + 22) <= 6 && std::fabs(bx) <= 24) ||
             (std::fabs(by - 22) <= 6 && std::fabs(bx) <= 24) ||
             segment(bx, by, 18, -18, -18, 18) <= 7;
    if (z) stone = rgb(62, 34, 26);
    c = over(c, stone);
  }
  // A light rim round the tile.
  if (edge > -5) c = over(c, with_alpha(rgb(170, 140, 255), 0.85f));
  return c;
}

}  // namespace

std::vector<uint8_t> draw_icon(int size) {
  const int n = 4;  // samples per pixel along each axis
  std::vector<uint8_t> out((size_t)size * size * 4);
  float unit = 256.0f / size;
  for (int py = 0; py < size; py++)
    for (int px = 0; px < size; px++) {
      // Premultiplied sums, so transparent samples at the tile's edge do not darken it.
      float r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < n; sy++)
        for (int sx = 0; sx < n; sx++) {
          Colour c = scene((px + (sx + 0.5f) / n) * unit, (py + (sy + 0.5f) / n) * unit);
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      uint8_t *p = &out[((size_t)py * size + px) * 4];
      p[3] = (uint8_t)std::lround(255 * a / (n * n));
      if (a > 0) {
        p[0] = (uint8_t)std::lround(255 * clamp01(r / a));
        p[1] = (uint8_t)std::lround(255 * clamp01(g / a));
        p[2] = (uint8_t)std::lround(255 * clamp01(b / a));
      }
    }
  return out;
}

bool save_icons(const std::string &dir) {
  bool ok = true;
  for (int size : icon_sizes) {
    std::string path = dir + "/icon_" + std::to_string(size) + ".png";
    if (!write_file(path, png_encode_rgba(size, size, draw_icon(size)))) {
      std::fprintf(stderr, "make_pictures: cannot write %s\n", path.c_str());
      ok = false;
    }
  }
  return ok;
}
