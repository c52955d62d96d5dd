// Colour samples.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pictures.h"
#include "render/atlas_layout.h"

namespace pictures {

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

}  // namespace pictures
