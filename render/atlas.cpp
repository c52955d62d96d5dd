/*
 * Loads the game's pictures and turns sprites, cells and text into textured quads. load_sprites
 * has to succeed first: it fills atlas_pixels, uploads the same pixels as a texture and copies the
 * palette out of them, and room_tint goes on reading them afterwards. The drawing functions all
 * end in draw_sprite_quad_f, which only emits vertices. The caller therefore binds the matching
 * texture and opens glBegin(GL_QUADS) beforehand, and closes it afterwards.
 */
#include "render/atlas.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "render/data_dir.h"
#include "vek_gl/vek_gl.h"
#include "vek_image/vek_image.h"

unsigned char *atlas_pixels = nullptr;
unsigned int sprite_atlas = 0;
unsigned int title_texture = 0;
unsigned int logo_texture = 0;
unsigned int extras_texture = 0;
unsigned char palette[8][4] = {};

const int32_t font_widths[FONT_GLYPHS] = {
    4, 4, 4, 4, 4, 4, 4, 4,        // A-H
    3,                             // I
    4, 4, 4,                       // J K L
    5,                             // M
    4, 4, 4, 4, 4, 4,              // N-S
    3,                             // T
    4,                             // U
    5, 5, 5, 5,                    // V W X Y
    4,                             // Z
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4,  // 0-9
    5, 5, 5, 5, 5,                 // > ^ < v /
    4,                             // space
};

static const char ATLAS_FILE[] = "sprites.png";
static const char TITLE_FILE[] = "title.png";
static const char LOGO_FILE[] = "vyl_logo.png";
static const char EXTRAS_FILE[] = "extras.png";

// On success the caller owns the pixels and *reason is null; on failure the result is null and
// *reason is set. A reason about the shape points into a static buffer, so the next wrongly shaped
// file overwrites it.
unsigned char *load_atlas_file(const char *path, const char **reason) {
  static char shape[96];
  int w = 0, h = 0, comp = 0;
  unsigned char *pixels = veki_load_path(path, &w, &h, &comp, 0);
  if (!pixels) {
    const char *why = veki_last_failure();
    *reason = why && *why ? why : "cannot decode";
    return nullptr;
  }
  // The palette and tint lookups step 4 bytes per pixel and 128 pixels per row through this
  // buffer, so any other shape would make them read the wrong bytes.
  if (w != ATLAS_SIZE || h != ATLAS_SIZE || comp != 4) {
    std::snprintf(shape, sizeof shape, "%d x %d with %d channels, not 128 x 128 with 4", w, h,
                  comp);
    veki_free_pixels(pixels);
    *reason = shape;
    return nullptr;
  }
  *reason = nullptr;
  return pixels;
}

// The title and logo only decorate the title screens: without them those screens draw texture 0.
static unsigned int load_picture(const char *path) {
  unsigned int tex = vekgl_LoadTexture(path, "n");
  if (!tex) {
    const char *why = veki_last_failure();
    std::fprintf(stderr, "zandroke2: warning: cannot load %s: %s\n", path,
                 why && *why ? why : "cannot decode");
  }
  return tex;
}

// Only the atlas is required: without its directory or file the result is false and *failure says
// why. The three other pictures cost a warning each, and their texture stays 0.
bool load_sprites(std::string *failure) {
  std::string dir = game_data_dir(ATLAS_FILE, failure);
  if (dir.empty()) return false;
  std::string atlas_path = dir + "/" + ATLAS_FILE;
  const char *reason = nullptr;
  atlas_pixels = load_atlas_file(atlas_path.c_str(), &reason);
  if (!atlas_pixels) {
    *failure = "cannot load " + atlas_path + ": " + reason;
    return false;
  }
  sprite_atlas = vekgl_TexImage2D(0, ATLAS_SIZE, ATLAS_SIZE, atlas_pixels, "n");
  // The palette is eight neighbouring pixels of one atlas row, alpha included, so editing those
  // pixels recolours whatever is drawn with it.
  for (int i = 0; i < 8; i++)
    for (int k = 0; k < 4; k++)
      palette[i][k] = atlas_pixels[(ATLAS_PALETTE_Y * ATLAS_SIZE + ATLAS_PALETTE_X + i) * 4 + k];
  // A 0 here also selects the font: the menu then draws its items with draw_text from the atlas.
  extras_texture = load_picture((dir + "/" + EXTRAS_FILE).c_str());
  title_texture = load_picture((dir + "/" + TITLE_FILE).c_str());
  logo_texture = load_picture((dir + "/" + LOGO_FILE).c_str());
  return true;
}

