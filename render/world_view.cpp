// The play screen: the player's room with a one-cell margin, its objects and glows, and the black strip
// the panel is drawn on; then the panel and messages of hud.cpp.
#include "render/world_view.h"

#include <GL/gl.h>

#include "render/atlas.h"
#include "render/hud.h"
#include "world/movement.h"
#include "world/actions.h"
#include "world/timed.h"
#include "world/world.h"

int beam_patterns = 1;

namespace {

// The view is 8 x 8 cells: the room's 6 x 6 and a margin of one cell on each side, of which only the
// inner 4 units show. View cell (s, r), s and r from -1 to 6, lands at cell position (s + 1, r + 1).
constexpr int view_first = -1;
constexpr int view_last = ROOM_SIZE;

// The room projection: 140 x 104 units, the room at 4 to 100 on both axes, the panel from 104 on.
constexpr int view_w = 140;
constexpr int view_h = 104;
constexpr int panel_left = 104;

struct object_tile {
  int tx, ty;
};
// Base tile of each object kind (7 never occurs; it draws as an empty cell).
constexpr object_tile object_tiles[8] = {
    {6, 1},  // none: the empty-cell sprite, drawn like any object
    {2, 1},  // breakable
    {0, 4},  // block
    {0, 2},  // emitter: + direction
    {2, 4},  // wand
    {5, 6},  // mirror: + orientation
    {6, 2},  // crawler: + walk frame, + direction rows
    {6, 1},
};

struct view_cell {
  int x, y;      // world cell on the player's plane
  int cx, cy;    // cell position for the primitives
  bool in_room;  // one of the room's own 36 cells
};

view_cell view_cell_at(int s, int r) {
  view_cell v;
  v.x = wrap_coord(ROOM_SIZE * room_x + s);
  v.y = wrap_coord(ROOM_SIZE * room_y + r);
  v.cx = s + 1;
  v.cy = r + 1;
  v.in_room = s >= 0 && s < ROOM_SIZE && r >= 0 && r < ROOM_SIZE;
  return v;
}

template <typename F>
void for_each_view_cell(F f) {
  for (int r = view_first; r <= view_last; r++)
    for (int s = view_first; s <= view_last; s++) f(view_cell_at(s, r));
}

int room_of(int x, int y) { return room_index(x / ROOM_SIZE, y / ROOM_SIZE); }

// Lit cells take the mix of their beams; others the tint of the player's room (or white for objects).
const unsigned char *cell_colour(const view_cell &v, unsigned char lit[4],
                                 const unsigned char *otherwise) {
  if (!beam_lit[v.y][v.x]) return otherwise;
  lit_tint(beams[v.y][v.x], palette, lit);
  return lit;
}

void terrain_pass(const unsigned char *room_colour) {
  // Edge tiles for a wall to the right, left, below and above.
  static const int edge_dx[4] = {1, -1, 0, 0};
  static const int edge_dy[4] = {0, 0, 1, -1};
  static const int edge_tx[4] = {1, 3, 4, 2};
  int parity = (room_x + room_y) & 1;
  for_each_view_cell([&](const view_cell &v) {
    unsigned char lit[4];
    const unsigned char *colour = cell_colour(v, lit, room_colour);
    int code = terrain[player_plane][v.y][v.x];
    tile_pos t = terrain_tile(code, parity);
    draw_cell_sprite_tinted(v.cx, v.cy, t.tx, t.ty, colour, 1);
    if (code <= TERRAIN_OPEN_DOOR) return;
    for (int i = 0; i < 4; i++) {
      int nx = wrap_coord(v.x + edge_dx[i]);
      int ny = wrap_coord(v.y + edge_dy[i]);
      if (terrain[player_plane][ny][nx] == TERRAIN_WALL)
        draw_cell_sprite_tinted(v.cx, v.cy, edge_tx[i], 0, colour, 1);
    }
  });
}

// Texels u0 to u1 along beam tile `tile` of the extras sheet, over the same stretch of the cell at
// cell position (cx, cy), for a beam travelling in direction d (the tiles are drawn for direction
// 0), moved by `side` units across the beam. The current colour applies.
void draw_beam_piece(int cx, int cy, int tile, int d, int u0, int u1, int side) {
  const float x0 = static_cast<float>(16 * cx - 12), y0 = static_cast<float>(16 * cy - 12);
  const bool across = (d & 1) != 0;  // up or down: the tile's length runs along y
  float ax = x0 + (across ? static_cast<float>(side) : 0.0f);
  float ay = y0 + (across ? 0.0f : static_cast<float>(side));
  // The piece's screen rectangle, in cell units from (ax, ay).
  float l = 0, t = 0, r = 16, b = 16;
  switch (d) {
    case 0: l = static_cast<float>(u0), r = static_cast<float>(u1); break;
    case 2: l = static_cast<float>(16 - u1), r = static_cast<float>(16 - u0); break;
    case 1: t = static_cast<float>(16 - u1), b = static_cast<float>(16 - u0); break;
    default: t = static_cast<float>(u0), b = static_cast<float>(u1); break;
  }
  // The texel under a point (px, py) of the cell, turned for the direction of travel.
  auto emit = [&](float px, float py) {
    float u, v;
    switch (d) {
      case 0: u = px, v = py; break;
      case 2: u = 16 - px, v = 16 - py; break;
      case 1: u = 16 - py, v = px; break;
      default: u = py, v = 16 - px; break;
    }
    // Kept 0.05 texel inside the tile, as every quad of the atlas is, for nearest sampling.
    u = u < 0.05f ? 0.05f : (u > 15.95f ? 15.95f : u);
    v = v < 0.05f ? 0.05f : (v > 15.95f ? 15.95f : v);
    glTexCoord2f((static_cast<float>(16 * tile) + u) / EXTRAS_SIZE,
                 (static_cast<float>(16 * 0) + v) / EXTRAS_SIZE);
    glVertex2f(ax + px, ay + py);
  };
  emit(l, t);
  emit(r, t);
  emit(r, b);
  emit(l, b);
}

int beam_tile_of(int colour) {
  return beam_patterns ? beam_pattern_tile[colour & 7] : BEAM_TILE_PLAIN;
}

void set_beam_colour(int colour) {
  const unsigned char *c = palette[colour & 7];
  glColor4ub(c[0], c[1], c[2], 255);
}

// The core of every beam crossing a lit cell, in the beam's own colour and (with the patterns on)
// pattern, over the terrain and under the objects: where beams cross, each keeps its colour. Two
// beams of different colours along the same axis of one cell run side by side. In a mirror's cell
// the beam turns at the middle: it comes in along the direction the mirror turns into the slot's.
void core_pass() {
  for_each_view_cell([&](const view_cell &v) {
    if (!beam_lit[v.y][v.x]) return;
    const int8_t *slots = beams[v.y][v.x];
    uint8_t o = objects[player_plane][v.y][v.x];
    bool mirror = obj_kind(o) == OBJ_MIRROR;
    int turn = obj_dir(o) == 0 ? 1 : 3;
    for (int axis = 0; axis < 2; axis++) {
      int first = slots[axis], second = slots[axis + 2];
      if (first < 0 && second < 0) continue;
      bool apart = first >= 0 && second >= 0 && first != second;
      for (int k = 0; k < 2; k++) {
        int colour = k == 0 ? first : second;
        int d = axis + 2 * k;
        if (colour < 0 || (k == 1 && !apart && first >= 0)) continue;
        int side = apart ? (k == 0 ? -BEAM_SIDE_BY_SIDE_OFFSET : BEAM_SIDE_BY_SIDE_OFFSET) : 0;
        int tile = beam_tile_of(colour);
        set_beam_colour(colour);
        if (mirror) {
          draw_beam_piece(v.cx, v.cy, tile, d ^ turn, 0, 8, side);
          draw_beam_piece(v.cx, v.cy, tile, d, 8, 16, side);
        } else {
          draw_beam_piece(v.cx, v.cy, tile, d, 0, 16, side);
        }
      }
    }
  });
}

// Every emitter in view shows its beam's core from its middle to its mouth, switched on or not: the
// colour and pattern of what it will lend.
void emitter_core_pass() {
  for_each_view_cell([&](const view_cell &v) {
    uint8_t o = objects[player_plane][v.y][v.x];
    if (obj_kind(o) != OBJ_EMITTER) return;
    set_beam_colour(obj_colour(o));
    draw_beam_piece(v.cx, v.cy, beam_tile_of(obj_colour(o)), obj_dir(o), 8, 16, 0);
  });
}

// Returns whether a crawler was left out for the win effect, and where.
bool object_pass(uint32_t now, int *win_s, int *win_r) {
  bool remembered = false;
  for_each_view_cell([&](const view_cell &v) {
    unsigned char lit[4];
    const unsigned char *colour = cell_colour(v, lit, nullptr);
    uint8_t o = objects[player_plane][v.y][v.x];
    int k = obj_kind(o), d = obj_dir(o), c = obj_colour(o);
    int f = 0, g = 0, ox = 0, oy = 0;
    if (k == OBJ_EMITTER) f = d;
    if (k == OBJ_MIRROR) f = d != 0;  // the orientation only means "0 or not 0"
    if (k == OBJ_CRAWLER) {
      if (win_timer() != 0) {
        // The last crawler in view is drawn by the win effect; the others not at all.
        *win_s = v.cx - 1;
        *win_r = v.cy - 1;
        remembered = true;
        return;
      }
      g = d;
      ox = crawler_slide(crawler_timer, step_dx[d]);
      oy = crawler_slide(crawler_timer, step_dy[d]);
      f = crawler_frame(crawler_timer, now, v.x, v.y);
    }
    const object_tile &base = object_tiles[k];
    draw_cell_sprite_offset(v.cx, v.cy, ox, oy, base.tx + f, base.ty + g, 1, colour);
    if (v.in_room && k == OBJ_EMITTER) {
      int on = room_active[room_of(v.x, v.y)] ? 1 : 0;
      draw_cell_sprite_tinted(v.cx, v.cy, 4 + on, 2, palette[c], 0.5f);
    }
  });
  return remembered;
}

struct player_view {
  int px, py, ox, oy;
};

player_view player_position() {
  player_view p;
  p.px = player_x - ROOM_SIZE * room_x + 1;
  p.py = player_y - ROOM_SIZE * room_y + 1;
  int facing = player_facing & 3;
  p.ox = player_slide(move_lock, step_dx[facing]);
  p.oy = player_slide(move_lock, step_dy[facing]);
  return p;
}

void draw_fire_flash() {
  if (fire_timer <= 0) return;
  glColor3f(1, 1, 1);
  // The flash tile (2, 3) at half size in the middle of the cell.
  draw_sprite_quad(16 * (fire_x - ROOM_SIZE * room_x) + 8, 16 * (fire_y - ROOM_SIZE * room_y) + 8,
                   8, 8, 32, 48, 48, 64);
}

void draw_win_crawler(int s, int r, uint32_t now) {
  int t = win_timer();
  win_crawler w = win_crawler_effect(t);
  if (w.tinted) {
    rgb_f g = glow_colour(t / 3000.0f, now);
    glColor3f((1 + g.r) / 2, (1 + g.g) / 2, (1 + g.b) / 2);
    draw_cell_sprite(s + 1, r + 1, 6, 5);
    return;
  }
  glColor3f(1, 1, 1);
  int x0 = 16 * s + 4, y0 = 16 * r + 4;
  if (w.grown)
    draw_sprite_quad_f(x0, y0, w.size, w.size, 64, 48, 96, 80);
  else
    draw_sprite_quad_f(x0, y0, w.size, w.size, 96, 80, 112, 96);
}

void glow_pass(float flick) {
  for_each_view_cell([&](const view_cell &v) {
    uint8_t o = objects[player_plane][v.y][v.x];
    int c = obj_colour(o);
    if (obj_kind(o) == OBJ_EMITTER && room_active[room_of(v.x, v.y)]) {
      draw_cell_sprite_tinted(v.cx, v.cy, 5, 2, palette[c], 0.5f * flick);
      draw_cell_sprite_tinted(v.cx, v.cy, obj_dir(o), 5, palette[c], 0.25f * flick);
    }
    if (!beam_lit[v.y][v.x]) return;
    for (int d = 0; d < 4; d++) {
      int b = beams[v.y][v.x][d];
      if (b >= 0)
        draw_cell_sprite_tinted(v.cx, v.cy, 4 + (d & 1), 5, palette[b & 7], 0.25f * flick);
    }
  });
}

void player_glow(const player_view &p, uint32_t t) {
  int list[4], n = 0;
  const int8_t *slots = beams[wrap_coord(player_y)][wrap_coord(player_x)];
  for (int d = 0; d < 4; d++)
    if (slots[d] >= 0) list[n++] = slots[d] & 7;
  if (n == 0) return;
  // 0 at the start of every 1024 ms, 1 in its middle; the colour steps once per period.
  int phase = static_cast<int>(t % 1024) - 512;
  float pulse = static_cast<float>(512 - (phase < 0 ? -phase : phase)) / 512.0f;
  const unsigned char *colour = palette[list[(t / 1024) % static_cast<uint32_t>(n)]];
  draw_cell_sprite_offset(p.px, p.py, p.ox, p.oy, 1, 1, 0.5f * pulse, colour);
}

void mirror_pass() {
  for_each_view_cell([&](const view_cell &v) {
    uint8_t o = objects[player_plane][v.y][v.x];
    if (obj_kind(o) == OBJ_MIRROR)
      draw_cell_sprite_tinted(v.cx, v.cy, 5 + (obj_dir(o) != 0), 6, nullptr, 1);
  });
}

}  // namespace

