#include <utility>
#include <vector>

#include "world_fixture.h"

namespace {

using TimedTest = WorldTest;

std::pair<int, int> find_crawler(int p) {
  for (int y = 0; y < MAP_SIZE; y++)
    for (int x = 0; x < MAP_SIZE; x++)
      if (obj_kind(objects[p][y][x]) == OBJ_CRAWLER) return {x, y};
  return {-1, -1};
}

TEST_F(TimedTest, CrawlerLoopOfTheBuiltInMap) {
  static const std::pair<int, int> loop[] = {
      {14, 20}, {14, 19}, {15, 19}, {16, 19}, {16, 20}, {16, 21}, {15, 21}, {14, 21},
      {13, 21}, {12, 21}, {12, 20}, {12, 19}, {13, 19}, {13, 18}, {14, 18}, {15, 18},
      {15, 19}, {15, 20}, {14, 20}, {13, 20}, {13, 21}, {13, 22}, {14, 22}, {14, 21},
  };
  update_world(16);  // crawler_timer starts at 0: the first step comes at once
  EXPECT_EQ(crawler_timer, 630 - 16);
  for (int lap = 0; lap < 2; lap++) {
    for (int i = 0; i < 24; i++) {
      if (lap > 0 || i > 0) update_world(630);
      EXPECT_EQ(find_crawler(0), loop[i]) << "lap " << lap << " step " << i + 1;
    }
  }
  EXPECT_EQ(obj_dir(objects[0][21][14]), DIR_UP);  // the step into (14,21) came from below
  EXPECT_EQ(fed_count(), -1);
}

TEST_F(TimedTest, CrawlersStandStillOnTheOtherPlane) {
  player_plane = 1;
  update_world(16);
  update_world(630);
  EXPECT_EQ(find_crawler(0), std::make_pair(14, 21));
}

TEST_F(TimedTest, MealRunOutOnTheOtherPlaneTurnsBackOnReturn) {
  update_world(16);  // the crawler to (14,20), moving up
  meal_timer = 40;
  player_plane = 1;
  for (int i = 0; i < 80; i++) update_world(16);  // crawler steps find no crawler on plane 1
  EXPECT_EQ(meal_timer, 0);
  EXPECT_EQ(find_crawler(0), std::make_pair(14, 20));
  player_plane = 0;
  while (crawler_timer - 16 >= 0) update_world(16);
  update_world(16);  // the next crawler step is the turn-back step: back down to (14,21)
  EXPECT_EQ(find_crawler(0), std::make_pair(14, 21));
  EXPECT_EQ(obj_dir(objects[0][21][14]), DIR_DOWN);
  EXPECT_EQ(meal_timer, -1);
}

// crawler_can_enter for the room (1,1) (cells 6-11).
TEST_F(TimedTest, WhereACrawlerMayGo) {
  blank_world(0, 0);
  terrain[0][7][7] = TERRAIN_WALL;
  terrain[0][7][8] = TERRAIN_DOOR;
  terrain[0][7][9] = TERRAIN_OPEN_DOOR;
  objects[0][8][7] = object_of(OBJ_BLOCK);
  objects[0][8][8] = object_of(OBJ_BREAKABLE);
  objects[0][8][9] = object_of(OBJ_CRAWLER);
  objects[0][8][10] = object_of(OBJ_WAND);
  terrain[0][9][7] = TERRAIN_SOCKET;
  objects[0][9][7] = object_of(OBJ_BLOCK);
  terrain[0][9][8] = TERRAIN_ARROW_LEFT;
  objects[0][9][9] = 0xf8;  // no object, other bits set
  static const struct {
    int x, y;
    bool want;
  } cases[] = {
      {6, 6, true},   {11, 11, true}, {5, 6, false}, {12, 6, false}, {6, 5, false}, {6, 12, false},
      {7, 7, false},  {8, 7, false},  {9, 7, true},  {7, 8, true},   {8, 8, false}, {9, 8, false},
      {10, 8, false}, {7, 9, true},   {8, 9, true},  {9, 9, true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(crawler_can_enter(c.x, c.y, 6, 6), c.want) << c.x << "," << c.y;
  player_x = 10;  // the player is no obstacle
  player_y = 10;
  EXPECT_TRUE(crawler_can_enter(10, 10, 6, 6));
}

struct choose_case {
  const char *name;
  int dir;              // the crawler's direction bits
  uint8_t own_terrain;  // of its cell (8,8), room-local (2,2)
  int block_dir;        // a wall on the neighbour in this direction, or -1
  int block_dir2;       // a second wall, or -1
  uint8_t claim;        // claim_grid on its own cell
  int meal;             // meal_timer
  int want;
};

TEST_F(TimedTest, CrawlerChoice) {
  static const choose_case cases[] = {
      {"straight on", DIR_UP, TERRAIN_FLOOR, -1, -1, 0, -1, DIR_UP},
      {"arrow steers", DIR_UP, TERRAIN_ARROW_LEFT, -1, -1, 0, -1, DIR_LEFT},
      {"wall ahead: turn around", DIR_RIGHT, TERRAIN_FLOOR, DIR_RIGHT, -1, 0, -1, DIR_LEFT},
      {"arrow into a wall: back", DIR_UP, TERRAIN_ARROW_DOWN, DIR_DOWN, -1, 0, -1, DIR_UP},
      {"boxed in: stays", DIR_RIGHT, TERRAIN_FLOOR, DIR_RIGHT, DIR_LEFT, 0, -1, -1},
      {"own cell claimed twice: turn around", DIR_RIGHT, TERRAIN_FLOOR, -1, -1, 2, -1, -1},
      {"claimed once: fine", DIR_RIGHT, TERRAIN_FLOOR, -1, -1, 1, -1, DIR_RIGHT},
      {"turn-back step: bits unchanged", DIR_RIGHT, TERRAIN_ARROW_UP, DIR_RIGHT, DIR_LEFT, 5, 0,
       DIR_RIGHT},
      {"meal running: normal", DIR_RIGHT, TERRAIN_ARROW_UP, -1, -1, 0, 300, DIR_UP},
  };
  for (const choose_case &c : cases) {
    blank_world(0, 0);
    objects[0][8][8] = object_of(OBJ_CRAWLER, c.dir);
    terrain[0][8][8] = c.own_terrain;
    for (int d : {c.block_dir, c.block_dir2})
      if (d >= 0) terrain[0][8 + step_dy[d]][8 + step_dx[d]] = TERRAIN_WALL;
    uint8_t claim[ROOM_SIZE][ROOM_SIZE] = {};
    claim[2][2] = c.claim;
    meal_timer = c.meal;
    EXPECT_EQ(crawler_choose_dir(claim, 2, 2, 6, 6), c.want) << c.name;
  }
}

TEST_F(TimedTest, ACrawlerIsAnObstacleToAnother) {
  // Both head right along row 8. The back one (7,8) cannot enter the front one's cell, so it turns
  // around; the front one goes on.
  blank_world(0, 0);
  objects[0][8][7] = object_of(OBJ_CRAWLER, DIR_RIGHT);
  objects[0][8][8] = object_of(OBJ_CRAWLER, DIR_RIGHT);
  step_crawlers(1, 1);
  EXPECT_EQ(objects[0][8][6], object_of(OBJ_CRAWLER, DIR_LEFT));
  EXPECT_EQ(obj_kind(objects[0][8][7]), OBJ_NONE);
  EXPECT_EQ(obj_kind(objects[0][8][8]), OBJ_NONE);
  EXPECT_EQ(objects[0][8][9], object_of(OBJ_CRAWLER, DIR_RIGHT));
}

TEST_F(TimedTest, HeadOnCrawlers) {
  // (7,8) right and (9,8) left both aim at (8,8). The first listed takes it; the second then finds it
  // occupied when it chooses again, and turns around.
  blank_world(0, 0);
  objects[0][8][7] = object_of(OBJ_CRAWLER, DIR_RIGHT);
  objects[0][8][9] = object_of(OBJ_CRAWLER, DIR_LEFT);
  step_crawlers(1, 1);
  EXPECT_EQ(objects[0][8][8], object_of(OBJ_CRAWLER, DIR_RIGHT));
  EXPECT_EQ(obj_kind(objects[0][8][9]), OBJ_NONE);
  EXPECT_EQ(objects[0][8][10], object_of(OBJ_CRAWLER, DIR_RIGHT));
}

TEST_F(TimedTest, MealDuringTheTurnBackStep) {
  // Row 7 of room (1,1): F (7,7) right, C (8,7) up, G (9,7) left, a block on (6,7). In the claim
  // pass of a turn-back step every crawler claims straight on, so F and G both claim C's cell. F is
  // reversed, backs onto the block and eats it: meal_timer is 1100 again and the others choose
  // normally. C's own cell counts 2: it turns around and, still crowded, stays. G cannot enter C's
  // cell and turns around.
  blank_world(0, 0);
  set_fed_count(3);
  objects[0][7][7] = object_of(OBJ_CRAWLER, DIR_RIGHT);
  objects[0][7][8] = object_of(OBJ_CRAWLER, DIR_UP);
  objects[0][7][9] = object_of(OBJ_CRAWLER, DIR_LEFT);
  objects[0][7][6] = object_of(OBJ_BLOCK);
  meal_timer = 0;
  step_crawlers(1, 1);
  EXPECT_EQ(objects[0][7][6], object_of(OBJ_CRAWLER, DIR_LEFT));
  EXPECT_EQ(objects[0][7][7], object_of(OBJ_NONE, DIR_LEFT));  // kind cleared, bits stay
  EXPECT_EQ(objects[0][7][8], object_of(OBJ_CRAWLER, DIR_UP));
  EXPECT_EQ(objects[0][7][10], object_of(OBJ_CRAWLER, DIR_RIGHT));
  EXPECT_EQ(fed_count(), 4);
  EXPECT_EQ(fed_timer, 1200);
  EXPECT_EQ(meal_timer, 1100);
}

TEST_F(TimedTest, TurnBackAtTheRoomEdgeStaysInside) {
  // A crawler on the room's left column that last moved right: the turn-back step reverses it to the
  // left, out of the room. It stays put (with the reversed bits) instead of leaving the room.
  blank_world(0, 0);
  objects[0][8][6] = object_of(OBJ_CRAWLER, DIR_RIGHT);
  meal_timer = 0;
  step_crawlers(1, 1);
  EXPECT_EQ(objects[0][8][6], object_of(OBJ_CRAWLER, DIR_LEFT));
  EXPECT_EQ(obj_kind(objects[0][8][5]), OBJ_NONE);
  EXPECT_EQ(meal_timer, -1);
  // Room (0,0): the first crawler (1,0) backs off to (0,0); the second (3,0) goes straight on,
  // which would leave the plane: it stays, direction unchanged.
  objects[0][0][1] = object_of(OBJ_CRAWLER, DIR_RIGHT);
  objects[0][0][3] = object_of(OBJ_CRAWLER, DIR_UP);
  meal_timer = 0;
  step_crawlers(0, 0);
  EXPECT_EQ(objects[0][0][0], object_of(OBJ_CRAWLER, DIR_LEFT));
  EXPECT_EQ(obj_kind(objects[0][0][1]), OBJ_NONE);
  EXPECT_EQ(objects[0][0][3], object_of(OBJ_CRAWLER, DIR_UP));
  EXPECT_EQ(obj_kind(objects[0][23][3]), OBJ_NONE);
}

TEST_F(TimedTest, TurnBackIgnoresWallsAndReplacesObjects) {
  blank_world(0, 0);
  objects[0][8][8] = object_of(OBJ_CRAWLER, DIR_RIGHT);
  objects[0][8][10] = object_of(OBJ_CRAWLER, DIR_UP);
  terrain[0][7][10] = TERRAIN_WALL;             // straight on into a wall
  objects[0][8][7] = object_of(OBJ_BREAKABLE);  // the first one backs onto a breakable
  meal_timer = 0;
  step_crawlers(1, 1);
  EXPECT_EQ(obj_kind(objects[0][8][7]), OBJ_CRAWLER);
  EXPECT_EQ(obj_dir(objects[0][8][7]), DIR_LEFT);
  EXPECT_EQ(obj_kind(objects[0][7][10]), OBJ_CRAWLER);
  EXPECT_EQ(meal_timer, -1);
}

TEST_F(TimedTest, KeyWaitsForTheMoveLockAndTheFlash) {
  player_x = 13;  // (13,20), a plain move to the right is possible from the start cell's neighbour
  pending_key = 'a';
  update_world(16);
  EXPECT_EQ(player_x, 12);
  EXPECT_EQ(move_lock, 80);
  pending_key = 'd';
  int updates = 0;
  while (pending_key != 0 && updates < 100) {
    update_world(16);
    updates++;
  }
  EXPECT_EQ(updates, 5);  // 80 -> 64 -> 48 -> 32 -> 16 -> 0, then dispatched
  EXPECT_EQ(player_x, 13);

  // A fire that turns nothing holds the next key for 50 ms, one that zaps for 150 ms.
  set_has_wand(1);
  move_lock = 0;
  pending_key = 'z';
  update_world(16);
  EXPECT_EQ(fire_timer, 50);
  pending_key = 'q';  // an unused key is still consumed once dispatched
  updates = 0;
  while (pending_key != 0) {
    update_world(10);
    updates++;
  }
  EXPECT_EQ(updates, 5);
}

TEST_F(TimedTest, FedCountStartsWithTheWand) {
  update_world(16);
  EXPECT_EQ(fed_count(), -1);
  set_has_wand(1);
  update_world(16);
  EXPECT_EQ(fed_count(), 0);
}

TEST_F(TimedTest, WinTimerAndLastSteps) {
  blank_world(0, 0);
  set_fed_count(29);
  set_has_wand(1);
  objects[0][8][7] = object_of(OBJ_CRAWLER, DIR_RIGHT);
  objects[0][8][8] = object_of(OBJ_BLOCK);
  crawler_timer = 0;
  update_world(16);  // eats: fed_count 30
  EXPECT_EQ(fed_count(), 30);
  EXPECT_EQ(meal_timer, 1100);
  EXPECT_EQ(win_timer(), 16);
  // The meal allows the steps inside its 1100 ms: one normal step at 630 ms.
  for (int i = 0; i < 100; i++) update_world(16);
  EXPECT_EQ(win_timer(), 16 + 1600);
  EXPECT_EQ(meal_timer, 0);
  const auto where = find_crawler(0);
  EXPECT_EQ(where, std::make_pair(9, 8));
  for (int i = 0; i < 100; i++) update_world(250);
  EXPECT_EQ(find_crawler(0), where);  // stopped for good
  EXPECT_EQ(win_timer(), 16 + 1600 + 25000);
}

}  // namespace
