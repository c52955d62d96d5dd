#include "world/beams.h"

#include <cstring>

namespace {

// Traces the beam of the emitter at (ex, ey) of the player's plane into beams/beam_lit. When list is
// not null, every arrival at the player's cell appends the emitter to it.
void trace_one(int ex, int ey, emitter_pos *list, int *count) {
  const int p = player_plane;
  int d = obj_dir(objects[p][ey][ex]);
  const int8_t colour = int8_t(obj_colour(objects[p][ey][ex]));
  int cx = ex, cy = ey;
  // Moving from one (cell, direction) to the next is one-to-one and the emitter's own cell stops the
  // beam, so no beam visits a (cell, direction) twice: 4 steps per cell bound every path.
  for (int steps = 0; steps < 4 * PLANE_CELLS; steps++) {
    cx += step_dx[d];
    if (cx < 0)
      cx += MAP_SIZE;
    else if (cx > MAP_SIZE - 1)
      cx = 0;
    cy += step_dy[d];
    if (cy < 0)
      cy += MAP_SIZE;
    else if (cy > MAP_SIZE - 1)
      cy = 0;
    if (list != nullptr && cx == player_x && cy == player_y && *count < EMITTER_LIST_MAX) {
      list[*count] = emitter_pos{ex, ey};
      ++*count;
    }
    if (terrain[p][cy][cx] == TERRAIN_DOOR) return;
    const uint8_t ob = objects[p][cy][cx];
    if (obj_kind(ob) == OBJ_MIRROR) {
      d ^= obj_dir(ob) == 0 ? 1 : 3;
    } else if (obj_kind(ob) != OBJ_NONE) {
      return;
    }
    beams[cy][cx][d] = colour;
    beam_lit[cy][cx] = 1;
  }
}

int trace_all(emitter_pos *list) {
  int count = 0;
  const int p = player_plane;
  for (int y = 0; y < MAP_SIZE; y++) {
    for (int x = 0; x < MAP_SIZE; x++) {
      if (obj_kind(objects[p][y][x]) != OBJ_EMITTER) continue;
      if (!room_active[room_index(x / ROOM_SIZE, y / ROOM_SIZE)]) continue;
      trace_one(x, y, list, &count);
    }
  }
  return count;
}

}  // namespace

void recompute_derived() {
  update_room();
  update_room_power();
  trace_beams();
}

void update_room_power() {
  const int p = player_plane;
  std::memset(room_active, 0, sizeof room_active);
  for (int y = 0; y < MAP_SIZE; y++)
    for (int x = 0; x < MAP_SIZE; x++)
      if (terrain[p][y][x] == TERRAIN_SOCKET)
        room_active[room_index(x / ROOM_SIZE, y / ROOM_SIZE)] = 1;
  for (int y = 0; y < MAP_SIZE; y++)
    for (int x = 0; x < MAP_SIZE; x++)
      if (terrain[p][y][x] == TERRAIN_SOCKET && obj_kind(objects[p][y][x]) != OBJ_BLOCK)
        room_active[room_index(x / ROOM_SIZE, y / ROOM_SIZE)] = 0;
}

void trace_beams() {
  std::memset(beams, -1, sizeof beams);
  std::memset(beam_lit, 0, sizeof beam_lit);
  trace_all(nullptr);
}

int trace_beams_to_player(emitter_pos *list) { return trace_all(list); }

void count_beam_colours(uint8_t counts[COLOUR_COUNT]) {
  for (int c = 0; c < COLOUR_COUNT; c++) counts[c] = 0;
  for (int d = 0; d < 4; d++) {
    const int8_t c = beams[player_y][player_x][d];
    if (c >= 0) counts[c]++;
  }
}
