// Font: 5 x 7 glyphs, '#' set. Glyphs narrower than 5 use the left columns; the advance widths
// the game uses (4, 3 for I and T, 5 for M V W X Y and the arrows) leave one column of gap.
// Letters and digits that share a skeleton are told apart by more than a pixel or two: the Z has a
// bar through its middle against the round-shouldered 2, the 0 a slash, the 1 no foot against the
// serifed I, the 5 a flat top and a round belly against the S, the 8 a small upper loop against
// the B.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pictures.h"
#include "render/atlas_layout.h"
#include "render/extras_layout.h"

namespace pictures {

const char *const GLYPHS[FONT_GLYPHS][FONT_GLYPH_H] = {
    {".##.", "#..#", "#..#", "####", "#..#", "#..#", "#..#"},         // A
    {"###.", "#..#", "#..#", "###.", "#..#", "#..#", "###."},         // B
    {".###", "#...", "#...", "#...", "#...", "#...", ".###"},         // C
    {"###.", "#..#", "#..#", "#..#", "#..#", "#..#", "###."},         // D
    {"####", "#...", "#...", "###.", "#...", "#...", "####"},         // E
    {"####", "#...", "#...", "###.", "#...", "#...", "#..."},         // F
    {".###", "#...", "#...", "#.##", "#..#", "#..#", ".###"},         // G
    {"#..#", "#..#", "#..#", "####", "#..#", "#..#", "#..#"},         // H
    {"###", ".#.", ".#.", ".#.", ".#.", ".#.", "###"},                // I
    {"..##", "...#", "...#", "...#", "...#", "#..#", ".##."},         // J
    {"#..#", "#..#", "#.#.", "##..", "#.#.", "#..#", "#..#"},         // K
    {"#...", "#...", "#...", "#...", "#...", "#...", "####"},         // L
    {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"},  // M
    {"#..#", "##.#", "##.#", "#.##", "#.##", "#..#", "#..#"},         // N
    {".##.", "#..#", "#..#", "#..#", "#..#", "#..#", ".##."},         // O
    {"###.", "#..#", "#..#", "###.", "#...", "#...", "#..."},         // P
    {".##.", "#..#", "#..#", "#..#", "#.##", ".##.", "...#"},         // Q
    {"###.", "#..#", "#..#", "###.", "#.#.", "#..#", "#..#"},         // R
    {".###", "#...", "#...", ".##.", "...#", "...#", "###."},         // S
    {"###", ".#.", ".#.", ".#.", ".#.", ".#.", ".#."},                // T
    {"#..#", "#..#", "#..#", "#..#", "#..#", "#..#", ".##."},         // U
    {"#...#", "#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."},  // V
    {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"},  // W
    {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"},  // X
    {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."},  // Y
    {"####", "...#", "..#.", "####", ".#..", "#...", "####"},         // Z
    {".##.", "#.##", "#.##", "##.#", "##.#", "#..#", ".##."},         // 0
    {"..#.", ".##.", "..#.", "..#.", "..#.", "..#.", "..#."},         // 1
    {".##.", "#..#", "...#", "..#.", ".#..", "#...", "####"},         // 2
    {"###.", "...#", "...#", ".##.", "...#", "...#", "###."},         // 3
    {"#..#", "#..#", "#..#", "####", "...#", "...#", "...#"},         // 4
    {"####", "#...", "###.", "...#", "...#", "#..#", ".##."},         // 5
    {".##.", "#...", "#...", "###.", "#..#", "#..#", ".##."},         // 6
    {"####", "...#", "...#", "..#.", ".#..", ".#..", ".#.."},         // 7
    {".##.", "#..#", ".##.", "#..#", "#..#", "#..#", ".##."},         // 8
    {".##.", "#..#", "#..#", ".###", "...#", "...#", ".##."},         // 9
    {".....", "..#..", "...#.", "#####", "...#.", "..#..", "....."},  // >
    {"..#..", ".###.", "#.#.#", "..#..", "..#..", "..#..", "..#.."},  // ^
    {".....", "..#..", ".#...", "#####", ".#...", "..#..", "....."},  // <
    {"..#..", "..#..", "..#..", "..#..", "#.#.#", ".###.", "..#.."},  // v
    {"....#", "....#", "...#.", "..#..", ".#...", "#....", "#...."},  // /
    {"", "", "", "", "", "", ""},                                     // space
};

bool glyph_bit(int i, int x, int y) {
  const char *row = GLYPHS[i][y];
  return x < (int)std::strlen(row) && row[x] == '#';
}

// A dark shadow right of every stroke, inside the glyph's box: the menu's items are drawn over a
// busy background of atlas pieces, and the shadow parts each stroke from it (on the black panel it
// is invisible). Only to the right, because the strokes reach the box's other edges, and not all
// round the strokes: the ending draws "YOU WIN" in black on white, where a ring would fill the
// letters' counters, while a shadow to the right only makes the letters bold. Every stroke lies
// within the glyph's advance width, so the shadow reaches at most the gap column and never covers
// the next glyph. Being black, it adds nothing to the additive menu background that samples the
// same pixels.
const Rgba GLYPH_SHADOW = {0, 0, 0, 224};

bool glyph_shadowed(int i, int x, int y) { return x > 0 && glyph_bit(i, x - 1, y); }

int glyph_index(char c) {
  const char *p = std::strchr(font_alphabet, c);
  return c && p ? (int)(p - font_alphabet) : -1;
}

int glyph_width(int i) {
  int w = 0;
  for (int y = 0; y < 7; y++) w = std::max(w, (int)std::strlen(GLYPHS[i][y]));
  return w;
}

}  // namespace pictures

namespace pictures {

// The punctuation of the extras sheet's font, after the atlas font's 42 glyphs; left-aligned like
// them, and as narrow as each mark allows, so that a sentence keeps its letters together.
const char *const PUNCTUATION[EXTRAS_FONT_GLYPHS - FONT_GLYPHS][FONT_GLYPH_H] = {
    {".", ".", ".", ".", ".", "#", "#"},                       // .
    {"..", "..", "..", "..", "..", ".#", "#."},                // ,
    {".", ".", "#", ".", ".", "#", "."},                       // :
    {"..", "..", ".#", "..", "..", ".#", "#."},                // ;
    {"#", "#", "#", "#", "#", ".", "#"},                       // !
    {".##.", "#..#", "...#", "..#.", ".#..", "....", ".#.."},  // ?
    {"#", "#", ".", ".", ".", ".", "."},                       // '
    {"...", "...", "...", "###", "...", "...", "..."},         // -
    {".#", "#.", "#.", "#.", "#.", "#.", ".#"},                // (
    {"#.", ".#", ".#", ".#", ".#", ".#", "#."},                // )
    {"...", ".#.", ".#.", "###", ".#.", ".#.", "..."},         // +
    {"...", "...", "###", "...", "###", "...", "..."},         // =
    {"#.#", "#.#", "...", "...", "...", "...", "..."},         // "
};

bool extras_glyph_bit(int i, int x, int y) {
  if (i < FONT_GLYPHS) return glyph_bit(i, x, y);
  const char *row = PUNCTUATION[i - FONT_GLYPHS][y];
  return x < (int)std::strlen(row) && row[x] == '#';
}

int extras_glyph_width(int i) {
  if (i < FONT_GLYPHS) return glyph_width(i);
  int w = 0;
  for (int y = 0; y < FONT_GLYPH_H; y++)
    w = std::max(w, (int)std::strlen(PUNCTUATION[i - FONT_GLYPHS][y]));
  return w;
}

}  // namespace pictures
