/*
 * Colours are int channels with unpremultiplied alpha, and an Image is a row-major grid of them
 * whose reads and writes are clipped at the edges. The drawing functions declared below return
 * Images by value, and bytes() flattens a picture into the RGBA rows that png_encode takes with
 * four channels. Storing a pixel does not clamp it, so channels must be within 0..255 before that
 * step.
 */
#pragma once
// The drawing kit every picture of make_pictures is made with, and the pieces each picture family
// file (sprite_rows, terrain, objects, font, colours, atlas, title) offers the others.
#include <cmath>
#include <cstdint>
#include <vector>

namespace pictures {

struct Rgba {
  int r = 0, g = 0, b = 0, a = 0;
};

constexpr Rgba CLEAR = {0, 0, 0, 0};

inline int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Alpha is left alone; a channel of 250 shaded by 12 stops at 255.
inline Rgba shade(Rgba c, int d) {
  return {clamp255(c.r + d), clamp255(c.g + d), clamp255(c.b + d), c.a};
}

// t runs from 0 (all a) to 1 (all b) and is not clamped. Between 52 and 120, t = 0.5 gives 86.
inline Rgba mix(Rgba a, Rgba b, float t) {
  auto m = [t](int x, int y) { return (int)std::lround(x + (y - x) * t); };
  return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}

struct Image {
  int w = 0, h = 0;
  std::vector<Rgba> px;
  Image(int width, int height) : w(width), h(height), px((size_t)width * height) {}
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
  // Reading past an edge gives CLEAR, which lets scale2x look at the four neighbours of a border
  // pixel without checks.
  Rgba get(int x, int y) const { return inside(x, y) ? px[(size_t)y * w + x] : CLEAR; }
  void set(int x, int y, Rgba c) {
    if (inside(x, y)) px[(size_t)y * w + x] = c;
  }
  // Source-over compositing of c onto the pixel.
  void blend(int x, int y, Rgba c) {
    // Skipping zero alpha also keeps oa above zero, so the division in ch is defined.
    if (!inside(x, y) || c.a == 0) return;
    Rgba d = get(x, y);
    float sa = c.a / 255.0f, da = d.a / 255.0f;
    float oa = sa + da * (1 - sa);
    auto ch = [&](int s, int t) { return (int)std::lround((s * sa + t * da * (1 - sa)) / oa); };
    set(x, y, {ch(c.r, d.r), ch(c.g, d.g), ch(c.b, d.b), (int)std::lround(oa * 255)});
  }
  // Copies alpha too, so transparent source pixels erase what was there; blit_over keeps the
  // target in those places.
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
      // The cast keeps only the low eight bits: a channel of 300 would be stored as 44.
      out.push_back((uint8_t)s.r);
      out.push_back((uint8_t)s.g);
      out.push_back((uint8_t)s.b);
      out.push_back((uint8_t)s.a);
    }
    return out;
  }
};

// Texture noise in 0..1 from integer coordinates and a seed; a fixed integer hash.
inline float noise(int x, int y, int seed) {
  uint32_t h = (uint32_t)x * 374761393u + (uint32_t)y * 668265263u + (uint32_t)seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  // Both ends can occur, so noise scaled by 10 and truncated can reach 10.
  return (float)(h & 0xFFFF) / 65535.0f;
}

// ---- sprite_rows.cpp ----
Image from_rows(const char *const *rows, int n);
Image turn_ccw(const Image &src);
// Makes (d - base_dir) & 3 quarter turns: from 3 to 0 that is -3 & 3 = 1.
Image facing(const Image &base, int base_dir, int d);
Image mirror_x(const Image &src);
Image scale2x(const Image &src);
Image scale_nearest(const Image &src, int k);

// ---- terrain.cpp ----
Image floor_tile();
Image wall_bricks();
Image wall_slabs();
// Only the shadow has alpha, so it has to be blended over the floor. For d = 1 alpha falls from
// 150 at y = 0 to 30 at y = 4. d indexes four-entry tables and must be 0..3.
Image wall_edge(int d);
Image door_closed();
Image door_open(const Image &floor);
Image socket(const Image &floor);
Image portal(const Image &floor);
Image nest(const Image &floor);

// ---- objects.cpp ----
extern const char *const BREAKABLE[16];
extern const char *const WAND[16];
extern const char *const CRAWLER_0[16];
extern const char *const CRAWLER_1[16];
extern const char *const PLAYER_DOWN[16];
extern const char *const PLAYER_UP[16];
extern const char *const PLAYER_RIGHT[16];
Image rows_image(const char *const (&rows)[16]);
Image block();
Image mirror_pair();
Image emitter();
Image mark_off();
Image soft_glow(float cx, float cy, float radius, int peak, float hot);
Image beam_glow_horizontal();
Image mouth_glow();
Image zap_flash();

// ---- font.cpp ----
extern const Rgba GLYPH_SHADOW;
bool glyph_bit(int i, int x, int y);
bool glyph_shadowed(int i, int x, int y);
int glyph_index(char c);
int glyph_width(int i);
bool extras_glyph_bit(int i, int x, int y);  // the extras font: the atlas's, then punctuation
int extras_glyph_width(int i);

// ---- colours.cpp ----
extern const Rgba PALETTE[8];
Rgba room_tint_colour(int plane, int rx, int ry);

// ---- extras.cpp ----
extern const Rgba BEAM_OUTLINE;
Image beam_tile(int tile);
Image draw_extras();

// ---- atlas.cpp, title.cpp ----
Image draw_atlas();
Image draw_title();
Image draw_logo();

}  // namespace pictures
