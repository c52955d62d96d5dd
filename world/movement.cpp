/*
 * Turns one move attempt into a new cell, an opened door, a smashed breakable or a bump.
 * move_player counts the beam colours, picks the landing cell and tests it; a bump returns before
 * anything is stored. A move that passes goes to enter_cell, which records undo data before it
 * changes the position.
 */
#include "world/movement.h"

#include "world/beams.h"
#include "world/happenings.h"
#include "world/history.h"
#include "world/world.h"

int32_t move_lock = 0;
int32_t checkpoint_timer = 0;

namespace {

constexpr int32_t CHECKPOINT_MESSAGE_MS = 1600;

// Whether a purple beam runs through (x, y) along the axis of direction d, in either sense.
bool purple_along(int x, int y, int d) {
  // For d from 0 to 3, d ^ 2 is the opposite direction: 0 and 2 swap, as do 1 and 3.
  return beams[y][x][d] == COLOUR_PURPLE || beams[y][x][d ^ 2] == COLOUR_PURPLE;
}

}  // namespace

void move_player(int dx, int dy) {
  const int d = dx < 0 ? DIR_LEFT : dx > 0 ? DIR_RIGHT : dy < 0 ? DIR_UP : DIR_DOWN;
  const int p = player_plane;
  int used = abilities_used();  // working copy, stored only if the move happens
  uint8_t counts[COLOUR_COUNT];
  count_beam_colours(counts);

  int nx = player_x, ny = player_y;
  bool riding = false;
  if (purple_along(player_x, player_y, d)) {
    nx = wrap_coord(player_x + dx);
    ny = wrap_coord(player_y + dy);
    // A run that covers the whole line would never end: after one lap the search gives up and the
    // player takes an ordinary step instead.
    int lap = 0;
    while (lap < MAP_SIZE && purple_along(nx, ny, d)) {
      nx = wrap_coord(nx + dx);
      ny = wrap_coord(ny + dy);
      lap++;
    }
    // The loop stops on the first cell without the beam, so one step back gives the last cell on
    // it. From x 3 with purple on 3 to 5, it stops at 6 and returns to 5; with purple on 3 alone
    // it returns to 3 and riding stays false.
    nx = wrap_coord(nx - dx);
    ny = wrap_coord(ny - dy);
    riding = lap < MAP_SIZE && (nx != player_x || ny != player_y);
    if (riding) used |= 1 << COLOUR_PURPLE;
  }
  if (!riding) {
    if (counts[COLOUR_ORANGE] > 0) {
      // Each orange beam doubles the step: one gives 2 cells, two give 4. Only the landing cell is
      // tested, so the cells between are jumped over.
      dx *= 1 << counts[COLOUR_ORANGE];
      dy *= 1 << counts[COLOUR_ORANGE];
    }
    nx = wrap_coord(player_x + dx);
    ny = wrap_coord(player_y + dy);
  }

  const bool green = counts[COLOUR_GREEN] > 0;
  // Leaving a wall cell needs green just as entering one does.
  if (terrain[p][player_y][player_x] == TERRAIN_WALL) {
    if (!green) return note_happening(HAPPEN_BUMP);
    used |= 1 << COLOUR_GREEN;
  }
  uint8_t &target = objects[p][ny][nx];
  if (obj_kind(target) == OBJ_EMITTER) return note_happening(HAPPEN_BUMP);
  if (terrain[p][ny][nx] == TERRAIN_WALL) {
    if (!green) return note_happening(HAPPEN_BUMP);
    used |= 1 << COLOUR_GREEN;
  }
  if (terrain[p][ny][nx] == TERRAIN_DOOR) {
    if (counts[COLOUR_RED] == 0) return note_happening(HAPPEN_BUMP);
    // Stored here because this path returns without moving and never reaches the store of used.
    set_abilities_used(abilities_used() | 1 << COLOUR_RED);
    terrain[p][ny][nx] = TERRAIN_OPEN_DOOR;
    player_facing = d;
    return note_happening(HAPPEN_DOOR);
  }
  if (obj_kind(target) == OBJ_MIRROR) return note_happening(HAPPEN_BUMP);
  if (obj_kind(target) == OBJ_BREAKABLE) {
    if (counts[COLOUR_YELLOW] == 0) return note_happening(HAPPEN_BUMP);
    player_facing = d;
    set_abilities_used(abilities_used() | 1 << COLOUR_YELLOW);
    target = obj_with_kind(target, OBJ_NONE);
    return note_happening(HAPPEN_SMASH);
  }
  bool took_wand = false;
  if (obj_kind(target) == OBJ_WAND) {
    set_has_wand(1);
    target = obj_with_kind(target, OBJ_NONE);
    took_wand = true;
  }
  if (counts[COLOUR_ORANGE] > 0) used |= 1 << COLOUR_ORANGE;
  set_abilities_used(used);
  player_facing = d;
  const int dest_plane = terrain[p][ny][nx] == TERRAIN_PORTAL ? (p + 1) % PLANE_COUNT : p;
  enter_cell(nx, ny, dest_plane);
  note_happening(took_wand ? HAPPEN_WAND : dest_plane != p ? HAPPEN_PORTAL : HAPPEN_STEP);
  move_lock = MOVE_LOCK_MS;
  if (took_wand) {
    // Comes after enter_cell, so the snapshot has the player on the wand's cell with the wand
    // taken.
    save_state(wand_checkpoint);
    checkpoint_timer = CHECKPOINT_MESSAGE_MS;
  }
}

void enter_cell(int x, int y, int plane) {
  if (x / ROOM_SIZE != room_x || y / ROOM_SIZE != room_y || plane != player_plane) {
    // Must run before push_undo, which records progress, and before player_x changes, so the
    // record holds the cell stepped from.
    set_saved_cell(player_x, player_y, player_plane);
    push_undo(x / ROOM_SIZE, y / ROOM_SIZE, player_plane);
  }
  player_x = x;
  player_y = y;
  player_plane = plane;
  recompute_derived();
  set_visited_rooms(player_plane, visited_rooms(player_plane) | 1 << room_index(room_x, room_y));
}
