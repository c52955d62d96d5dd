// The map of visited rooms: which colour each cell gets, from a small world set up by hand.
#include <gtest/gtest.h>

#include <cstring>

#include "render/atlas.h"
#include "render/hud.h"
#include "world/world.h"

namespace {

// The world is held in globals that the cell lookup reads, so a test only places its cells and
// then asks for colours. Arrays are indexed [plane][y][x], while map_cell_colour takes x first,
// then y, the time and the flicker.
class MapColour : public ::testing::Test {
 protected:
  void SetUp() override {
    // memset fills bytes, which gives TERRAIN_FLOOR per cell only while a cell is one byte wide or
    // the value is 0.
    std::memset(terrain, TERRAIN_FLOOR, sizeof terrain);
    std::memset(objects, 0, sizeof objects);
    std::memset(room_active, 0, sizeof room_active);
    std::memset(progress, 0, sizeof progress);
    static const unsigned char pal[8][4] = {
        {240, 40, 40, 255},  {40, 240, 40, 255},  {0, 0, 0, 255}, {250, 140, 20, 255},
        {240, 240, 40, 255}, {180, 60, 250, 255}, {0, 0, 0, 255}, {0, 0, 0, 255},
    };
    std::memcpy(palette, pal, sizeof pal);
    // The player in room (2, 3) of plane 0; rooms (2, 3) and (0, 0) visited.
    player_plane = 0;
    // Rooms are 6 cells square: 14 / 6 = 2 and 20 / 6 = 3, so room_x and room_y must be changed
    // along with these. The player's room spans x 12 to 17 and y 18 to 23.
    player_x = 14;
    player_y = 20;
    room_x = 2;
    room_y = 3;
    set_visited_rooms(0, (1 << room_index(2, 3)) | (1 << room_index(0, 0)));
  }

