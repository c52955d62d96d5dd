// The intro, menu and credits screens.
#include "game/title_screens.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "game/screens.h"
#include "render/atlas.h"
#include "render/screen_size.h"
#include "render/view_math.h"
#include "world/shell_state.h"

// The name lines credit the project itself.
const credits_entry credits_table[credits_count] = {
    {0, 3.0f, nullptr},
    {2, 2.5f, "GAME BY"},
    {0, 0.5f, nullptr},
    {4, 3.0f, "THE ZANDROKE2 PROJECT"},
    {0, 3.0f, nullptr},
    {2, 2.0f, "ENDGAME ART BY"},
    {0, 0.5f, nullptr},
    {4, 2.5f, "THE ZANDROKE2 PIXEL DESK"},
    {0, 3.0f, nullptr},
    {2, 2.0f, "TWIST CONCEPT ASSISTANCE"},
    {0, 0.5f, nullptr},
    {4, 2.5f, "THE ZANDROKE2 DESIGN DESK"},
    {0, 3.0f, nullptr},
    {1, 2.0f, "LINUX PORT BY"},
    {0, 0.5f, nullptr},
    {5, 2.5f, "THE ZANDROKE2 PORT CREW"},
    {0, 3.0f, nullptr},
    {0, 2.0f, "PLAYTEST BY"},
    {0, 0.5f, nullptr},
    {6, 2.5f, "WINDOW CREW   WORLD CREW"},
    {6, 2.5f, "SAVE CREW   IMAGE CREW"},
    {6, 2.5f, "ATLAS CREW   SCREEN CREW"},
};

namespace {

constexpr int screen_w = VIRTUAL_W;
constexpr int screen_h = VIRTUAL_H;
constexpr int centre_x = screen_w / 2;

// The background quads reach 32 units past the right and bottom edges (and up to 32 before the left
// and top), so their random offsets never uncover the screen's edge.
constexpr int background_w = 832;
constexpr int menu_background_h = 632;
constexpr int logo_h = 432;
constexpr int menu_background_quads = 17;
constexpr int intro_background_quads = 24;

constexpr int menu_first_y = 320;
constexpr int menu_item_step = 50;
constexpr int menu_band_left = 20;
constexpr int menu_arrow_gap = 16;
constexpr int credits_first_y = 180;
constexpr int credits_line_gap = 6;
constexpr uint32_t credits_step_ms = 500;

struct background_piece {
  int x, y, red, green, blue, u, v;
};

// Seven draws per quad, in this order, from the never-seeded generator: every run shows the same
// sequence of backgrounds.
background_piece next_background_piece() {
  background_piece p;
  p.x = std::rand() % 32 - 32;
  p.y = std::rand() % 32 - 32;
  p.red = std::rand() % 32 + 32;
  p.green = std::rand() % 32 + 32;
  p.blue = std::rand() % 32 + 32;
  p.u = std::rand() % 128;
  p.v = std::rand() % 128;
  return p;
}

void draw_background(bool intro) {
  if (intro) {
    float spread = intro_copy_spread(intro_timer_ms);
    int alpha = intro_copy_alpha(intro_timer_ms);
    for (int i = 0; i < intro_background_quads; i++) {
      background_piece p = next_background_piece();
      int x = static_cast<int>(spread * static_cast<float>(p.x + 16));
      int y = static_cast<int>(spread * static_cast<float>(p.y + 16));
      glColor4ub(static_cast<GLubyte>(p.red), static_cast<GLubyte>(p.green),
                 static_cast<GLubyte>(p.blue), static_cast<GLubyte>(alpha));
      draw_sprite_quad(x, y + 100, background_w, logo_h, 0, 0, 128, 128);
    }
    return;
  }
  for (int i = 0; i < menu_background_quads; i++) {
    background_piece p = next_background_piece();
    glColor4ub(static_cast<GLubyte>(p.red), static_cast<GLubyte>(p.green),
               static_cast<GLubyte>(p.blue), 80);
    // Right and bottom before left and top: a mirrored 96 x 72 piece, the atlas repeating past its
    // edge.
    draw_sprite_quad(p.x, p.y, background_w, menu_background_h, 96 + p.u, 72 + p.v, p.u, p.v);
  }
}

void solid_fill(int x, int y, int w, int h) { draw_sprite_quad(x, y, w, h, 127, 31, 127, 31); }

// The chosen item stands on a dark band edged in pink, between two arrows, in steady full colour:
// on the busy background a brighter pink alone was easy to miss. With the atlas bound.
void draw_menu_band(int y) {
  glColor4f(0, 0, 0, 0.8f);
  solid_fill(menu_band_left, y - 8, screen_w - 2 * menu_band_left, 51);
  glColor4f(1, 0.5f, 1, 1);
  solid_fill(menu_band_left, y - 10, screen_w - 2 * menu_band_left, 2);
  solid_fill(menu_band_left, y + 43, screen_w - 2 * menu_band_left, 2);
}

// The items' texts are drawn from the extras sheet when it loaded (its font has the punctuation an
// item may need), else from the atlas.
int draw_item_text(int x, int y, const char *text, int spacing, float scale) {
  return extras_texture ? draw_text_extras(x, y, text, spacing, scale)
                        : draw_text(x, y, text, spacing, scale);
}

void draw_menu() {
  int enabled[MENU_FLAG_SLOTS];
  menu_enabled(enabled);
  int y = menu_first_y;
  for (int item = 0; item < MENU_ITEM_COUNT; item++) {
    if (!enabled[item]) continue;
    if (item == menu_selection) draw_menu_band(y);
    y += menu_item_step;
  }
  glEnd();
  if (extras_texture) glBindTexture(GL_TEXTURE_2D, extras_texture);
  glBegin(GL_QUADS);
  y = menu_first_y;
  for (int item = 0; item < MENU_ITEM_COUNT; item++) {
    if (!enabled[item]) continue;
    bool selected = item == menu_selection;
    const char *text = menu_item_label(item);
    int x = menu_item_x(text, selected);
    if (selected) {
      glColor4f(1, 0.6f, 1, 1);
      int end = draw_item_text(x, y, text, 1, 5);
      draw_item_text(x - menu_arrow_gap - 25, y, ">", 0, 5);
      draw_item_text(std::max(end, x) + menu_arrow_gap - 5, y, "<", 0, 5);
    } else {
      glColor4f(0.55f, 0.35f, 0.55f, 1);
      draw_item_text(x, y, text, 1, 4);
    }
    y += menu_item_step;
  }
  glEnd();
  glBindTexture(GL_TEXTURE_2D, sprite_atlas);
  glBegin(GL_QUADS);
}

void draw_credits(float flicker, uint32_t now) {
  int highlighted = credits_highlight(now);
  for (int i = 0; i < credits_count; i++) {
    const credits_entry &e = credits_table[i];
    if (!e.text) continue;
    float scale = e.size * 1.2f;
    int w = text_width(e.text, 0, scale);
    const unsigned char *c = palette[e.colour];
    int alpha = i == highlighted ? static_cast<int>(255 * flicker) : c[3];
    glColor4ub(c[0], c[1], c[2], static_cast<GLubyte>(alpha));
    draw_text(static_cast<int>(centre_x - w / 2.0f), credits_entry_y(i), e.text, 0, scale);
  }
}

// Where the line after text entry j starts when it follows directly: below j's glyphs and a gap.
int credits_entry_y_after_text(int j);

}  // namespace