void room_tint(unsigned char out[4], int room_x, int room_y, int plane) {
  // The mask repeats the tints every 8 rooms and keeps negative coordinates in range: room 9 uses
  // column 1, room -1 column 7. A nonzero plane reads a second block lower down.
  int x = ATLAS_TINT_X + (room_x & 7);
  int y = ATLAS_TINT_Y + (room_y & 7) + (plane ? ATLAS_TINT_PLANE_STEP : 0);
  const unsigned char *p = atlas_pixels + (y * ATLAS_SIZE + x) * 4;
  out[0] = p[0];
  out[1] = p[1];
  out[2] = p[2];
  out[3] = 255;
}

void draw_sprite_quad_f(int x, int y, float w, float h, int left, int top, int right, int bottom) {
  // Texture positions are in 128ths of whatever texture is bound, so 0 to 128 spans a whole
  // picture of any size. Each edge moves 0.05 inward, keeping rounding from picking up the
  // neighbouring sprite: 0 to 16 becomes 0.05 to 15.95. Passing left greater than right mirrors
  // the piece.
  float s0 = (float)((left + 0.05) / ATLAS_SIZE), t0 = (float)((top + 0.05) / ATLAS_SIZE);
  float s1 = (float)((right - 0.05) / ATLAS_SIZE), t1 = (float)((bottom - 0.05) / ATLAS_SIZE);
  float fx = (float)x, fy = (float)y;
  glTexCoord2f(s0, t0);
  glVertex2f(fx, fy);
  glTexCoord2f(s1, t0);
  glVertex2f(fx + w, fy);
  glTexCoord2f(s1, t1);
  glVertex2f(fx + w, fy + h);
  glTexCoord2f(s0, t1);
  glVertex2f(fx, fy + h);
}

void draw_sprite_quad(int x, int y, int w, int h, int left, int top, int right, int bottom) {
  // Whole units are exact in float, so the float form draws the same corners.
  draw_sprite_quad_f(x, y, (float)w, (float)h, left, top, right, bottom);
}

// Cells are 16 units apart and shifted by -12, so cell 1 starts at 4 and cell 0 at -12, mostly off
// the edge. tx and ty count 16-pixel tiles in the atlas.
void draw_cell_sprite(int cx, int cy, int tx, int ty) {
  draw_sprite_quad(16 * cx - 12, 16 * cy - 12, 16, 16, 16 * tx, 16 * ty, 16 * tx + 16,
                   16 * ty + 16);
}

// The alpha byte wraps rather than saturates: a colour's alpha times a factor above 1 is taken
// modulo 256, which callers never ask for (their factors stay within 0..1).
static void set_tint(const unsigned char *colour, float alpha) {
  // A null colour means plain white at the given alpha. The colour set here stays current in GL
  // after the sprite is drawn.
  if (colour) {
    int a = (int)((float)colour[3] * alpha);
    glColor4ub(colour[0], colour[1], colour[2], (GLubyte)(a & 255));
  } else {
    glColor4f(1.0f, 1.0f, 1.0f, alpha);
  }
}

void draw_cell_sprite_tinted(int cx, int cy, int tx, int ty, const unsigned char *colour,
                             float alpha) {
  set_tint(colour, alpha);
  draw_cell_sprite(cx, cy, tx, ty);
}

void draw_cell_sprite_offset(int cx, int cy, int dx, int dy, int tx, int ty, float alpha,
                             const unsigned char *colour) {
  set_tint(colour, alpha);
  draw_sprite_quad(16 * cx - 12 + dx, 16 * cy - 12 + dy, 16, 16, 16 * tx, 16 * ty, 16 * tx + 16,
                   16 * ty + 16);
}

