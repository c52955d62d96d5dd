#pragma once
// The layout of "data2/extras.png", the game's second picture sheet: where the game (render/atlas,
// render/world_view, render/hud, game/help) reads and the picture generator (tools/make_pictures)
// draws. It holds what the sprite atlas has no room for and must not gain, since the menu's
// background shows random pieces of the atlas: the beam patterns, a white tile for solid fills and
// the font again with the punctuation the help screen needs.
//
// 128 x 128 RGBA, so texture coordinates use the atlas's unit of 1/128 (draw_sprite_quad).

constexpr int EXTRAS_SIZE = 128;

// Beam tiles, 16 x 16, in row 0: tile i at x 16 i. Each is drawn for a beam travelling right (+x)
// through the middle of the cell, white (tinted with the beam's colour when drawn) with a dark
// outline, so that it reads on a light floor as on a dark wall; the world view turns it for the
// other directions. Tile 0 is the plain core every beam shows with the patterns off; with them on
// each beam colour has its own: red solid (the plain core), green dashed, yellow dotted, orange a
// double line, purple chevrons pointing the way the beam runs.
constexpr int BEAM_TILE_PLAIN = 0;
constexpr int BEAM_TILE_DASHED = 1;
constexpr int BEAM_TILE_DOTTED = 2;
constexpr int BEAM_TILE_DOUBLE = 3;
constexpr int BEAM_TILE_CHEVRONS = 4;
constexpr int BEAM_TILES = 5;
// The beam tile of each colour index with the patterns on (indexes 2, 6 and 7 are no beam colour).
inline constexpr int beam_pattern_tile[8] = {
    BEAM_TILE_PLAIN,     // red: solid
    BEAM_TILE_DASHED,    // green
    BEAM_TILE_PLAIN,     // (sky blue, no beam)
    BEAM_TILE_DOUBLE,    // orange
    BEAM_TILE_DOTTED,    // yellow
    BEAM_TILE_CHEVRONS,  // purple
    BEAM_TILE_PLAIN,     // (rose, no beam)
    BEAM_TILE_PLAIN,     // (silver, no beam)
};
// The rows of a beam tile the core and its outline occupy: the plain core is rows 6 to 9, outlined
// in rows 5 and 10. Two beams sharing an axis in one cell are drawn this far apart either side.
constexpr int BEAM_SIDE_BY_SIDE_OFFSET = 3;

// Tile (7, 0): flat opaque white, for solid fills while this sheet is bound.
constexpr int EXTRAS_WHITE_X = 112;
constexpr int EXTRAS_WHITE_Y = 0;

// The font from tile row 1 on: glyph i in cell (i mod 21, i / 21) of 6 x 8 pixels, its 5 x 7
// picture one pixel in from the cell's left and top, as in the atlas.
constexpr int EXTRAS_FONT_GLYPHS = 55;
constexpr int EXTRAS_FONT_TOP = 17;  // y of the first row's pictures
// The atlas font's characters in the same order, then the punctuation.
inline constexpr char extras_alphabet[EXTRAS_FONT_GLYPHS + 1] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789>^<v/ .,:;!?'-()+=\"";
