// The panel, the messages and the win overlay drawn over the play screen.
#include "render/hud.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>

#include "render/atlas.h"
#include "render/screen_size.h"
#include "render/view_math.h"
#include "render/world_view.h"
#include "world/beams.h"
#include "world/movement.h"
#include "world/timed.h"
#include "world/world.h"

namespace {

// The panel's left edge, x = 104 of the room projection expressed in the virtual screen's units.
constexpr int panel_x = 104 * VIRTUAL_W / 140;
constexpr int abilities_centre_x = (panel_x + VIRTUAL_W) / 2;
constexpr int map_x = 614;
constexpr int map_y = 418;
constexpr int map_cell = 7;
constexpr int blocks_x = 604;
constexpr int fed_text_right = 792;
// The ability rows' first line, their beam patterns' left edge and width, and the centre of their
// words beside the patterns.
constexpr int ability_first_row_y = 260;
constexpr int ability_pattern_x = 603;
constexpr int ability_pattern_w = 30;
constexpr int ability_text_centre_x = (ability_pattern_x + ability_pattern_w + 798) / 2;

void solid_fill(int x, int y, int w, int h) { draw_sprite_quad(x, y, w, h, 127, 31, 127, 31); }

struct panel_text {
  int x, dy;
  const char *text;
  int spacing;
  float scale;
};

void set_help_colour() { glColor3f(0.75f, 0.5f, 0.75f); }

void set_dim_colour() { glColor3f(0.25f, 0.25f, 0.25f); }

uint8_t player_object() { return objects[player_plane][player_y][player_x]; }

bool player_in_beam() {
  for (int d = 0; d < 4; d++)
    if (beams[player_y][player_x][d] != -1) return true;
  return false;
}

int draw_key_help(uint32_t now) {
  // Text, x and how far y moves after it; the four key lines share one colour.
  static const panel_text help[] = {
      {614, 20, "<>^v TO MOVE", 0, 2},
      {614, 20, "ESC FOR MENU", 0, 2},
      {614, 15, "BACKSPACE TO", 0, 2},
      {644, 25, "UNDO 1 ROOM", 0, 2},
  };
  int y = 15;
  glColor3f(0.5f, 0.5f, 0.5f);
  draw_text(610, y, "ZANDROKE 2", 1, 3);
  y += 30;
  set_help_colour();
  for (const panel_text &t : help) {
    draw_text(t.x, y, t.text, t.spacing, t.scale);
    y += t.dy;
  }

  if (has_wand() && player_in_beam()) {
    glColor3f(0.75f, fire_hint_pulse(now), 0.75f);
  } else {
    set_dim_colour();
  }
  draw_text(614, y, "Z TO FIRE", 0, 2);
  y += 20;

  bool get_put =
      (blocks_carried() > 0 && terrain[player_plane][player_y][player_x] == TERRAIN_SOCKET) ||
      obj_kind(player_object()) == OBJ_BLOCK;
  if (get_put)
    set_help_colour();
  else
    set_dim_colour();
  int pen = draw_text(614, y, "X TO GET/PUT", 0, 2);
  if (get_put)
    glColor3f(1, 1, 1);
  else
    set_dim_colour();
  draw_sprite_quad(pen + 6, 143, 16, 16, 0, 64, 16, 80);
  y += 30;

  // The blocks carried on the left, the count of blocks fed on the right of the same line.
  int blocks_end = panel_x;
  if (blocks_carried() > 0) {
    char count[16];
    std::snprintf(count, sizeof count, "%d X ", blocks_carried());
    set_help_colour();
    int end = draw_text(blocks_x, y, count, 0, 3);
    glColor3f(1, 1, 1);
    draw_sprite_quad(end - 2, 171, 28, 28, 0, 64, 16, 80);
    blocks_end = end + 26;
  }
  char fed[24];
  fed_panel_text(fed_count(), fed, sizeof fed);
  const char *shown = fed;
  if (fed_text_right - text_width(shown, 0, 2) < blocks_end + 4) shown = fed + 4;  // without "FED "
  set_help_colour();
  draw_text(fed_text_right - text_width(shown, 0, 2), y + 4, shown, 0, 2);
  y += 50;
  return y;
}

// Whether ability row i shows, and how: under the player (bright) or only known (dimmed).
struct ability_row_state {
  bool shown, under;
};
void ability_row_states(ability_row_state out[5]) {
  uint8_t counts[COLOUR_COUNT];
  count_beam_colours(counts);
  int used = abilities_used();
  for (int i = 0; i < 5; i++) {
    out[i].under = counts[ability_rows[i].colour] > 0;
    out[i].shown = out[i].under || ((used >> ability_rows[i].colour) & 1);
  }
}

void draw_abilities(int y) {
  glColor3f(0.5f, 0.5f, 0.5f);
  // Centred without letter spacing, so the heading keeps clear of the panel's frame.
  draw_text(abilities_centre_x - text_width("/ABILITIES/", 0, 3) / 2, y, "/ABILITIES/", 0, 3);
  y += 10;
  int used = abilities_used();
  ability_row_state states[5];
  ability_row_states(states);
  // With the patterns on, each word moves right of its beam's pattern.
  int centre = beam_patterns && extras_texture ? ability_text_centre_x : abilities_centre_x;
  for (int i = 0; i < 5; i++) {
    const ability_row &row = ability_rows[i];
    y += 25;  // every row keeps its place, drawn or not
    if (!states[i].shown) continue;
    bool known = (used >> row.colour) & 1;
    const char *text = known ? row.ability_name : row.colour_name;
    glColor4f(row.r, row.g, row.b, states[i].under ? 1.0f : ABILITY_DIM_ALPHA);
    int w = text_width(text, 0, 3);
    draw_text(centre - w / 2, y, text, 0, 3);
  }
}

// The pattern of each shown ability row's beam, left of its word, from the extras sheet (bound by
// the caller): one tile stretched to 30 x 16 units, at the row's brightness.
void draw_ability_patterns() {
  ability_row_state states[5];
  ability_row_states(states);
  for (int i = 0; i < 5; i++) {
    if (!states[i].shown) continue;
    const ability_row &row = ability_rows[i];
    const unsigned char *c = palette[row.colour];
    float a = states[i].under ? 1.0f : ABILITY_DIM_ALPHA;
    glColor4ub(c[0], c[1], c[2], static_cast<GLubyte>(255 * a));
    int tile = beam_pattern_tile[row.colour];
    int y = ability_first_row_y + 25 * i + 3;
    draw_sprite_quad(ability_pattern_x, y, ability_pattern_w, 16, 16 * tile, 0, 16 * tile + 16, 16);
  }
}

void draw_map(float flick, uint32_t t) {
  glColor3f(0.5f, 0.5f, 0.5f);
  draw_text(655, 393, "/MAP/", 1, 3);
  for (int y = 0; y < MAP_SIZE; y++)
    for (int x = 0; x < MAP_SIZE; x++) {
      map_colour c = map_cell_colour(x, y, t, flick);
      if (c.is_bytes)
        glColor4ub(c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3]);
      else
        glColor4f(c.f.r, c.f.g, c.f.b, c.f.a);
      solid_fill(map_x + map_cell * x, map_y + map_cell * y, map_cell, map_cell);
    }
}