// Glyph index of c in font_alphabet, or -1. The terminating zero is not a glyph.
static int glyph_index(char c) {
  for (int i = 0; i < FONT_GLYPHS; i++)
    if (font_alphabet[i] == c) return i;
  return -1;
}

// Returns the x where a further glyph would start, trailing gap included. Characters outside the
// font are skipped and take no room.
int draw_text(int x, int y, const char *text, int spacing, float scale) {
  int w = (int)(FONT_GLYPH_W * scale), h = (int)(FONT_GLYPH_H * scale);
  for (const char *p = text; *p; p++) {
    int i = glyph_index(*p);
    if (i < 0) continue;
    int left = FONT_CELL_W * (i % FONT_COLUMNS) + FONT_LEFT;
    int top = FONT_CELL_H * (i / FONT_COLUMNS) + FONT_TOP;
    draw_sprite_quad(x, y, w, h, left, top, left + FONT_GLYPH_W, top + FONT_GLYPH_H);
    // The pen is cut to a whole unit after every glyph, so fractions never add up: three glyphs of
    // width 3 at scale 3.6 and spacing 0 advance 14.4 each but end at 42, not 43.
    x = (int)((float)(spacing + font_widths[i] + 1) * scale + (float)x);
  }
  return x;
}

// Repeats draw_text's advance and its truncation glyph by glyph, so that centred text fits what is
// drawn; change both together.
int text_width(const char *text, int spacing, float scale) {
  int sum = 0;
  for (const char *p = text; *p; p++) {
    int i = glyph_index(*p);
    if (i >= 0) sum = (int)((float)(spacing + font_widths[i] + 1) * scale + (float)sum);
  }
  return sum;
}

// Advances of the extras font's punctuation, after the atlas font's glyphs: . , : ; ! ? ' - ( ) + = "
static const int32_t punctuation_widths[EXTRAS_FONT_GLYPHS - FONT_GLYPHS] = {1, 2, 1, 2, 1, 4, 1,
                                                                             3, 2, 2, 3, 3, 3};

static int extras_glyph_index(char c) {
  for (int i = 0; i < EXTRAS_FONT_GLYPHS; i++)
    if (extras_alphabet[i] == c) return i;
  return -1;
}

// The extras alphabet begins with the atlas font's glyphs in the same order, so they share
// font_widths; index 42, the first after them, takes punctuation_widths[0]. The index must not be
// -1.
static int extras_advance(int i) {
  return i < FONT_GLYPHS ? font_widths[i] : punctuation_widths[i - FONT_GLYPHS];
}

// Same layout as draw_text, but the glyph rows start at EXTRAS_FONT_TOP, so the extras sheet must
// be bound instead of the atlas.
int draw_text_extras(int x, int y, const char *text, int spacing, float scale) {
  int w = (int)(FONT_GLYPH_W * scale), h = (int)(FONT_GLYPH_H * scale);
  for (const char *p = text; *p; p++) {
    int i = extras_glyph_index(*p);
    if (i < 0) continue;
    int left = FONT_CELL_W * (i % FONT_COLUMNS) + FONT_LEFT;
    int top = FONT_CELL_H * (i / FONT_COLUMNS) + EXTRAS_FONT_TOP;
    draw_sprite_quad(x, y, w, h, left, top, left + FONT_GLYPH_W, top + FONT_GLYPH_H);
    x = (int)((float)(spacing + extras_advance(i) + 1) * scale + (float)x);
  }
  return x;
}

// Measures for draw_text_extras only; draw_text skips the punctuation counted here.
int text_width_extras(const char *text, int spacing, float scale) {
  int sum = 0;
  for (const char *p = text; *p; p++) {
    int i = extras_glyph_index(*p);
    if (i >= 0) sum = (int)((float)(spacing + extras_advance(i) + 1) * scale + (float)sum);
  }
  return sum;
}
