#pragma once
// The sprite atlas and the drawing primitives everything on screen is built from.
//
// The atlas "data2/sprites.png" is laid out as render/atlas_layout.h says.
//
// Drawing: the primitives emit only glColor / glTexCoord / glVertex calls. The caller has set the
// projection, bound the texture, set blending and opened a glBegin(GL_QUADS) batch, and closes it.
// Texture coordinates are in atlas pixels; u is sent to GL as u / 128, whichever texture is bound.
// Colours are 4 bytes R, G, B, A; a null colour means white.

#include <cstdint>
#include <string>

#include "render/atlas_layout.h"
#include "render/extras_layout.h"

// Created by load_sprites() at start-up, unchanged and never released for the rest of the run.
extern unsigned char
    *atlas_pixels;                  // decoded atlas: 128 rows of 128 pixels, R G B A, top row first
extern unsigned int sprite_atlas;   // GL texture of the atlas
extern unsigned int title_texture;  // GL texture of "data2/title.png", 0 if it did not load
extern unsigned int logo_texture;   // GL texture of "data2/vyl_logo.png", 0 if it did not load
// GL texture of "data2/extras.png" (render/extras_layout.h), 0 if it did not load: then the beams
// show no cores or patterns and the help screen uses the atlas font.
extern unsigned int extras_texture;
extern unsigned char palette[8][4];  // beam/emitter colour i, copied from atlas pixel (112 + i, 96)

// Constant: the advances of the glyphs of font_alphabet (atlas_layout.h).
extern const int32_t font_widths[FONT_GLYPHS];

// Finds the pictures' directory (render/data_dir.h: "data2" under the working directory when it
// holds the atlas), decodes its "sprites.png" (must be 128 x 128 with 4 channels), uploads it as
// sprite_atlas, copies the palette, and loads the extras, title and logo textures from the same
// directory.
// Call once, with a GL context current, before the first frame. Returns true when the atlas is
// loaded. No directory holding the atlas, or an unusable one, returns false with *failure saying
// why in one lower-case sentence (every place looked in, or the file and the reason) and nothing
// loaded: every frame draws from the atlas, so the caller cannot go on. A missing extras sheet,
// title or logo leaves its texture at 0 with a warning line.
bool load_sprites(std::string *failure);

// Decodes an atlas picture and checks its shape. Returns the pixels (the caller owns them), or null
// with *reason set to the image loader's failure text or to a description of the wrong shape
// (valid until the next call).
unsigned char *load_atlas_file(const char *path, const char **reason);

// Fills out with the tint of room (room_x, room_y) on plane (0 or 1); out[3] is always 255.
// Needs load_sprites() first.
void room_tint(unsigned char out[4], int room_x, int room_y, int plane);

// Screen rectangle (x, y) size w x h, textured with the atlas rectangle (left, top)-(right, bottom).
// Texture coordinates are inset by 0.05 texel so nearest sampling stays inside the rectangle.
void draw_sprite_quad(int x, int y, int w, int h, int left, int top, int right, int bottom);
// The same with a float size (vertices sent as floats).
void draw_sprite_quad_f(int x, int y, float w, float h, int left, int top, int right, int bottom);

// Tile (tx, ty) as a 16 x 16 quad at screen (16 cx - 12, 16 cy - 12), in the current colour.
void draw_cell_sprite(int cx, int cy, int tx, int ty);
// The same after setting the colour: colour (null = white) with its alpha multiplied by alpha.
void draw_cell_sprite_tinted(int cx, int cy, int tx, int ty, const unsigned char *colour,
                             float alpha);
// As draw_cell_sprite_tinted, moved by (dx, dy) screen units. Note the argument order.
void draw_cell_sprite_offset(int cx, int cy, int dx, int dy, int tx, int ty, float alpha,
                             const unsigned char *colour);

// Draws text (zero-terminated) at (x, y) with glyphs of (int)(5 scale) x (int)(7 scale); characters
// not in font_alphabet are skipped without moving the pen. Returns the pen x after the text.
int draw_text(int x, int y, const char *text, int spacing, float scale);
// The advance draw_text would make for text, including the gap after the last glyph.
int text_width(const char *text, int spacing, float scale);

// The same two for the extras sheet's font (extras_alphabet: the atlas font's characters and the
// punctuation), with extras_texture bound. Advances are the glyphs' own widths plus one, as in the
// atlas font, whose characters keep their widths.
int draw_text_extras(int x, int y, const char *text, int spacing, float scale);
int text_width_extras(const char *text, int spacing, float scale);
