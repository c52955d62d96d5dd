/*
 * Makes single moves with move_player in small hand-built scenes and checks the landing cell, the
 * facing, the ability bits and the move lock. In the rule table a setup function writes terrain,
 * objects and beam cells around the player; the world and the beam grid are cleared before it
 * runs, so a row depends on its own scene alone. The later tests follow what a move leaves behind:
 * changed cells, undo records, visited rooms, the other plane and the wand checkpoint.
 */
#include "world_fixture.h"

namespace {

using MovementTest = WorldTest;

// Beams put straight into the grid on a cell (the rules read only the grid).
void beam_on(int x, int y, int dir, int colour) { beams[y][x][dir] = int8_t(colour); }

// One move attempt from (8,8) in a blank world (room (1,1)), with a scene set up by `setup`.
struct move_case {
  const char *name;
  void (*setup)();
  int dx, dy;
  int want_x, want_y;
  int want_facing;  // DIR_DOWN when the attempt stops
  // One bit for each colour that took effect, 1 << colour: red 0x01, green 0x02, orange 0x08,
  // yellow 0x10, purple 0x20. A beam that changed nothing about the attempt adds no bit.
  int want_abilities;
  // Goes with a change of position. Opening a door or smashing a breakable turns the player but
  // leaves the lock at 0.
  bool want_lock;  // move_lock set
};

void nothing() {}
void wall_ahead() { terrain[0][8][9] = TERRAIN_WALL; }
void wall_ahead_green() {
  wall_ahead();
  beam_on(8, 8, DIR_UP, COLOUR_GREEN);
}
// The player's own cell counts as well: without green even the step out onto open floor is
// refused.
void in_wall_no_green() { terrain[0][8][8] = TERRAIN_WALL; }
void in_wall_green() {
  terrain[0][8][8] = TERRAIN_WALL;
  beam_on(8, 8, DIR_LEFT, COLOUR_GREEN);
}
// Green lets the player through wall terrain, not through objects such as an emitter or a mirror.
void emitter_ahead_green() {
  objects[0][8][9] = emitter(COLOUR_RED, DIR_UP);
  beam_on(8, 8, DIR_UP, COLOUR_GREEN);
}
void door_ahead() { terrain[0][8][9] = TERRAIN_DOOR; }
void door_ahead_red() {
  door_ahead();
  beam_on(8, 8, DIR_DOWN, COLOUR_RED);
}
// Green is at hand here but not needed, because opening the door does not take the player out of
// the wall. The expected bits are therefore 0x01, not 0x03.
void door_ahead_red_in_wall() {
  door_ahead_red();
  in_wall_green();
}
void mirror_ahead() {
  objects[0][8][9] = object_of(OBJ_MIRROR, 1);
  beam_on(8, 8, DIR_DOWN, COLOUR_GREEN);
}
void breakable_ahead() { objects[0][8][9] = object_of(OBJ_BREAKABLE); }
void breakable_ahead_yellow() {
  breakable_ahead();
  beam_on(8, 8, DIR_UP, COLOUR_YELLOW);
}
void block_ahead() { objects[0][8][9] = object_of(OBJ_BLOCK); }
void crawler_ahead() { objects[0][8][9] = object_of(OBJ_CRAWLER, 2); }
// One orange beam makes the step two cells long. The wall and the emitter on (9,8) are jumped
// over, and the landing cell (10,8) decides.
void orange_one() {
  beam_on(8, 8, DIR_UP, COLOUR_ORANGE);
  terrain[0][8][9] = TERRAIN_WALL;
  objects[0][8][9] = emitter(1, 0);
}
// Each orange beam doubles the length: two beams give 4 cells, so 8 + 4 = 12.
void orange_two() {
  beam_on(8, 8, DIR_UP, COLOUR_ORANGE);
  beam_on(8, 8, DIR_LEFT, COLOUR_ORANGE);
  terrain[0][8][9] = TERRAIN_DOOR;
}
// Four beams give 2 * 2 * 2 * 2 = 16 cells. Going left, 8 - 16 = -8 wraps to column 16 on the
// 24-cell plane.
void orange_four() {
  for (int d = 0; d < 4; d++) beam_on(8, 8, d, COLOUR_ORANGE);
}
void orange_target_wall() {
  beam_on(8, 8, DIR_UP, COLOUR_ORANGE);
  terrain[0][8][10] = TERRAIN_WALL;
}
// A purple run along row 8 over (8..12): riding right ends on (12,8).
void purple_row() {
  // The light travels left while the rides go right: a ride may run against the beam. What it
  // needs is purple on the next cell in the direction of the move.
  for (int x = 8; x <= 12; x++) beam_on(x, 8, DIR_LEFT, COLOUR_PURPLE);
}
void purple_row_orange() {
  purple_row();
  beam_on(8, 8, DIR_UP, COLOUR_ORANGE);
}
// The ride is not cut short before an obstacle. With a mirror on its last cell the player stays on
// (8,8) and does not stop on (11,8).
void purple_row_end_mirror() {
  purple_row();
  objects[0][8][12] = object_of(OBJ_MIRROR, 0);
}
void purple_row_end_wall() {
  purple_row();
  terrain[0][8][12] = TERRAIN_WALL;
}
// The green beam lies on the start cell, not on the wall at the end. Both colours count: 0x20 |
// 0x02 = 0x22.
void purple_row_end_wall_green() {
  purple_row_end_wall();
  beam_on(8, 8, DIR_DOWN, COLOUR_GREEN);
}
void purple_alone() { beam_on(8, 8, DIR_RIGHT, COLOUR_PURPLE); }
// With no purple on (9,8) there is no ride, so orange sets the length and purple adds no bit.
void purple_alone_orange() {
  purple_alone();
  beam_on(8, 8, DIR_UP, COLOUR_ORANGE);
}
// A run across the plane edge: (8..23) and (0..2) of row 8 carry purple travelling right.
void purple_wrapping() {
  // Columns 23 and 0 are neighbours, so the ride covers 18 cells: 8 + 18 = 26, which wraps to 2.
  for (int x = 8; x < MAP_SIZE; x++) beam_on(x, 8, DIR_RIGHT, COLOUR_PURPLE);
  for (int x = 0; x <= 2; x++) beam_on(x, 8, DIR_RIGHT, COLOUR_PURPLE);
}
// Purple on every cell of the row: the search gives up after one lap and the player steps normally.
void purple_full_lap() {
  // A closed ring has no last cell, so a search without a limit would never end.
  for (int x = 0; x < MAP_SIZE; x++) beam_on(x, 8, DIR_RIGHT, COLOUR_PURPLE);
}

TEST_F(MovementTest, RulesInOrder) {
  static const move_case cases[] = {
      {"plain step", nothing, 1, 0, 9, 8, DIR_RIGHT, 0, true},
      {"plain step up", nothing, 0, -1, 8, 7, DIR_UP, 0, true},
      {"wall without green", wall_ahead, 1, 0, 8, 8, DIR_DOWN, 0, false},
      {"wall with green", wall_ahead_green, 1, 0, 9, 8, DIR_RIGHT, 0x02, true},
      {"standing in a wall without green", in_wall_no_green, 1, 0, 8, 8, DIR_DOWN, 0, false},
      {"leaving a wall with green", in_wall_green, 1, 0, 9, 8, DIR_RIGHT, 0x02, true},
      {"emitter even with green", emitter_ahead_green, 1, 0, 8, 8, DIR_DOWN, 0, false},
      {"door without red", door_ahead, 1, 0, 8, 8, DIR_DOWN, 0, false},
      {"door with red opens, no move", door_ahead_red, 1, 0, 8, 8, DIR_RIGHT, 0x01, false},
      {"door opened from a wall: bit 0 only", door_ahead_red_in_wall, 1, 0, 8, 8, DIR_RIGHT, 0x01,
       false},
      {"mirror", mirror_ahead, 1, 0, 8, 8, DIR_DOWN, 0, false},
      {"breakable without yellow", breakable_ahead, 1, 0, 8, 8, DIR_DOWN, 0, false},
      {"breakable with yellow is smashed, no move", breakable_ahead_yellow, 1, 0, 8, 8, DIR_RIGHT,
       0x10, false},
      {"onto a block", block_ahead, 1, 0, 9, 8, DIR_RIGHT, 0, true},
      {"onto a crawler", crawler_ahead, 1, 0, 9, 8, DIR_RIGHT, 0, true},
      {"one orange: two cells over a wall emitter", orange_one, 1, 0, 10, 8, DIR_RIGHT, 0x08, true},
      {"two orange: four cells over a door", orange_two, 1, 0, 12, 8, DIR_RIGHT, 0x08, true},
      {"four orange: sixteen cells, wrapping", orange_four, -1, 0, 16, 8, DIR_LEFT, 0x08, true},
      {"orange onto a wall without green", orange_target_wall, 1, 0, 8, 8, DIR_DOWN, 0, false},
      {"ride to the end of the run", purple_row, 1, 0, 12, 8, DIR_RIGHT, 0x20, true},
      {"ride wins over orange, which still counts", purple_row_orange, 1, 0, 12, 8, DIR_RIGHT, 0x28,
       true},
      {"purple across the move: a plain step", purple_row, 0, 1, 8, 9, DIR_DOWN, 0, true},
      {"ride back the other way: the neighbour has none", purple_row, -1, 0, 7, 8, DIR_LEFT, 0,
       true},
      {"ride onto a mirror is refused", purple_row_end_mirror, 1, 0, 8, 8, DIR_DOWN, 0, false},
      {"ride onto a wall needs green", purple_row_end_wall, 1, 0, 8, 8, DIR_DOWN, 0, false},
      {"ride onto a wall with green", purple_row_end_wall_green, 1, 0, 12, 8, DIR_RIGHT, 0x22,
       true},
      {"purple with no next cell: plain step", purple_alone, 1, 0, 9, 8, DIR_RIGHT, 0, true},
      {"purple with no next cell: orange doubles", purple_alone_orange, 1, 0, 10, 8, DIR_RIGHT,
       0x08, true},
      {"ride across the plane edge", purple_wrapping, 1, 0, 2, 8, DIR_RIGHT, 0x20, true},
      {"a run around the whole plane: one lap, then a plain step", purple_full_lap, 1, 0, 9, 8,
       DIR_RIGHT, 0, true},
  };
  for (const move_case &c : cases) {
    blank_world(8, 8);
    // Has to come before the setup, which writes single beams. The empty mark is -1 because 0 is a
    // colour, red.
    std::memset(beams, -1, sizeof beams);
    c.setup();
    move_player(c.dx, c.dy);
    EXPECT_EQ(player_x, c.want_x) << c.name;
    EXPECT_EQ(player_y, c.want_y) << c.name;
    EXPECT_EQ(player_facing, c.want_facing) << c.name;
    EXPECT_EQ(abilities_used(), c.want_abilities) << c.name;
    EXPECT_EQ(move_lock, c.want_lock ? 80 : 0) << c.name;
  }
}

TEST_F(MovementTest, DoorAndBreakableChangeTheGrid) {
  blank_world(8, 8);
  std::memset(beams, -1, sizeof beams);
  door_ahead_red();
  move_player(1, 0);
  EXPECT_EQ(terrain[0][8][9], TERRAIN_OPEN_DOOR);
  move_player(1, 0);  // the open door is floor now (the red beam still in the grid is no matter)
  EXPECT_EQ(player_x, 9);

  blank_world(8, 8);
  std::memset(beams, -1, sizeof beams);
  breakable_ahead_yellow();
  // The kind sits below these bits, so the OR leaves the cell a breakable until it is smashed.
  objects[0][8][9] |= 0xe8;  // direction and colour bits stay when the kind is cleared
  move_player(1, 0);
  EXPECT_EQ(objects[0][8][9], 0xe8);
}

TEST_F(MovementTest, RoomChangeAcrossThePlaneEdgePushesARecord) {
  blank_world(23, 8);
  // Column 24 wraps to 0, which takes the player from room (3,1) to room (0,1).
  move_player(1, 0);
  EXPECT_EQ(player_x, 0);
  EXPECT_EQ(room_x, 0);
  ASSERT_EQ(undo_depth(), 1);
  EXPECT_EQ(undo_stack->bytes[UNDO_ROOM_X], 0);
  EXPECT_EQ(undo_stack->bytes[UNDO_ROOM_Y], 1);
  // The record names the room entered, while the saved position is the cell the player left.
  EXPECT_EQ(saved_x(), 23);
  // Room (0,1) has index 1 * 4 + 0 = 4, so the mask is 0x10. The room the move started in is not
  // marked by it.
  EXPECT_EQ(visited_rooms(0), 1 << room_index(0, 1));
  move_player(0, 1);  // inside the room: no record
  EXPECT_EQ(undo_depth(), 1);
}

TEST_F(MovementTest, PortalToTheOtherPlane) {
  // The built-in portal (9,14): the record covers room (1,2) of plane 0.
  player_x = 9;
  // (9,13) and the portal lie in the same room (1,2), so it is the change of plane that pushes the
  // record.
  player_y = 13;
  recompute_derived();
  move_player(0, 1);
  EXPECT_EQ(player_plane, 1);
  EXPECT_EQ(player_x, 9);
  EXPECT_EQ(player_y, 14);
  ASSERT_EQ(undo_depth(), 1);
  EXPECT_EQ(undo_stack->bytes[UNDO_ROOM_X], 1);
  EXPECT_EQ(undo_stack->bytes[UNDO_ROOM_Y], 2);
  // The record belongs to the plane left, whereas the visited bit is set for the plane reached.
  EXPECT_EQ(undo_stack->bytes[UNDO_PLANE], 0);
  EXPECT_EQ(visited_rooms(1), 1 << room_index(1, 2));
  // Whatever lies on the arrival cell is not examined.
  blank_world(8, 8);
  terrain[0][8][9] = TERRAIN_PORTAL;
  terrain[1][8][9] = TERRAIN_WALL;
  // Either the wall or the emitter would refuse an ordinary step without green.
  objects[1][8][9] = emitter(COLOUR_RED, 0);
  move_player(1, 0);
  EXPECT_EQ(player_plane, 1);
  EXPECT_EQ(player_x, 9);
}

TEST_F(MovementTest, TakingTheWandTakesTheCheckpoint) {
  player_x = 20;
  player_y = 21;
  player_plane = 1;
  recompute_derived();
  move_player(0, 1);
  EXPECT_EQ(has_wand(), 1);
  EXPECT_EQ(obj_kind(objects[1][22][20]), OBJ_NONE);
  EXPECT_EQ(checkpoint_timer, 1600);
  EXPECT_EQ(move_lock, 80);
  const uint8_t *cp = wand_checkpoint.bytes;
  EXPECT_EQ(cp[STATE_PROGRESS + PROGRESS_SAVED_X], 20);
  // Row 22, not 21: the checkpoint is taken after the step and the pickup, so it holds the new
  // position and the wand.
  EXPECT_EQ(cp[STATE_PROGRESS + PROGRESS_SAVED_Y], 22);
  EXPECT_EQ(cp[STATE_PROGRESS + PROGRESS_SAVED_PLANE], 1);
  EXPECT_EQ(cp[STATE_PROGRESS + PROGRESS_HAS_WAND], 1);
  // The cell is already empty in the copy, so the checkpoint does not hold the wand twice. Its
  // offset is 576 + 22 * 24 + 20 = 1124.
  EXPECT_EQ(obj_kind(cp[STATE_OBJECTS + 1 * PLANE_CELLS + 22 * MAP_SIZE + 20]), OBJ_NONE);
}

TEST_F(MovementTest, WandTakenByTheStepIntoItsRoomIsInTheRecord) {
  // Columns 17 and 18 belong to rooms 2 and 3, so one step both changes the room and takes the
  // wand.
  blank_world(17, 8);
  objects[0][8][18] = object_of(OBJ_WAND);
  move_player(1, 0);
  ASSERT_EQ(undo_depth(), 1);
  // The pickup has to come before the record is pushed. Otherwise undo_room would bring back a
  // progress state without the wand.
  EXPECT_EQ(undo_stack->bytes[UNDO_PROGRESS + PROGRESS_HAS_WAND], 1);
  undo_room();
  EXPECT_EQ(has_wand(), 1);  // no wand given back
  EXPECT_EQ(obj_kind(objects[0][8][18]), OBJ_NONE);
  EXPECT_EQ(player_x, 17);
}

}  // namespace
