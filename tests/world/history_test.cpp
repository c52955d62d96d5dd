#include <cstdlib>

#include "crc32.h"
#include "world_fixture.h"

namespace {

using HistoryTest = WorldTest;

TEST_F(HistoryTest, StateRecordLayout) {
  player_facing = DIR_LEFT;
  terrain[1][23][23] = 0x5a;
  objects[0][0][1] = 0xc3;
  set_zap_count(0x1234);
  progress[PROGRESS_RESERVED_A] = 0x77;
  state_record rec;
  std::memset(rec.bytes, 0xee, sizeof rec.bytes);
  save_state(rec);
  EXPECT_EQ(std::memcmp(rec.bytes + STATE_TERRAIN, terrain, 1152), 0);
  EXPECT_EQ(std::memcmp(rec.bytes + STATE_OBJECTS, objects, 1152), 0);
  EXPECT_EQ(rec.bytes[1151], 0x5a);      // terrain, plane 1, y 23, x 23
  EXPECT_EQ(rec.bytes[1152 + 1], 0xc3);  // objects, plane 0, y 0, x 1
  // From STATE_PROGRESS: the player's cell, then the rest of progress.
  const uint8_t want[PROGRESS_SIZE] = {12, 20, 0,    0x77, 0, 0, 0,    0,    0x34, 0x12,
                                       0,  0,  0x00, 0x40, 0, 0, 0xff, 0xff, 0,    0};
  for (int i = 0; i < PROGRESS_SIZE; i++)
    EXPECT_EQ(rec.bytes[STATE_PROGRESS + i], want[i]) << "progress byte " << i;
  EXPECT_EQ(saved_x(), 12);  // the live block was updated too

  // load_state puts everything back and leaves the facing alone.
  new_game();
  player_facing = DIR_UP;
  load_state(rec);
  EXPECT_EQ(terrain[1][23][23], 0x5a);
  EXPECT_EQ(objects[0][0][1], 0xc3);
  EXPECT_EQ(zap_count(), 0x1234);
  EXPECT_EQ(player_x, 12);
  EXPECT_EQ(player_y, 20);
  EXPECT_EQ(player_facing, DIR_UP);
  EXPECT_EQ(room_x, 2);
  EXPECT_EQ(room_y, 3);
  EXPECT_EQ(beams[19][20][DIR_DOWN], COLOUR_YELLOW);  // traced again
}

TEST_F(HistoryTest, LoadStateKeepsThePlayerOnThePlane) {
  // A record from a damaged save file may name a cell beyond the plane.
  state_record rec;
  save_state(rec);
  rec.bytes[STATE_PROGRESS + PROGRESS_SAVED_X] = 200;
  rec.bytes[STATE_PROGRESS + PROGRESS_SAVED_Y] = 24;
  rec.bytes[STATE_PROGRESS + PROGRESS_SAVED_PLANE] = 7;
  load_state(rec);
  EXPECT_EQ(player_x, 200 % 24);
  EXPECT_EQ(player_y, 0);
  EXPECT_EQ(player_plane, 1);
  // Everything derived follows the cell on the plane: the room, and the beams the player stands in
  // are those of plane 1 traced with the player there.
  EXPECT_EQ(room_x, 1);
  EXPECT_EQ(room_y, 0);
  uint8_t counts[COLOUR_COUNT], want[COLOUR_COUNT];
  count_beam_colours(counts);
  int8_t traced[MAP_SIZE][MAP_SIZE][4];
  std::memcpy(traced, beams, sizeof beams);
  update_room();
  update_room_power();
  trace_beams();
  count_beam_colours(want);
  EXPECT_EQ(std::memcmp(traced, beams, sizeof beams), 0);
  EXPECT_EQ(std::memcmp(counts, want, sizeof counts), 0);
}

TEST_F(HistoryTest, UndoRecordLayout) {
  // Room (1,2) of plane 1: rows 12-17, columns 6-11.
  blank_world(0, 0);
  for (int y = 0; y < MAP_SIZE; y++)
    for (int x = 0; x < MAP_SIZE; x++)
      objects[1][y][x] = uint8_t(y * 24 + x);  // every byte tells its cell
  terrain[1][12][6] = TERRAIN_DOOR;            // room-local (0,0)
  terrain[1][17][11] = TERRAIN_DOOR;           // room-local (5,5)
  terrain[1][14][8] = TERRAIN_DOOR;            // room-local (2,2)
  terrain[1][14][12] = TERRAIN_DOOR;           // outside the room
  terrain[0][13][7] = TERRAIN_DOOR;            // the other plane
  std::memset(progress, 0, sizeof progress);
  set_blocks_carried(3);
  set_saved_cell(5, 13, 1);
  push_undo(1, 2, 1);
  ASSERT_EQ(undo_depth(), 1);
  const uint8_t *b = undo_stack->bytes;
  EXPECT_EQ(undo_next(undo_stack), nullptr);
  EXPECT_EQ(b[8], 5);
  EXPECT_EQ(b[9], 13);
  EXPECT_EQ(b[10], 1);
  EXPECT_EQ(b[8 + 18], 3);
  EXPECT_EQ(b[28], 1);
  EXPECT_EQ(b[29], 2);
  EXPECT_EQ(b[30], 1);
  const uint8_t doors[6] = {0x01, 0x00, 0x04, 0x00, 0x00, 0x20};
  for (int i = 0; i < 6; i++) EXPECT_EQ(b[31 + i], doors[i]) << "door row " << i;
  for (int i = 0; i < 6; i++)
    for (int j = 0; j < 24; j++)
      ASSERT_EQ(b[37 + i * 24 + j], uint8_t((12 + i) * 24 + j)) << "row band " << i << "," << j;
  for (int i = 0; i < 24; i++)
    for (int j = 0; j < 6; j++)
      ASSERT_EQ(b[181 + i * 6 + j], uint8_t(i * 24 + 6 + j)) << "column band " << i << "," << j;
}

TEST_F(HistoryTest, UndoPutsTheRoomBack) {
  // Enter room (2,2) of a blank plane from (11,14), take a block, open a door of the room and one of
  // the neighbouring room (1,2) from inside, change the objects of a far-off cell in the bands and
  // one outside them.
  blank_world(11, 14);
  objects[0][14][12] = object_of(OBJ_BLOCK);
  terrain[0][15][13] = TERRAIN_DOOR;  // room (2,2)
  terrain[0][14][10] = TERRAIN_DOOR;  // room (1,2), next to the entry cell
  set_visited_rooms(0, 1 << room_index(1, 2));
  move_player(1, 0);
  ASSERT_EQ(undo_depth(), 1);
  get_put_block();
  terrain[0][15][13] = TERRAIN_OPEN_DOOR;
  terrain[0][14][10] = TERRAIN_OPEN_DOOR;
  objects[0][14][0] = object_of(OBJ_WAND);  // in the row band, far away
  objects[0][0][0] = object_of(OBJ_WAND);   // outside both bands
  player_facing = DIR_LEFT;
  undo_room();
  EXPECT_EQ(obj_kind(objects[0][14][12]), OBJ_BLOCK);
  EXPECT_EQ(blocks_carried(), 0);
  EXPECT_EQ(terrain[0][15][13], TERRAIN_DOOR);
  EXPECT_EQ(terrain[0][14][10], TERRAIN_OPEN_DOOR);  // not the record's room
  EXPECT_EQ(obj_kind(objects[0][14][0]), OBJ_NONE);
  EXPECT_EQ(obj_kind(objects[0][0][0]), OBJ_WAND);
  EXPECT_EQ(player_x, 11);
  EXPECT_EQ(player_y, 14);
  EXPECT_EQ(player_facing, DIR_DOWN);
  EXPECT_EQ(visited_rooms(0), 1 << room_index(1, 2));
  EXPECT_EQ(undo_depth(), 0);
  undo_room();  // empty: nothing
  EXPECT_EQ(player_x, 11);
}

TEST_F(HistoryTest, UndoOfARecordFromAFileStaysInside) {
  // Room and plane bytes beyond the world are taken modulo its size instead of writing outside.
  undo_record *rec = alloc_undo_record();
  ASSERT_NE(rec, nullptr);
  rec->bytes[UNDO_ROOM_X] = 9;
  rec->bytes[UNDO_ROOM_Y] = 255;
  rec->bytes[UNDO_PLANE] = 3;
  rec->bytes[UNDO_DOORS] = 0xff;
  rec->bytes[UNDO_PROGRESS + PROGRESS_SAVED_X] = 99;
  append_undo_record(rec);
  undo_room();
  EXPECT_EQ(player_x, 99 % 24);
  EXPECT_EQ(player_plane, 0);
  EXPECT_EQ(terrain[1][18][6], TERRAIN_DOOR);  // room (1,3) of plane 1, row 0 of the room
}

TEST_F(HistoryTest, AppendKeepsTheFileOrder) {
  for (int i = 0; i < 3; i++) {
    undo_record *rec = alloc_undo_record();
    ASSERT_NE(rec, nullptr);
    rec->bytes[UNDO_ROOM_X] = uint8_t(i);
    append_undo_record(rec);
  }
  ASSERT_EQ(undo_depth(), 3);
  const undo_record *r = undo_stack;
  for (int i = 0; i < 3; i++, r = undo_next(r)) EXPECT_EQ(r->bytes[UNDO_ROOM_X], i);
  EXPECT_EQ(r, nullptr);
  push_undo(3, 3, 0);
  EXPECT_EQ(undo_stack->bytes[UNDO_ROOM_X], 3);
  EXPECT_EQ(undo_next(undo_stack)->bytes[UNDO_ROOM_X], 0);
  clear_undo();
  EXPECT_EQ(undo_stack, nullptr);
  EXPECT_EQ(undo_depth(), 0);
}

void *no_memory(std::size_t, std::size_t) { return nullptr; }

TEST_F(HistoryTest, MoveWithoutMemoryForARecord) {
  blank_world(11, 8);
  undo_allocator = no_memory;  // the fixture's reset puts the system allocator back
  move_player(1, 0);
  undo_allocator = std::calloc;
  EXPECT_EQ(player_x, 12);
  EXPECT_EQ(room_x, 2);
  EXPECT_EQ(undo_depth(), 0);
  EXPECT_EQ(move_lock, 80);
  EXPECT_EQ(visited_rooms(0), 1 << room_index(2, 1));
}

TEST_F(HistoryTest, WandPickedUpInsideTheRoomComesBackOnUndo) {
  blank_world(17, 8);
  objects[0][8][19] = object_of(OBJ_WAND);
  move_player(1, 0);  // (18,8): room (3,1), record taken without the wand
  move_player(1, 0);  // the wand
  EXPECT_EQ(has_wand(), 1);
  undo_room();
  EXPECT_EQ(has_wand(), 0);
  EXPECT_EQ(obj_kind(objects[0][8][19]), OBJ_WAND);
  // The checkpoint stays as the pickup made it.
  EXPECT_EQ(wand_checkpoint.bytes[STATE_PROGRESS + PROGRESS_HAS_WAND], 1);
}

TEST(Crc32, CheckValue) {
  const char *s = "123456789";
  EXPECT_EQ(crc32_update(0, reinterpret_cast<const uint8_t *>(s), 9), 0xcbf43926u);
  // Continuing over two pieces gives the same as one pass.
  uint32_t c = crc32_update(0, reinterpret_cast<const uint8_t *>(s), 4);
  EXPECT_EQ(crc32_update(c, reinterpret_cast<const uint8_t *>(s) + 4, 5), 0xcbf43926u);
  EXPECT_EQ(crc32_update(0, nullptr, 0), 0u);
}

}  // namespace