void draw_world(uint32_t now) {
  float flick = flicker(now);

  glBindTexture(GL_TEXTURE_2D, sprite_atlas);
  glEnable(GL_TEXTURE_2D);
  unsigned char room_colour[4];
  room_tint(room_colour, room_x, room_y, player_plane);

  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, view_w, view_h, 0, -1, 1);

  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_BLEND);
  glBegin(GL_QUADS);
  terrain_pass(room_colour);
  if (extras_texture) {
    glEnd();
    glBindTexture(GL_TEXTURE_2D, extras_texture);
    glBegin(GL_QUADS);
    core_pass();
    glEnd();
    glBindTexture(GL_TEXTURE_2D, sprite_atlas);
    glBegin(GL_QUADS);
  }
  int win_s = 0, win_r = 0;
  bool win_crawler_seen = object_pass(now, &win_s, &win_r);
  player_view p = player_position();
  draw_cell_sprite_offset(p.px, p.py, p.ox, p.oy, player_facing & 3, 6, 1, nullptr);
  draw_fire_flash();
  if (win_crawler_seen) draw_win_crawler(win_s, win_r, now);
  glEnd();
  if (extras_texture) {
    glBindTexture(GL_TEXTURE_2D, extras_texture);
    glBegin(GL_QUADS);
    emitter_core_pass();
    glEnd();
    glBindTexture(GL_TEXTURE_2D, sprite_atlas);
  }

  glBlendFunc(GL_SRC_ALPHA, GL_ONE);
  glEnable(GL_BLEND);
  glBegin(GL_QUADS);
  glow_pass(flick);
  player_glow(p, now);
  glEnd();

  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_BLEND);
  glBegin(GL_QUADS);
  mirror_pass();
  glColor3f(0, 0, 0);
  draw_sprite_quad(panel_left, 0, 120, 160, 112, 16, 127, 31);
  glEnd();

  draw_progress_message(now);
  draw_interface_panel(flick, now);
  draw_win_overlay();
}