void draw_checkpoint(float flick) {
  if (checkpoint_timer <= 0) return;
  glColor4f(0.5f, 1, 0.5f, flick);
  draw_text(60, checkpoint_word_y(checkpoint_timer, 0), "CHECKPOINT", 1, 8);
  draw_text(160, checkpoint_word_y(checkpoint_timer, 1), "SAVED", 1, 8);
}

[[noreturn]] void internal_error(const char *condition) {
  std::fprintf(stderr, "zandroke2: draw_world: internal error: assertion \"%s\" failed\n",
               condition);
  std::abort();
}

}  // namespace

map_colour map_cell_colour(int x, int y, uint32_t t_ms, float flick) {
  map_colour m{};
  auto set = [&](float r, float g, float b, float a) {
    m.is_bytes = false;
    m.f = rgba_f{r, g, b, a};
  };
  int rx = x / ROOM_SIZE, ry = y / ROOM_SIZE;
  int room = room_index(rx, ry);
  if (!((visited_rooms(player_plane) >> room) & 1)) {
    set(0.1f, 0.1f, 0.1f, 1);
    return m;
  }
  bool own_room = rx == room_x && ry == room_y;
  float a = own_room ? 1.0f : 0.5f;
  uint8_t o = objects[player_plane][y][x];
  int kind = obj_kind(o);
  int code = terrain[player_plane][y][x];
  if (x == player_x && y == player_y) {
    set(0.7f, 0.5f, 0.7f, a);
  } else if (kind == OBJ_EMITTER) {
    int c = obj_colour(o);
    int alpha = room_active[room] ? (own_room ? 255 : 128) : (own_room ? 192 : 96);
    if (c == COLOUR_ORANGE && alpha <= 190)
      alpha += 32;  // orange is hard to see at low alpha on the dark map
    m.is_bytes = true;
    m.bytes[0] = palette[c][0];
    m.bytes[1] = palette[c][1];
    m.bytes[2] = palette[c][2];
    m.bytes[3] = static_cast<uint8_t>(alpha);
  } else if (code == TERRAIN_WALL || code == TERRAIN_DOOR) {
    if (player_plane == 0)
      set(0.6f, 0.5f, 0.4f, a);
    else
      set(0.4f, 0.5f, 0.6f, a);
  } else if (code == TERRAIN_PORTAL) {
    set(0.65f, 0.7f, 0.95f, a);
  } else if (kind == OBJ_BLOCK) {
    m.is_bytes = false;
    m.f = map_block_colour(obj_dir(o) != 0, t_ms, flick, a);
  } else if (kind == OBJ_BREAKABLE) {
    set(0.45f, 0.35f, 0.25f, a);
  } else {
    set(0.35f, 0.35f, 0.35f, a);
  }
  return m;
}