  static void expect_float(const map_colour &m, rgba_f want, const char *why) {
    // A failed ASSERT leaves only this helper, before the float side is read; the calling test
    // carries on.
    ASSERT_FALSE(m.is_bytes) << why;
    EXPECT_NEAR(m.f.r, want.r, 1e-6) << why;
    EXPECT_NEAR(m.f.g, want.g, 1e-6) << why;
    EXPECT_NEAR(m.f.b, want.b, 1e-6) << why;
    EXPECT_NEAR(m.f.a, want.a, 1e-6) << why;
  }
  static void expect_bytes(const map_colour &m, const uint8_t want[4], const char *why) {
    ASSERT_TRUE(m.is_bytes) << why;
    for (int i = 0; i < 4; i++) EXPECT_EQ(m.bytes[i], want[i]) << why << " channel " << i;
  }
};

TEST_F(MapColour, UnvisitedRoomIsDarkWhateverItHolds) {
  objects[0][0][6] = uint8_t(OBJ_EMITTER | (COLOUR_RED << 5));
  terrain[0][1][7] = TERRAIN_WALL;
  expect_float(map_cell_colour(6, 0, 0, 1), {0.1f, 0.1f, 0.1f, 1},
               "emitter in unvisited room (1, 0)");
  expect_float(map_cell_colour(7, 1, 0, 1), {0.1f, 0.1f, 0.1f, 1}, "wall in unvisited room (1, 0)");
}

TEST_F(MapColour, CellKindsInOwnAndOtherRoom) {
  terrain[0][18][12] = TERRAIN_WALL;
  terrain[0][19][12] = TERRAIN_DOOR;
  terrain[0][23][14] = TERRAIN_PORTAL;
  objects[0][20][16] = OBJ_BREAKABLE;
  terrain[0][0][0] = TERRAIN_WALL;
  objects[0][1][1] = OBJ_BREAKABLE;
  expect_float(map_cell_colour(14, 20, 0, 1), {0.7f, 0.5f, 0.7f, 1}, "the player's cell");
  expect_float(map_cell_colour(12, 18, 0, 1), {0.6f, 0.5f, 0.4f, 1}, "wall, plane 0, own room");
  expect_float(map_cell_colour(12, 19, 0, 1), {0.6f, 0.5f, 0.4f, 1}, "door draws as wall");
  expect_float(map_cell_colour(14, 23, 0, 1), {0.65f, 0.7f, 0.95f, 1}, "portal");
  expect_float(map_cell_colour(16, 20, 0, 1), {0.45f, 0.35f, 0.25f, 1}, "breakable");
  expect_float(map_cell_colour(13, 21, 0, 1), {0.35f, 0.35f, 0.35f, 1}, "floor");
  expect_float(map_cell_colour(0, 0, 0, 1), {0.6f, 0.5f, 0.4f, 0.5f},
               "wall in another visited room");
  expect_float(map_cell_colour(1, 1, 0, 1), {0.45f, 0.35f, 0.25f, 0.5f},
               "breakable in another room");
}

TEST_F(MapColour, PlaneOneWallsAreBlue) {
  player_plane = 1;
  // SetUp marks rooms on plane 0 only, so without this the wall would come out as unvisited dark.
  set_visited_rooms(1, 1 << room_index(2, 3));
  terrain[1][18][12] = TERRAIN_WALL;
  expect_float(map_cell_colour(12, 18, 0, 1), {0.4f, 0.5f, 0.6f, 1}, "wall, plane 1");
}

TEST_F(MapColour, EmitterAlphaSaysWhetherItsRoomIsOn) {
  // Another room takes red from 255 to 128, or from 192 to 96 when off; orange gets 32 more there,
  // 160 and 128, but nothing extra in the player's own room.
  struct {
    int colour;
    bool own_room, active;
    uint8_t alpha;
  } cases[] = {
      {COLOUR_RED, true, true, 255},     {COLOUR_RED, false, true, 128},
      {COLOUR_RED, true, false, 192},    {COLOUR_RED, false, false, 96},
      {COLOUR_ORANGE, true, true, 255},  {COLOUR_ORANGE, false, true, 160},  // raised by 32
      {COLOUR_ORANGE, true, false, 192}, {COLOUR_ORANGE, false, false, 128},
  };
  for (const auto &c : cases) {
    // (15, 19) shares the player's room without being the player's cell, which has its own colour;
    // (3, 2) lies in visited room (0, 0).
    int x = c.own_room ? 15 : 3, y = c.own_room ? 19 : 2;
    // Clears the flag left by the previous case, so at most the emitter's room is on.
    std::memset(room_active, 0, sizeof room_active);
    room_active[room_index(x / 6, y / 6)] = c.active;
    terrain[0][y][x] = TERRAIN_WALL;  // the emitter wins over the terrain
    objects[0][y][x] = uint8_t(OBJ_EMITTER | (1 << 3) | (c.colour << 5));
    uint8_t want[4] = {palette[c.colour][0], palette[c.colour][1], palette[c.colour][2], c.alpha};
    expect_bytes(map_cell_colour(x, y, 0, 1), want, c.own_room ? "own room" : "other room");
  }
}

TEST_F(MapColour, BlocksCycleAndPlayerPutBlocksFlicker) {
  objects[0][21][12] = OBJ_BLOCK;                    // from the map
  objects[0][21][13] = uint8_t(OBJ_BLOCK | 1 << 3);  // put down by the player
  // At 900 ms a map block is at h 900 / 450 = 2, full red; a put-down one is at 900 / 350, about
  // 2.57, with v = (2 + 0.4) / 3 = 0.8.
  rgba_f map_block = map_block_colour(false, 900, 0.4f, 1);
  rgba_f put_block = map_block_colour(true, 900, 0.4f, 1);
  expect_float(map_cell_colour(12, 21, 900, 0.4f), map_block, "map block");
  expect_float(map_cell_colour(13, 21, 900, 0.4f), put_block, "player's block");
  // If both expected colours were equal, the checks above would pass even with the two kinds of
  // block mixed up.
  EXPECT_NE(map_block.r, put_block.r);
}

}  // namespace
