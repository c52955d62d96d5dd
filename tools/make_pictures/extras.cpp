// The extras sheet (render/extras_layout.h): the beam tiles, a white tile and the font with its
// punctuation.
#include <cmath>
#include <cstdlib>

#include "pictures.h"
#include "render/atlas_layout.h"
#include "render/extras_layout.h"

namespace pictures {

namespace {

// Whether texel (x, y) of beam tile `tile` is part of the beam's bright core; x runs along the beam
// (travelling toward +x), y across it. Every pattern repeats within the tile's 16 texels, so tiles
// in a row join without a seam, and stays inside rows 3 to 12, leaving room for the outline.
bool beam_core(int tile, int x, int y) {
  switch (tile) {
    case BEAM_TILE_DASHED: return y >= 6 && y <= 9 && x % 8 <= 4;
    case BEAM_TILE_DOTTED: return y >= 7 && y <= 8 && (x % 4 == 1 || x % 4 == 2);
    case BEAM_TILE_DOUBLE: return (y >= 4 && y <= 5) || (y >= 10 && y <= 11);
    case BEAM_TILE_CHEVRONS: {
      if (y < 4 || y > 11) return false;
      // ">" shapes two texels thick: the tip on the middle rows, the arms trailing behind.
      int back = (int)(std::fabs(y - 7.5f) - 0.5f);
      int tip = 5 - back;
      return x % 8 == tip || x % 8 == tip - 1;
    }
    default: return y >= 6 && y <= 9;
  }
}

// The outline: every texel beside (diagonals included) a core texel, wrapping along the beam.
bool beam_outline(int tile, int x, int y) {
  if (beam_core(tile, x, y)) return false;
  for (int dy = -1; dy <= 1; dy++)
    for (int dx = -1; dx <= 1; dx++) {
      int ny = y + dy;
      if (ny >= 0 && ny < 16 && beam_core(tile, (x + dx + 16) % 16, ny)) return true;
    }
  return false;
}

}  // namespace

const Rgba BEAM_OUTLINE = {12, 10, 20, 235};

Image beam_tile(int tile) {
  Image img(16, 16);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      if (beam_core(tile, x, y))
        img.set(x, y, {255, 255, 255, 255});
      else if (beam_outline(tile, x, y))
        img.set(x, y, BEAM_OUTLINE);
    }
  return img;
}

Image draw_extras() {
  Image sheet(EXTRAS_SIZE, EXTRAS_SIZE);
  for (int t = 0; t < BEAM_TILES; t++) sheet.blit(beam_tile(t), 16 * t, 0);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++)
      sheet.set(EXTRAS_WHITE_X + x, EXTRAS_WHITE_Y + y, {255, 255, 255, 255});
  for (int i = 0; i < EXTRAS_FONT_GLYPHS; i++) {
    int left = FONT_CELL_W * (i % FONT_COLUMNS) + FONT_LEFT;
    int top = FONT_CELL_H * (i / FONT_COLUMNS) + EXTRAS_FONT_TOP;
    for (int y = 0; y < FONT_GLYPH_H; y++)
      for (int x = 0; x < FONT_GLYPH_W; x++)
        if (extras_glyph_bit(i, x, y))
          sheet.set(left + x, top + y, {255, 255, 255, 255});
        else if (x > 0 && extras_glyph_bit(i, x - 1, y))
          sheet.set(left + x, top + y, GLYPH_SHADOW);
  }
  return sheet;
}

}  // namespace pictures
