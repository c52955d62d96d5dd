// Objects and creatures: drawn white over the terrain (or in a beam's tint).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pictures.h"
#include "render/atlas_layout.h"

namespace pictures {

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

}  // namespace pictures
