#pragma once
// Shared set-up for the world tests: the program-start state, and a blank world to build small
// scenes on.
#include <gtest/gtest.h>

#include <cstring>

#include "world/actions.h"
#include "world/beams.h"
#include "world/history.h"
#include "world/life_cycle.h"
#include "world/movement.h"
#include "world/shell_state.h"
#include "world/timed.h"
#include "world/world.h"

// The world as the game has it before its first frame (after new_game()), on the play screen.
inline void start_fresh() {
  reset_world_globals();
  screen_state = SCREEN_PLAYING;
  new_game();
}

// Both planes plain floor with no objects, no beams, the player on (x, y) of plane p facing down,
// progress zeroed.
inline void blank_world(int x = 8, int y = 8, int p = 0) {
  start_fresh();
  std::memset(terrain, TERRAIN_FLOOR, sizeof terrain);
  std::memset(objects, 0, sizeof objects);
  std::memset(progress, 0, sizeof progress);
  player_x = x;
  player_y = y;
  player_plane = p;
  player_facing = DIR_DOWN;
  recompute_derived();
}

inline uint8_t emitter(int colour, int dir) {
  return obj_with_colour(obj_with_dir(obj_with_kind(0, OBJ_EMITTER), dir), colour);
}
inline uint8_t object_of(int kind, int dir = 0) {
  return obj_with_dir(obj_with_kind(0, kind), dir);
}

// Switches room (rx, ry) of plane p on by giving it one socket holding a block (in its corner cell
// (rx*6 + 5, ry*6 + 5) unless another cell is named).
inline void power_room(int rx, int ry, int p = 0, int cx = -1, int cy = -1) {
  if (cx < 0) cx = rx * ROOM_SIZE + 5;
  if (cy < 0) cy = ry * ROOM_SIZE + 5;
  terrain[p][cy][cx] = TERRAIN_SOCKET;
  objects[p][cy][cx] = object_of(OBJ_BLOCK);
}

class WorldTest : public ::testing::Test {
 protected:
  void SetUp() override { start_fresh(); }
  void TearDown() override { clear_undo(); }
};
