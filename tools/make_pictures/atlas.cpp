// The atlas: every sprite, sample and glyph in the place render/atlas_layout.h gives it.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pictures.h"
#include "render/atlas_layout.h"

namespace pictures {

// Pastes 16 x 16 tiles row by row, then writes the palette, room tints and font texel by texel.
// Positions are fixed by hand, so moving a picture also means changing whatever reads it.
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
  // The nest is one strip 48 pixels wide, cut into three tiles: t = 2 copies columns 32 to 47 to
  // tile (5, 1).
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

  // Directions run down and the two frames across, so d = 3, f = 1 lands on tile (7, 5); rows 2 to
  // 5 must keep columns 6 and 7 free.
  Image crawler[2] = {rows_image(CRAWLER_0), rows_image(CRAWLER_1)};
  for (int d = 0; d < 4; d++)
    for (int f = 0; f < 2; f++) put(6 + f, 2 + d, facing(crawler[f], 3, d));

  put(0, 3, floor);
  put(1, 3, portal(floor));
  put(2, 3, zap_flash());
  // Covers tiles (4, 3) to (5, 4), which the puts for rows 3 and 4 leave empty.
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
  // The mask repeats a plane's 4 x 4 tints across 8 x 8 texels: rx = 5 gets the tint of rx = 1.
  for (int plane = 0; plane < 2; plane++)
    for (int ry = 0; ry < 8; ry++)
      for (int rx = 0; rx < 8; rx++)
        atlas.set(ATLAS_TINT_X + rx, ATLAS_TINT_Y + ATLAS_TINT_PLANE_STEP * plane + ry,
                  room_tint_colour(plane, rx & 3, ry & 3));

  for (int i = 0; i < FONT_GLYPHS; i++) {
    int left = FONT_CELL_W * (i % FONT_COLUMNS) + FONT_LEFT;
    int top = FONT_CELL_H * (i / FONT_COLUMNS) + FONT_TOP;
    // The stroke is tested before the shadow, so in the top bar of E, where texels 1 to 3 satisfy
    // both, the bar stays white.
    for (int y = 0; y < FONT_GLYPH_H; y++)
      for (int x = 0; x < FONT_GLYPH_W; x++)
        if (glyph_bit(i, x, y))
          atlas.set(left + x, top + y, {255, 255, 255, 255});
        else if (glyph_shadowed(i, x, y))
          atlas.set(left + x, top + y, GLYPH_SHADOW);
  }
  return atlas;
}

}  // namespace pictures