void draw_progress_message(uint32_t now) {
  int fed = fed_count();
  if (fed < 0 || player_plane != 0 || room_x != FEEDING_ROOM_X || room_y != FEEDING_ROOM_Y) return;
  rgb_f glow = glow_colour(fed / static_cast<float>(FED_GOAL), now);
  glColor3f(glow.r, glow.g, glow.b);

  int x0 = ROOM_SIZE * room_x, y0 = ROOM_SIZE * room_y;
  int s = -1, r = -1;
  for (int cy = 0; cy < ROOM_SIZE && s < 0; cy++)
    for (int cx = 0; cx < ROOM_SIZE; cx++)
      if (obj_kind(objects[0][y0 + cy][x0 + cx]) == OBJ_CRAWLER) {
        s = cx;
        r = cy;
        break;
      }
  // Crawlers never leave their room, so the feeding room always holds its crawler.
  if (s < 0) internal_error("x < 6 && y < 6");

  switch (progress_message_kind(fed, win_timer(), now, fed_timer)) {
    case PROGRESS_NONE: return;
    case PROGRESS_PICTURE:
      glBegin(GL_QUADS);
      draw_sprite_quad(16 * s + 8, 16 * r + 2, 32, 16, 80, 96, 112, 112);
      glEnd();
      return;
    case PROGRESS_WELL_NOW:
      glColor3f(1, 1, 1);
      glBegin(GL_QUADS);
      draw_text(16 * s - 6, 16 * r + 36, "WELL NOW", 1, 1);
      glEnd();
      return;
    case PROGRESS_COUNT: {
      char text[24];
      progress_text(fed, text, sizeof text);
      glBegin(GL_QUADS);
      // Beside a crawler in the room's right half the text would run into the panel.
      draw_text(progress_text_x(s, text_width(text, 1, 1)), 16 * r + 2, text, 1, 1);
      glEnd();
      return;
    }
  }
}

void draw_interface_panel(float flick, uint32_t now) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, VIRTUAL_W, VIRTUAL_H, 0, -1, 1);
  glBegin(GL_QUADS);
  glColor3f(1, 1, 1);
  solid_fill(panel_x, 0, 210, 2);
  solid_fill(panel_x, VIRTUAL_H - 2, 210, 2);
  solid_fill(panel_x, 0, 2, VIRTUAL_H);
  solid_fill(VIRTUAL_W - 2, 0, 2, VIRTUAL_H);
  int y = draw_key_help(now);
  draw_abilities(y);
  draw_map(flick, now);
  draw_checkpoint(flick);
  glEnd();
  if (beam_patterns && extras_texture) {
    glBindTexture(GL_TEXTURE_2D, extras_texture);
    glBegin(GL_QUADS);
    draw_ability_patterns();
    glEnd();
    glBindTexture(GL_TEXTURE_2D, sprite_atlas);
  }
}

void draw_win_overlay() {
  int t = win_timer();
  uint8_t fade[4];
  if (!win_fade_colour(t, palette[COLOUR_PURPLE], fade)) return;
  glColor4ub(fade[0], fade[1], fade[2], fade[3]);
  glBegin(GL_QUADS);
  draw_sprite_quad(0, 0, VIRTUAL_W, VIRTUAL_H, 112, 16, 127, 31);
  glEnd();
  if (t > WIN_TEXT_FROM_MS) {
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
    glBegin(GL_QUADS);
    glColor3f(0, 0, 0);
    draw_text(150, 250, "YOU WIN", 1, 12);
    if (t > WIN_ZAPS_FROM_MS) {
      char text[32];
      std::snprintf(text, sizeof text, "USED %d ZAPS", zap_count());
      glColor4f(0.5f, 0, 0.5f, zaps_text_alpha(t));
      draw_text(250, 400, text, 1, 4);
    }
    glEnd();
  }
}
