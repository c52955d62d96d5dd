#include "world_fixture.h"

namespace {

using BeamsTest = WorldTest;

TEST_F(BeamsTest, YellowEmitterOfTheStartRoomSide) {
  trace_beams();
  // "y" at (20,18) of plane 0 points down; the breakable at (20,21) stops it.
  EXPECT_EQ(beams[19][20][DIR_DOWN], COLOUR_YELLOW);
  EXPECT_EQ(beams[20][20][DIR_DOWN], COLOUR_YELLOW);
  EXPECT_EQ(beams[21][20][DIR_DOWN], -1);
  EXPECT_EQ(beam_lit[21][20], 0);
  EXPECT_EQ(beams[18][20][DIR_DOWN], -1);  // the emitter's own cell is never written
  // (20,20) also carries the green beam of "H" at (23,20), travelling left.
  EXPECT_EQ(beams[20][20][DIR_LEFT], COLOUR_GREEN);
  player_x = 20;
  player_y = 20;
  uint8_t counts[COLOUR_COUNT];
  count_beam_colours(counts);
  const uint8_t want[COLOUR_COUNT] = {0, 1, 0, 0, 1, 0, 0, 0};
  for (int c = 0; c < COLOUR_COUNT; c++) EXPECT_EQ(counts[c], want[c]) << "colour " << c;
}

// One red emitter at (2,8) pointing right in a switched-on room (0,1); what the cell (7,8) holds
// decides whether the beam gets past it.
struct stop_case {
  const char *name;
  uint8_t terrain;
  uint8_t object;
  bool passes;   // the beam reaches (8,8)
  bool written;  // (7,8) itself carries the beam
};

TEST_F(BeamsTest, WhatStopsABeam) {
  static const stop_case cases[] = {
      {"floor", TERRAIN_FLOOR, 0, true, true},
      {"wall", TERRAIN_WALL, 0, true, true},
      {"open door", TERRAIN_OPEN_DOOR, 0, true, true},
      {"empty socket", TERRAIN_SOCKET, 0, true, true},
      {"arrow", TERRAIN_ARROW_UP, 0, true, true},
      {"portal", TERRAIN_PORTAL, 0, true, true},
      {"nest", TERRAIN_NEST_MIDDLE, 0, true, true},
      {"closed door", TERRAIN_DOOR, 0, false, false},
      {"block on socket", TERRAIN_SOCKET, object_of(OBJ_BLOCK), false, false},
      {"block on floor", TERRAIN_FLOOR, object_of(OBJ_BLOCK), false, false},
      {"breakable", TERRAIN_FLOOR, object_of(OBJ_BREAKABLE), false, false},
      {"emitter", TERRAIN_FLOOR, emitter(COLOUR_GREEN, DIR_UP), false, false},
      {"wand", TERRAIN_FLOOR, object_of(OBJ_WAND), false, false},
      {"crawler", TERRAIN_FLOOR, object_of(OBJ_CRAWLER), false, false},
      {"kind 7", TERRAIN_FLOOR, 7, false, false},
      {"colour bits only", TERRAIN_FLOOR, 0xe0, true, true},
  };
  for (const stop_case &c : cases) {
    blank_world(0, 0);
    power_room(0, 1, 0, 0, 11);
    objects[0][8][2] = emitter(COLOUR_RED, DIR_RIGHT);
    terrain[0][8][7] = c.terrain;  // room (1,1), which has no socket of its own
    objects[0][8][7] = c.object;
    update_room_power();
    trace_beams();
    EXPECT_EQ(beams[8][6][DIR_RIGHT], COLOUR_RED) << c.name;
    EXPECT_EQ(beams[8][7][DIR_RIGHT] == COLOUR_RED, c.written) << c.name;
    EXPECT_EQ(beam_lit[8][7] == 1, c.written) << c.name;
    EXPECT_EQ(beams[8][8][DIR_RIGHT] == COLOUR_RED, c.passes) << c.name;
  }
}

TEST_F(BeamsTest, WrapsAroundThePlaneAndStopsAtItsEmitter) {
  static const struct {
    int ex, ey, dir, sx,
        sy;  // emitter, its direction, and the socket that powers its room (off the line)
  } cases[] = {{22, 5, DIR_RIGHT, 22, 0},
               {1, 5, DIR_LEFT, 1, 0},
               {4, 1, DIR_UP, 0, 1},
               {4, 22, DIR_DOWN, 0, 22}};
  for (const auto &c : cases) {
    blank_world(0, 0);
    power_room(c.ex / 6, c.ey / 6, 0, c.sx, c.sy);
    objects[0][c.ey][c.ex] = emitter(COLOUR_ORANGE, c.dir);
    update_room_power();
    ASSERT_EQ(room_active[room_index(c.ex / 6, c.ey / 6)], 1);
    trace_beams();
    int lit = 0;
    for (int i = 0; i < MAP_SIZE; i++) {
      const int x = c.dir % 2 == 0 ? i : c.ex, y = c.dir % 2 == 0 ? c.ey : i;
      const bool own = x == c.ex && y == c.ey;
      EXPECT_EQ(beams[y][x][c.dir] == COLOUR_ORANGE, !own)
          << "dir " << c.dir << " cell " << x << "," << y;
    }
    for (int y = 0; y < MAP_SIZE; y++)
      for (int x = 0; x < MAP_SIZE; x++) lit += beam_lit[y][x];
    EXPECT_EQ(lit, MAP_SIZE - 1) << "dir " << c.dir;
  }
}

// A mirror at (10,10); an emitter four cells away sends its beam into it from each side. The beam is
// recorded on the mirror's cell with the new direction and goes on that way.
TEST_F(BeamsTest, MirrorTurnsByOrientation) {
  static const struct {
    int in_dir, orientation, out_dir;
  } cases[] = {
      {DIR_RIGHT, 0, DIR_UP},  {DIR_UP, 0, DIR_RIGHT},   {DIR_LEFT, 0, DIR_DOWN},
      {DIR_DOWN, 0, DIR_LEFT}, {DIR_RIGHT, 1, DIR_DOWN}, {DIR_DOWN, 1, DIR_RIGHT},
      {DIR_UP, 1, DIR_LEFT},   {DIR_LEFT, 1, DIR_UP},    {DIR_RIGHT, 3, DIR_DOWN},
      {DIR_UP, 2, DIR_LEFT},  // any orientation other than 0 acts as 1
  };
  for (const auto &c : cases) {
    blank_world(0, 0);
    const int ex = 10 - 4 * step_dx[c.in_dir], ey = 10 - 4 * step_dy[c.in_dir];
    objects[0][ey][ex] = emitter(COLOUR_PURPLE, c.in_dir);
    objects[0][10][10] = object_of(OBJ_MIRROR, c.orientation);
    // Sockets on row/column 7 or 13 stay off the lines through the mirror.
    power_room(ex / 6, ey / 6, 0, ex / 6 * 6 + 1, ey / 6 * 6 + 1);
    update_room_power();
    trace_beams();
    EXPECT_EQ(beams[10][10][c.out_dir], COLOUR_PURPLE)
        << "in " << c.in_dir << " orientation " << c.orientation;
    const int nx = 10 + step_dx[c.out_dir], ny = 10 + step_dy[c.out_dir];
    EXPECT_EQ(beams[ny][nx][c.out_dir], COLOUR_PURPLE)
        << "in " << c.in_dir << " orientation " << c.orientation;
    // Before the mirror the beam runs in its own direction.
    EXPECT_EQ(beams[10 - step_dy[c.in_dir]][10 - step_dx[c.in_dir]][c.in_dir], COLOUR_PURPLE);
  }
}

TEST_F(BeamsTest, PowerNeedsSocketsAllFilled) {
  blank_world(0, 0);
  terrain[0][9][7] = TERRAIN_SOCKET;  // room (1,1): one filled, one empty
  objects[0][9][7] = object_of(OBJ_BLOCK);
  terrain[0][10][8] = TERRAIN_SOCKET;
  objects[0][8][8] = emitter(COLOUR_RED, DIR_RIGHT);
  objects[0][2][2] = emitter(COLOUR_RED, DIR_RIGHT);  // room (0,0) has no socket at all
  terrain[0][14][14] = TERRAIN_SOCKET;                // room (2,2): one empty socket holding a wand
  objects[0][14][14] = object_of(OBJ_WAND);
  update_room_power();
  trace_beams();
  for (int r = 0; r < ROOM_COUNT; r++) EXPECT_EQ(room_active[r], 0) << "room " << r;
  EXPECT_EQ(beam_lit[8][9], 0);
  EXPECT_EQ(beam_lit[2][3], 0);

  // Putting a block on the empty socket switches the room on at once.
  player_x = 8;
  player_y = 10;
  set_blocks_carried(1);
  get_put_block();
  EXPECT_EQ(room_active[room_index(1, 1)], 1);
  EXPECT_EQ(beams[8][9][DIR_RIGHT], COLOUR_RED);
  EXPECT_EQ(obj_dir(objects[0][10][8]), 1);  // put down by the player
  // Taking it off again switches it off at once.
  get_put_block();
  EXPECT_EQ(room_active[room_index(1, 1)], 0);
  EXPECT_EQ(beam_lit[8][9], 0);
  EXPECT_EQ(blocks_carried(), 1);
}

TEST_F(BeamsTest, PowerIsComputedForThePlayersPlaneOnly) {
  blank_world(0, 0, 1);
  power_room(3, 3, 0);
  update_room_power();
  EXPECT_EQ(room_active[15], 0);
  player_plane = 0;
  update_room_power();
  EXPECT_EQ(room_active[15], 1);
}

TEST_F(BeamsTest, CrossingBeamsKeepOneColourPerDirection) {
  blank_world(0, 0);
  power_room(0, 0, 0, 5, 5);
  power_room(0, 1, 0, 5, 11);
  objects[0][0][0] = emitter(COLOUR_RED, DIR_DOWN);    // down column 0, stopped by the yellow one
  objects[0][3][1] = emitter(COLOUR_GREEN, DIR_LEFT);  // crosses (0,3) travelling left
  objects[0][10][0] = emitter(COLOUR_YELLOW, DIR_UP);  // up column 0, stopped by the red one
  update_room_power();
  trace_beams();
  EXPECT_EQ(beams[3][0][DIR_DOWN], COLOUR_RED);
  EXPECT_EQ(beams[3][0][DIR_UP], COLOUR_YELLOW);
  EXPECT_EQ(beams[3][0][DIR_LEFT], COLOUR_GREEN);
  EXPECT_EQ(beams[3][0][DIR_RIGHT], -1);
  EXPECT_EQ(beams[3][23][DIR_LEFT], COLOUR_GREEN);  // wrapped
  EXPECT_EQ(beams[11][0][DIR_DOWN], -1);            // the red beam ended at the yellow emitter
  EXPECT_EQ(beams[9][0][DIR_DOWN], COLOUR_RED);
  EXPECT_EQ(beams[1][0][DIR_UP], COLOUR_YELLOW);
  EXPECT_EQ(beams[23][0][DIR_UP], -1);  // ended at the red emitter on row 0
}

TEST_F(BeamsTest, CountsTwoOpposedRedBeams) {
  blank_world(5, 2);
  power_room(0, 0, 0, 0, 5);
  power_room(1, 0, 0, 11, 5);
  objects[0][2][1] = emitter(COLOUR_RED, DIR_RIGHT);
  objects[0][2][10] = emitter(COLOUR_RED, DIR_LEFT);
  update_room_power();
  trace_beams();
  uint8_t counts[COLOUR_COUNT];
  count_beam_colours(counts);
  EXPECT_EQ(counts[COLOUR_RED], 2);
  for (int c = 1; c < COLOUR_COUNT; c++) EXPECT_EQ(counts[c], 0);
}

TEST_F(BeamsTest, ToPlayerListsEveryPassInTracingOrder) {
  blank_world(5, 2);
  power_room(0, 0, 0, 0, 5);
  power_room(1, 0, 0, 11, 5);
  objects[0][2][1] = emitter(COLOUR_RED, DIR_RIGHT);
  objects[0][2][10] = emitter(COLOUR_RED, DIR_LEFT);
  objects[0][2][5] = object_of(OBJ_BLOCK);  // on the player's cell: both still count
  update_room_power();
  std::memset(beams, 6, sizeof beams);  // not cleared first: untouched cells keep this
  emitter_pos list[EMITTER_LIST_MAX];
  ASSERT_EQ(trace_beams_to_player(list), 2);
  EXPECT_EQ(list[0].x, 1);
  EXPECT_EQ(list[1].x, 10);
  EXPECT_EQ(beams[2][5][DIR_RIGHT], 6);  // stopped by the block: not written
  EXPECT_EQ(beams[2][4][DIR_RIGHT], COLOUR_RED);
  EXPECT_EQ(beams[20][20][0], 6);
}

TEST_F(BeamsTest, ToPlayerListsAnEmitterTwiceThroughMirrors) {
  // The green beam from (0,3) runs right over the player on (2,3), turns down at (4,3), left at
  // (4,7), up at (2,7), crosses (2,3) again going up, wraps through column 2, turns left at (2,7),
  // down at (4,7), right at (4,3) and runs along row 3 back to its emitter.
  blank_world(2, 3);
  power_room(0, 0, 0, 5, 0);
  objects[0][3][0] = emitter(COLOUR_GREEN, DIR_RIGHT);
  objects[0][3][4] = object_of(OBJ_MIRROR, 1);  // right -> down, and later down -> right
  objects[0][7][4] = object_of(OBJ_MIRROR, 0);  // down -> left, and later left -> down
  objects[0][7][2] = object_of(OBJ_MIRROR, 1);  // left -> up, and later up -> left
  update_room_power();
  emitter_pos list[EMITTER_LIST_MAX];
  ASSERT_EQ(trace_beams_to_player(list), 2);
  EXPECT_EQ(list[0].x, 0);
  EXPECT_EQ(list[0].y, 3);
  EXPECT_EQ(list[1].x, 0);
  EXPECT_EQ(list[1].y, 3);
  EXPECT_EQ(beams[3][2][DIR_RIGHT], COLOUR_GREEN);
  EXPECT_EQ(beams[3][2][DIR_UP], COLOUR_GREEN);
  EXPECT_EQ(beams[3][4][DIR_DOWN], COLOUR_GREEN);
  EXPECT_EQ(beams[3][4][DIR_RIGHT], COLOUR_GREEN);

  // Firing while facing left turns the emitter once and counts one zap.
  set_has_wand(1);
  player_facing = DIR_LEFT;
  fire();
  EXPECT_EQ(obj_dir(objects[0][3][0]), DIR_LEFT);
  EXPECT_EQ(zap_count(), 1);
  EXPECT_EQ(fire_timer, 150);
}

}  // namespace
