#pragma once
// The layout of the sprite atlas "data2/sprites.png": where the game (render/atlas) reads and the
// picture generator (tools/make_pictures) draws. A 128 x 128 RGBA picture cut into 8 x 8 tiles of
// 16 x 16 pixels; besides the cell sprites it holds a flat opaque white tile for solid fills, the 8
// palette colours, the room tints of both planes and the 5 x 7 font.

constexpr int ATLAS_SIZE = 128;  // pixels per side; also the texture-coordinate unit (1/128)
constexpr int ATLAS_TILE = 16;   // pixels per tile side

// Tile (7, 1): flat opaque white, sampled by every solid fill.
constexpr int ATLAS_WHITE_TILE_X = 7;
constexpr int ATLAS_WHITE_TILE_Y = 1;

// Palette colour i (0-7) at pixel (ATLAS_PALETTE_X + i, ATLAS_PALETTE_Y).
constexpr int ATLAS_PALETTE_X = 112;
constexpr int ATLAS_PALETTE_Y = 96;

// The tint of room (rx, ry) of plane p at pixel (ATLAS_TINT_X + rx, ATLAS_TINT_Y + 8 p + ry), in
// blocks of 8 x 8 (the 4 x 4 rooms repeat).
constexpr int ATLAS_TINT_X = 120;
constexpr int ATLAS_TINT_Y = 96;
constexpr int ATLAS_TINT_PLANE_STEP = 8;

// The font in tile row 7: glyph i in cell (i mod 21, i / 21) of 6 x 8 pixels, its 5 x 7 picture
// one pixel in from the cell's left, starting at pixel row 113.
constexpr int FONT_GLYPHS = 42;   // characters in font_alphabet
constexpr int FONT_COLUMNS = 21;  // glyph cells per font row
constexpr int FONT_CELL_W = 6;
constexpr int FONT_CELL_H = 8;
constexpr int FONT_GLYPH_W = 5;
constexpr int FONT_GLYPH_H = 7;
constexpr int FONT_LEFT = 1;   // x of glyph 0's picture
constexpr int FONT_TOP = 113;  // y of the first row's pictures
// The font's characters in glyph order, the last a space.
inline constexpr char font_alphabet[FONT_GLYPHS + 1] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789>^<v/ ";
