/*
 * Starts a new game, advances one play frame and puts the world's globals back to their start
 * values. Order matters here: progress is cleared before the map and room are set up, and the
 * world moves before the beams are traced.
 */
#include "world/life_cycle.h"

#include <cstdlib>
#include <cstring>

#include "world/actions.h"
#include "world/beams.h"
#include "world/happenings.h"
#include "world/history.h"
#include "world/movement.h"
#include "world/shell_state.h"
#include "world/timed.h"
#include "world/world.h"

void new_game() {
  std::memset(progress, 0, sizeof progress);
  // Must follow the memset, which would leave 0; -1 holds until update_world sees the wand and
  // raises it to 0.
  set_fed_count(-1);
  init_game();
  update_room();
  update_room_power();
  // Needs the room_x and room_y that update_room has just derived from the start cell.
  set_visited_rooms(player_plane, visited_rooms(player_plane) | (1 << room_index(room_x, room_y)));
  fed_timer = 0;
}

bool game_over() { return win_timer() > WIN_OVER_AFTER_MS; }

void play_frame(int ms) {
  update_world(ms);
  refresh_play_beams();
}

void refresh_play_beams() {
  if (screen_state == SCREEN_PLAYING) trace_beams();
}

void reset_world_globals() {
  clear_happenings();
  std::memset(terrain, 0, sizeof terrain);
  std::memset(objects, 0, sizeof objects);
  std::memset(beams, 0, sizeof beams);
  std::memset(beam_lit, 0, sizeof beam_lit);
  std::memset(room_active, 0, sizeof room_active);
  player_x = player_y = player_plane = player_facing = 0;
  room_x = room_y = 0;
  std::memset(progress, 0, sizeof progress);

  move_lock = checkpoint_timer = 0;
  fire_timer = 0;
  fire_x = fire_y = 0;
  crawler_timer = 0;
  fed_timer = 0;
  meal_timer = -1;

  undo_allocator = std::calloc;
  clear_undo();
  std::memset(wand_checkpoint.bytes, 0, sizeof wand_checkpoint.bytes);

  pending_key = 0;
  screen_state = SCREEN_INTRO;
  menu_selection = 2;
}