int menu_item_x(const char *text, bool selected) {
  int scale = selected ? 5 : 4;
  // A fixed estimate of 6 units per character, not the real text width.
  int w = static_cast<int>(std::strlen(text)) * 6 * scale;
  return centre_x - w / 2;
}

int credits_entry_y(int i) {
  int y = credits_first_y;
  for (int j = 0; j < i && j < credits_count; j++) {
    y = static_cast<int>(static_cast<float>(y) + credits_table[j].size * 8.5f);
    // A line followed at once by another (the playtesters') would touch it: glyphs are 7 x 1.2
    // x size tall against a step of 8.5 x size. Such lines keep a gap between them.
    if (credits_table[j].text && j + 1 < credits_count && credits_table[j + 1].text)
      y = std::max(y, credits_entry_y_after_text(j));
  }
  return y;
}

namespace {
int credits_entry_y_after_text(int j) {
  const float glyph_h = static_cast<float>(FONT_GLYPH_H) * credits_table[j].size * 1.2f;
  return credits_entry_y(j) + static_cast<int>(glyph_h) + credits_line_gap;
}
}  // namespace

int credits_highlight(uint32_t t_ms) {
  // The entry i with 7 i = step (mod 22): 7 and 22 are coprime, so every entry comes up once a cycle.
  uint32_t step = (t_ms / credits_step_ms) % credits_count;
  for (int i = 0; i < credits_count; i++)
    if ((7u * static_cast<uint32_t>(i)) % credits_count == step) return i;
  return 0;
}

float intro_logo_alpha(int intro_timer_ms_now) {
  float k = static_cast<float>(intro_timer_ms_now - 250) / INTRO_MS;
  if (k < 0) k = 0;
  return 1 - k;
}

namespace {
float intro_copy_c(int intro_timer_ms_now) {
  float k = static_cast<float>(intro_timer_ms_now - 100) / INTRO_MS;
  if (k < 0) k = 0;
  return 1 - std::sqrt(k);
}
}  // namespace

int intro_copy_alpha(int intro_timer_ms_now) {
  return static_cast<int>((1 - intro_copy_c(intro_timer_ms_now)) * 48);
}

float intro_copy_spread(int intro_timer_ms_now) { return 1 + intro_copy_c(intro_timer_ms_now); }

void draw_title_screens(uint32_t now) {
  const float flick = flicker(now);
  bool intro = screen_state == SCREEN_INTRO;

  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, screen_w, screen_h, 0, -1, 1);

  glBlendFunc(GL_SRC_ALPHA, GL_ONE);
  glEnable(GL_BLEND);
  glBindTexture(GL_TEXTURE_2D, intro ? logo_texture : sprite_atlas);
  glEnable(GL_TEXTURE_2D);
  glBegin(GL_QUADS);
  draw_background(intro);
  glEnd();
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

  if (intro) {
    glColor4f(1, 1, 1, intro_logo_alpha(intro_timer_ms));
    glBegin(GL_QUADS);
    draw_sprite_quad(0, 100, background_w, logo_h, 0, 0, 128, 128);
    glEnd();
    return;
  }

  bool credits = screen_state == SCREEN_CREDITS;
  glBindTexture(GL_TEXTURE_2D, title_texture);
  glColor3f(1, 1, 1);
  glBegin(GL_QUADS);
  draw_sprite_quad(100, credits ? -105 : 0, 600, 300, 0, 0, 128, 128);
  glEnd();

  glBindTexture(GL_TEXTURE_2D, sprite_atlas);
  glBegin(GL_QUADS);
  if (credits)
    draw_credits(flick, now);
  else
    draw_menu();
  glEnd();
}
