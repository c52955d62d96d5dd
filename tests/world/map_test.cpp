#include <string>
#include <vector>

#include "world_fixture.h"

namespace {

using MapTest = WorldTest;

TEST_F(MapTest, BuiltInMapFacts) {
  init_game();
  EXPECT_EQ(terrain[0][21][13], TERRAIN_NEST_LEFT);
  EXPECT_EQ(terrain[0][21][14], TERRAIN_NEST_MIDDLE);
  EXPECT_EQ(terrain[0][21][15], TERRAIN_NEST_RIGHT);
  EXPECT_EQ(obj_kind(objects[0][21][14]), OBJ_CRAWLER);
  EXPECT_EQ(obj_dir(objects[0][21][14]), DIR_UP);
  EXPECT_EQ(player_x, 12);
  EXPECT_EQ(player_y, 20);
  EXPECT_EQ(player_plane, 0);
  EXPECT_EQ(player_facing, DIR_DOWN);
  EXPECT_EQ(obj_kind(objects[1][22][20]), OBJ_WAND);

  int blocks = 0, on_sockets = 0, crawlers = 0, mirrors = 0, wands = 0;
  for (int p = 0; p < PLANE_COUNT; p++)
    for (int y = 0; y < MAP_SIZE; y++)
      for (int x = 0; x < MAP_SIZE; x++) {
        const int k = obj_kind(objects[p][y][x]);
        blocks += k == OBJ_BLOCK;
        on_sockets += k == OBJ_BLOCK && terrain[p][y][x] == TERRAIN_SOCKET;
        crawlers += k == OBJ_CRAWLER;
        mirrors += k == OBJ_MIRROR;
        wands += k == OBJ_WAND;
        if (terrain[p][y][x] == TERRAIN_PORTAL) {
          EXPECT_TRUE((x == 9 && y == 14) || (x == 14 && y == 23)) << "portal at " << x << "," << y;
        }
      }
  EXPECT_EQ(blocks, 30);
  EXPECT_EQ(on_sockets, 13);
  EXPECT_EQ(crawlers, 1);
  EXPECT_EQ(mirrors, 0);
  EXPECT_EQ(wands, 1);
  for (int p = 0; p < PLANE_COUNT; p++) {
    EXPECT_EQ(terrain[p][14][9], TERRAIN_PORTAL);
    EXPECT_EQ(terrain[p][23][14], TERRAIN_PORTAL);
  }
}

struct emitter_case {
  int x, y, p, colour, dir;
};

TEST_F(MapTest, EmitterLettersGiveColourAndDirection) {
  static const emitter_case cases[] = {
      {16, 0, 0, COLOUR_GREEN, DIR_DOWN},    // "G"
      {13, 4, 0, COLOUR_PURPLE, DIR_UP},     // "V"
      {20, 18, 0, COLOUR_YELLOW, DIR_DOWN},  // "y"
      {23, 20, 0, COLOUR_GREEN, DIR_LEFT},   // "H"
      {1, 10, 0, COLOUR_ORANGE, DIR_RIGHT},  // "o"
      {4, 12, 0, COLOUR_RED, DIR_UP},        // "R"
      {9, 7, 1, COLOUR_PURPLE, DIR_LEFT},    // "t" on plane 1
  };
  init_game();
  for (const emitter_case &c : cases) {
    const uint8_t b = objects[c.p][c.y][c.x];
    EXPECT_EQ(obj_kind(b), OBJ_EMITTER) << "emitter at " << c.x << "," << c.y;
    EXPECT_EQ(obj_colour(b), c.colour) << "emitter at " << c.x << "," << c.y;
    EXPECT_EQ(obj_dir(b), c.dir) << "emitter at " << c.x << "," << c.y;
  }
  // Every emitter letter of the table, wherever it stands in the map, decodes the same way.
  static const struct {
    char letter;
    int colour, dir;
  } letters[] = {{'r', 0, 0}, {'R', 0, 1}, {'P', 0, 3}, {'w', 0, 2}, {'g', 1, 0}, {'G', 1, 3},
                 {'H', 1, 2}, {'y', 4, 3}, {'Y', 4, 0}, {'L', 4, 2}, {'t', 5, 2}, {'T', 5, 3},
                 {'V', 5, 1}, {'j', 5, 0}, {'o', 3, 0}, {'O', 3, 2}, {'A', 3, 1}, {'a', 3, 3}};
  int seen = 0;
  for (int p = 0; p < PLANE_COUNT; p++)
    for (int y = 0; y < MAP_SIZE; y++)
      for (int x = 0; x < MAP_SIZE; x++) {
        const char ch = map_rows[y * 2 + p][x + x / 6];
        for (const auto &l : letters) {
          if (l.letter != ch) continue;
          seen++;
          const uint8_t b = objects[p][y][x];
          EXPECT_EQ(obj_kind(b), OBJ_EMITTER) << ch;
          EXPECT_EQ(obj_colour(b), l.colour) << ch;
          EXPECT_EQ(obj_dir(b), l.dir) << ch;
          EXPECT_EQ(terrain[p][y][x], TERRAIN_FLOOR) << ch;
        }
      }
  EXPECT_GT(seen, 30);
}

TEST_F(MapTest, NewGameProgressAndPower) {
  for (uint8_t &b : progress) b = 0xaa;  // new_game must overwrite every byte
  new_game();
  for (int i = 0; i < PROGRESS_SIZE; i++) {
    uint8_t want = 0;
    if (i == PROGRESS_FED_COUNT || i == PROGRESS_FED_COUNT + 1) want = 0xff;
    if (i == PROGRESS_VISITED_ROOMS + 1) want = 0x40;  // 0x4000: room (2,3)
    EXPECT_EQ(progress[i], want) << "progress byte " << i;
  }
  EXPECT_EQ(fed_count(), -1);
  EXPECT_EQ(room_x, 2);
  EXPECT_EQ(room_y, 3);
  const uint8_t want_plane0[ROOM_COUNT] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
  for (int r = 0; r < ROOM_COUNT; r++) EXPECT_EQ(room_active[r], want_plane0[r]) << "room " << r;
  player_plane = 1;
  update_room_power();
  for (int r = 0; r < ROOM_COUNT; r++)
    EXPECT_EQ(room_active[r], r == 15 ? 1 : 0) << "plane 1 room " << r;
}

TEST_F(MapTest, NewGameKeepsProcessStateAndTracesNothing) {
  move_lock = 7;
  fire_timer = 8;
  checkpoint_timer = 9;
  crawler_timer = 10;
  meal_timer = 11;
  fed_timer = 12;
  fire_x = 3;
  pending_key = 'x';
  wand_checkpoint.bytes[5] = 1;
  push_undo(0, 0, 0);
  std::memset(beams, 2, sizeof beams);
  new_game();
  EXPECT_EQ(move_lock, 7);
  EXPECT_EQ(fire_timer, 8);
  EXPECT_EQ(checkpoint_timer, 9);
  EXPECT_EQ(crawler_timer, 10);
  EXPECT_EQ(meal_timer, 11);
  EXPECT_EQ(fed_timer, 0);
  EXPECT_EQ(fire_x, 3);
  EXPECT_EQ(pending_key, 'x');
  EXPECT_EQ(wand_checkpoint.bytes[5], 1);
  EXPECT_EQ(undo_depth(), 1);
  EXPECT_EQ(beams[0][0][0], 2);
}

TEST_F(MapTest, ColourBitsOfOtherObjectsSurvive) {
  objects[0][1][2] = 0xe0;  // "6" on a socket: a block there, colour bits left
  objects[0][0][0] = 0xa1;  // a wall: kind and direction cleared, colour kept
  init_game();
  EXPECT_EQ(objects[0][1][2], 0xe0 | OBJ_BLOCK);
  EXPECT_EQ(objects[0][0][0], 0xa0);
}

// A small map: plane 0 holds the listed rows (24 cell characters each), everything else is wall.
std::vector<std::string> map_text(std::vector<std::pair<int, std::string>> plane0_rows) {
  std::vector<std::string> rows(MAP_ROW_COUNT, "|||||| |||||| |||||| ||||||");
  for (auto &[y, cells] : plane0_rows) {
    std::string text;
    for (int x = 0; x < MAP_SIZE; x++) {
      if (x > 0 && x % ROOM_SIZE == 0) text += ' ';
      text += cells.at(x);
    }
    rows[y * 2] = text;
  }
  return rows;
}
void init_from(const std::vector<std::string> &rows) {
  const char *ptrs[MAP_ROW_COUNT];
  for (int i = 0; i < MAP_ROW_COUNT; i++) ptrs[i] = rows[i].c_str();
  init_game_from(ptrs);
}

TEST_F(MapTest, LegendCells) {
  init_from(map_text({{3, "p7=@%* -/&#>^<v.Dz|x...."}}));
  static const struct {
    int x;
    uint8_t terrain;
    int kind, dir;
  } cells[] = {
      {0, TERRAIN_FLOOR, OBJ_NONE, 0},         // "p"
      {1, TERRAIN_SOCKET, OBJ_BLOCK, 0},       // "7": the digit's value is not used
      {2, TERRAIN_SOCKET, OBJ_NONE, 0},        // "="
      {3, TERRAIN_FLOOR, OBJ_BLOCK, 0},        // "@"
      {4, TERRAIN_FLOOR, OBJ_BLOCK, 0},        // "%"
      {5, TERRAIN_FLOOR, OBJ_BREAKABLE, 0},    // "*"
      {6, TERRAIN_FLOOR, OBJ_NONE, 0},         // space
      {7, TERRAIN_FLOOR, OBJ_WAND, 0},         // "-"
      {8, TERRAIN_FLOOR, OBJ_MIRROR, 1},       // "/": orientation 1
      {9, TERRAIN_FLOOR, OBJ_CRAWLER, 0},      // "&" with no arrow at it
      {10, TERRAIN_PORTAL, OBJ_NONE, 0},       // "#"
      {11, TERRAIN_ARROW_RIGHT, OBJ_NONE, 0},  // ">"
      {12, TERRAIN_ARROW_UP, OBJ_NONE, 0},     // "^"
      {13, TERRAIN_ARROW_LEFT, OBJ_NONE, 0},   // "<"
      {14, TERRAIN_ARROW_DOWN, OBJ_NONE, 0},   // "v"
      {15, TERRAIN_FLOOR, OBJ_NONE, 0},        // "."
      {16, TERRAIN_DOOR, OBJ_NONE, 0},         // "D"
      {17, TERRAIN_FLOOR, OBJ_NONE, 0},        // "z"
      {18, TERRAIN_WALL, OBJ_NONE, 0},         // "|"
      {19, TERRAIN_WALL, OBJ_NONE, 0},         // "x": not in the legend
  };
  for (const auto &c : cells) {
    EXPECT_EQ(terrain[0][3][c.x], c.terrain) << "x " << c.x;
    EXPECT_EQ(obj_kind(objects[0][3][c.x]), c.kind) << "x " << c.x;
    EXPECT_EQ(obj_dir(objects[0][3][c.x]), c.dir) << "x " << c.x;
  }
  EXPECT_EQ(player_x, 0);
  EXPECT_EQ(player_y, 3);
  // The nest lies below the "z" at (17,3): cells 16-18 of row 4 (walls in the text).
  EXPECT_EQ(terrain[0][4][16], TERRAIN_NEST_LEFT);
  EXPECT_EQ(terrain[0][4][17], TERRAIN_NEST_MIDDLE);
  EXPECT_EQ(terrain[0][4][18], TERRAIN_NEST_RIGHT);
}

TEST_F(MapTest, CrawlerTakesTheHighestArrowPointingAtIt) {
  // Crawler at (1,5): ">" on its left (0) and "^" below it (1) both point at it.
  init_from(map_text({{5, ">&..............p......."}, {6, ".^................z....."}}));
  EXPECT_EQ(obj_dir(objects[0][5][1]), DIR_UP);
  // Arrows pointing away do not count: "<" on its left points away; "v" above points at it.
  init_from(map_text({{4, ".v..............p......."}, {5, "<&..............z......."}}));
  EXPECT_EQ(obj_dir(objects[0][5][1]), DIR_DOWN);
  // No arrow: direction 0.
  init_from(map_text({{5, ".&..............p.z....."}}));
  EXPECT_EQ(obj_dir(objects[0][5][1]), DIR_RIGHT);
}

TEST_F(MapTest, NestCellsNeverSteerACrawler) {
  // The nest replaces the "^" under the crawler before directions are set, so it keeps direction 0.
  init_from(map_text({{5, ".z&............p........"}, {6, ".^^^...................."}}));
  EXPECT_EQ(terrain[0][6][2], TERRAIN_NEST_RIGHT);
  EXPECT_EQ(obj_dir(objects[0][5][2]), DIR_RIGHT);
}

TEST_F(MapTest, MarkerOffThePlaneWritesNoNest) {
  // "z" in the last row, the first column, the last column, and no "z" at all: no nest, nothing
  // written out of bounds. Each map is checked on its own, on both planes (a nest below the last
  // row of plane 0 would land in plane 1's first row).
  static const struct {
    int row;
    const char *cells;
  } cases[] = {
      {23, "................p...z..."},
      {10, "z...............p......."},
      {10, "................p......z"},
      {10, "................p......."},
  };
  for (const auto &c : cases) {
    init_from(map_text({{c.row, c.cells}}));
    for (int p = 0; p < PLANE_COUNT; p++)
      for (int y = 0; y < MAP_SIZE; y++)
        for (int x = 0; x < MAP_SIZE; x++)
          EXPECT_LT(terrain[p][y][x], TERRAIN_NEST_LEFT)
              << c.cells << " in row " << c.row << ": " << p << "," << x << "," << y;
  }
}

}  // namespace
