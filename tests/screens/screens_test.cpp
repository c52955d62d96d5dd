// The non-play screens: transitions, the intro countdown, the menu's enabled rules and moves, and
// "SAVE AND QUIT".
#include "game/screens.h"

#include "game/shell.h"

#include <gtest/gtest.h>
#include <string.h>

#include <climits>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "save/save.h"
#include "save_fixture.h"
#include "world/history.h"
#include "world/keys.h"
#include "world/life_cycle.h"
#include "world/shell_state.h"
#include "world/world.h"

namespace {

// The shell as at program start, with the given game and wand flags.
void start(int in_progress, int wand) {
  reset_game_globals();
  new_game();
  game_in_progress = in_progress;
  set_has_wand(wand);
  // The wand is only ever taken with a checkpoint; the restore needs one.
  if (wand) save_state(wand_checkpoint);
}

std::vector<uint8_t> world_bytes() {
  std::vector<uint8_t> v(sizeof terrain + sizeof objects + PROGRESS_SIZE + 3);
  memcpy(v.data(), terrain, sizeof terrain);
  memcpy(v.data() + sizeof terrain, objects, sizeof objects);
  memcpy(v.data() + sizeof terrain + sizeof objects, progress, PROGRESS_SIZE);
  v[v.size() - 3] = (uint8_t)player_x;
  v[v.size() - 2] = (uint8_t)player_y;
  v[v.size() - 1] = (uint8_t)player_plane;
  return v;
}

}  // namespace

TEST(ScreensMenu, ItemTexts) {
  static const char *const want[] = {"CONTINUE GAME", "RESTORE FROM WAND GET", "START NEW GAME",
                                     "CREDITS", "SAVE AND QUIT"};
  for (int i = 0; i < MENU_ITEM_COUNT; i++) EXPECT_STREQ(menu_item_texts[i], want[i]);
}

TEST(ScreensMenu, EnabledRules) {
  static const struct {
    int in_progress, wand;
    int want[MENU_FLAG_SLOTS];
  } cases[] = {
      {0, 0, {0, 0, 1, 1, 1, 1, 1, 1}},
      {1, 0, {1, 0, 1, 1, 1, 1, 1, 1}},
      {0, 1, {0, 1, 1, 1, 1, 1, 1, 1}},
      {1, 1, {1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const auto &c : cases) {
    start(c.in_progress, c.wand);
    int flags[MENU_FLAG_SLOTS];
    memset(flags, 0x55, sizeof flags);
    menu_enabled(flags);
    for (int i = 0; i < MENU_FLAG_SLOTS; i++)
      EXPECT_EQ(flags[i], c.want[i])
          << "game " << c.in_progress << " wand " << c.wand << " slot " << i;
  }
}

TEST(ScreensMenu, MoveWrapsAndSkipsDisabledItems) {
  static const struct {
    int in_progress, wand, from, step, want;
  } cases[] = {
      // Only the three fixed items: 2, 3, 4 in a ring.
      {0, 0, 2, -1, 4},
      {0, 0, 4, +1, 2},
      {0, 0, 2, +1, 3},
      {0, 0, 3, +1, 4},
      {0, 0, 3, -1, 2},
      // A game but no wand: 's' on "CONTINUE GAME" jumps straight to "START NEW GAME".
      {1, 0, 0, +1, 2},
      {1, 0, 2, -1, 0},
      {1, 0, 4, +1, 0},
      {1, 0, 0, -1, 4},
      // Everything enabled.
      {1, 1, 0, +1, 1},
      {1, 1, 1, +1, 2},
      {1, 1, 4, +1, 0},
      {1, 1, 0, -1, 4},
      {1, 1, 2, -1, 1},
      // The wand without a game (a game started and restored keeps both; this is the flag alone).
      {0, 1, 4, +1, 1},
      {0, 1, 1, -1, 4},
      {0, 1, 2, -1, 1},
  };
  for (const auto &c : cases) {
    start(c.in_progress, c.wand);
    menu_selection = c.from;
    menu_move(c.step);
    EXPECT_EQ(menu_selection, c.want) << "game " << c.in_progress << " wand " << c.wand << ": from "
                                      << c.from << " step " << c.step;
  }
}

TEST(ScreensMenu, ArrowLettersMoveTheSelection) {
  start(0, 0);
  screen_state = SCREEN_MENU;
  menu_key('w');
  EXPECT_EQ(menu_selection, MENU_SAVE_QUIT);
  menu_key('s');
  EXPECT_EQ(menu_selection, MENU_NEW_GAME);
  menu_key('s');
  EXPECT_EQ(menu_selection, MENU_CREDITS);
}

// One key on one screen: where it leads and what it leaves.
TEST(ScreensTransitions, Table) {
  static const struct {
    const char *name;
    int state, selection, key;
    int want_state, want_selection, want_in_progress;
  } cases[] = {
      {"intro, Return", SCREEN_INTRO, 2, 13, SCREEN_MENU, 2, 0},
      {"intro, letter", SCREEN_INTRO, 2, 'q', SCREEN_MENU, 2, 0},
      {"intro, Escape", SCREEN_INTRO, 2, 27, SCREEN_MENU, 2, 0},
      {"intro, 's' only leaves the intro", SCREEN_INTRO, 2, 's', SCREEN_MENU, 2, 0},
      {"credits, any key keeps the selection", SCREEN_CREDITS, 3, 'x', SCREEN_MENU, 3, 0},
      {"credits, Return does not act", SCREEN_CREDITS, 3, 13, SCREEN_MENU, 3, 0},
      {"menu, credits by Return", SCREEN_MENU, 3, 13, SCREEN_CREDITS, 3, 0},
      {"menu, credits by Space", SCREEN_MENU, 3, 32, SCREEN_CREDITS, 3, 0},
      {"menu, credits by line feed", SCREEN_MENU, 3, 10, SCREEN_CREDITS, 3, 0},
      {"menu, new game", SCREEN_MENU, 2, 13, SCREEN_PLAYING, 2, 1},
      {"menu, Escape does nothing", SCREEN_MENU, 2, 27, SCREEN_MENU, 2, 0},
      {"menu, 'a' does nothing", SCREEN_MENU, 2, 'a', SCREEN_MENU, 2, 0},
      {"menu, 'd' does nothing", SCREEN_MENU, 2, 'd', SCREEN_MENU, 2, 0},
      {"menu, keypad-like code does nothing", SCREEN_MENU, 2, 0x4000004F, SCREEN_MENU, 2, 0},
  };
  for (const auto &c : cases) {
    start(0, 0);
    screen_state = c.state;
    menu_selection = c.selection;
    menu_key(c.key);
    EXPECT_EQ(screen_state, c.want_state) << c.name;
    EXPECT_EQ(menu_selection, c.want_selection) << c.name;
    EXPECT_EQ(game_in_progress, c.want_in_progress) << c.name;
    EXPECT_EQ(intro_timer_ms, 1500) << c.name;
  }
}

TEST(ScreensTransitions, ContinueKeepsTheWorld) {
  start(1, 0);
  player_x = 3;  // a world that differs from the new game's
  objects[0][0][0] = OBJ_BLOCK;
  pending_key = 0;
  std::vector<uint8_t> before = world_bytes();
  screen_state = SCREEN_MENU;
  menu_selection = MENU_CONTINUE;
  menu_key(13);
  EXPECT_EQ(screen_state, SCREEN_PLAYING);
  EXPECT_EQ(game_in_progress, 1);
  EXPECT_EQ(world_bytes(), before);
}

TEST(ScreensTransitions, NewGameDiscardsWorldAndHistory) {
  start(0, 0);
  std::vector<uint8_t> fresh = world_bytes();
  player_x = 3;
  player_y = 3;
  objects[1][5][5] = OBJ_CRAWLER;
  set_blocks_carried(4);
  push_undo(1, 1, 0);
  push_undo(2, 1, 1);
  screen_state = SCREEN_MENU;
  menu_selection = MENU_NEW_GAME;
  menu_key(13);
  EXPECT_EQ(screen_state, SCREEN_PLAYING);
  EXPECT_EQ(game_in_progress, 1);
  EXPECT_EQ(undo_depth(), 0);
  EXPECT_EQ(world_bytes(), fresh);
}

// With a game in progress one stray Return on "START NEW GAME" must not wipe it: the item asks, a
// move of the selection takes the question back, and only a second Return in a row starts anew.
TEST(ScreensTransitions, NewGameWithAGameInProgressAsksFirst) {
  start(1, 0);
  std::vector<uint8_t> fresh = world_bytes();
  player_x = 3;
  player_y = 3;
  push_undo(1, 1, 0);
  const std::vector<uint8_t> played = world_bytes();
  screen_state = SCREEN_MENU;
  menu_selection = MENU_NEW_GAME;
  EXPECT_STREQ(menu_item_label(MENU_NEW_GAME), "START NEW GAME");

  menu_key(KEY_RETURN);
  EXPECT_EQ(screen_state, SCREEN_MENU) << "started without asking";
  EXPECT_EQ(world_bytes(), played);
  EXPECT_EQ(undo_depth(), 1);
  EXPECT_STREQ(menu_item_label(MENU_NEW_GAME), "SURE? RETURN AGAIN");
  EXPECT_STREQ(menu_item_label(MENU_CREDITS), "CREDITS");

  // Away and back: the question is gone, so the next Return asks again.
  menu_key(KEY_GO_UP);
  EXPECT_STREQ(menu_item_label(MENU_NEW_GAME), "START NEW GAME");
  menu_key(KEY_GO_DOWN);
  ASSERT_EQ(menu_selection, MENU_NEW_GAME);
  menu_key(KEY_SPACE);
  EXPECT_EQ(screen_state, SCREEN_MENU) << "a move did not take the question back";
  EXPECT_EQ(world_bytes(), played);

  // Any of the choosing keys answers it.
  menu_key(KEY_SPACE);
  EXPECT_EQ(screen_state, SCREEN_PLAYING);
  EXPECT_EQ(world_bytes(), fresh);
  EXPECT_EQ(undo_depth(), 0);
  EXPECT_STREQ(menu_item_label(MENU_NEW_GAME), "START NEW GAME");
}

TEST(ScreensTransitions, RestoreLoadsTheCheckpointAndEmptiesHistory) {
  start(1, 0);
  player_x = 20;
  player_y = 22;
  player_plane = 1;
  set_has_wand(1);
  objects[1][22][20] = 0;
  save_state(wand_checkpoint);
  std::vector<uint8_t> at_checkpoint = world_bytes();
  // Play on: move, change things, enter rooms.
  player_x = 2;
  player_plane = 0;
  objects[0][1][1] = OBJ_BLOCK;
  set_zap_count(9);
  push_undo(0, 0, 0);
  player_facing = 0;
  screen_state = SCREEN_MENU;
  menu_selection = MENU_RESTORE;
  menu_key(' ');
  EXPECT_EQ(screen_state, SCREEN_PLAYING);
  EXPECT_EQ(game_in_progress, 1);
  EXPECT_EQ(undo_depth(), 0);
  EXPECT_EQ(world_bytes(), at_checkpoint);
  EXPECT_EQ(player_facing, 0);  // a restore leaves the facing alone
  EXPECT_EQ(room_x, 3);
  EXPECT_EQ(room_y, 3);
}

// An empty save file: nothing to load, yet "CONTINUE GAME" is offered and goes on with the new world.
TEST(ScreensTransitions, EmptySaveFileOffersContinueWithTheNewWorld) {
  SaveDir d;
  write_file(d.file, {});
  start(0, 0);
  std::vector<uint8_t> fresh = world_bytes();
  load_saved_game();
  int flags[MENU_FLAG_SLOTS];
  menu_enabled(flags);
  EXPECT_EQ(flags[MENU_CONTINUE], 1);
  EXPECT_EQ(flags[MENU_RESTORE], 0);
  screen_state = SCREEN_MENU;
  menu_selection = MENU_CONTINUE;
  menu_key(13);
  EXPECT_EQ(screen_state, SCREEN_PLAYING);
  EXPECT_EQ(world_bytes(), fresh);
}

// ---- The intro countdown and the order of key and countdown ----

TEST(ScreensIntro, Lasts94FramesOf16Ms) {
  start(0, 0);
  std::vector<int> timers;
  int frames = 0;
  while (screen_state == SCREEN_INTRO && frames < 1000) {
    screen_update(0.016f);
    timers.push_back(intro_timer_ms);
    frames++;
  }
  EXPECT_EQ(frames, 94);
  ASSERT_EQ(timers.size(), 94u);
  EXPECT_EQ(timers[0], 1484);
  EXPECT_EQ(timers[1], 1468);
  EXPECT_EQ(timers[92], 12);
  EXPECT_EQ(timers[93], -4);
  EXPECT_EQ(screen_state, SCREEN_MENU);
  // It is never refilled, and it no longer runs.
  screen_update(0.016f);
  EXPECT_EQ(intro_timer_ms, -4);
}

TEST(ScreensIntro, TimerTruncatesEachFrame) {
  start(0, 0);
  screen_update(0.0159f);  // 1500 - 15.9 = 1484.1, truncated
  EXPECT_EQ(intro_timer_ms, 1484);
  screen_update(0.0f);
  EXPECT_EQ(intro_timer_ms, 1484);
  screen_update(2.0f);
  EXPECT_EQ(intro_timer_ms, -516);
  EXPECT_EQ(screen_state, SCREEN_MENU);
}

TEST(ScreensIntro, FrameTimesBeyondAnIntSaturate) {
  static const struct {
    float dt;
    int want_timer, want_screen;
  } cases[] = {
      {1e30f, INT_MIN, SCREEN_MENU},
      {-1e30f, INT_MAX, SCREEN_INTRO},  // a clock running backwards only lengthens the intro
      {std::numeric_limits<float>::quiet_NaN(), 0, SCREEN_MENU},
      {std::numeric_limits<float>::infinity(), INT_MIN, SCREEN_MENU},
  };
  for (const auto &c : cases) {
    start(0, 0);
    screen_update(c.dt);
    EXPECT_EQ(intro_timer_ms, c.want_timer) << c.dt;
    EXPECT_EQ(screen_state, c.want_screen) << c.dt;
  }
}

TEST(ScreensIntro, KeyLeavesTheIntroBeforeTheCountdownAndKeepsTheTimer) {
  start(0, 0);
  screen_update(0.016f);
  pending_key = 13;
  screen_update(0.016f);
  EXPECT_EQ(pending_key, 0);
  EXPECT_EQ(screen_state, SCREEN_MENU);
  EXPECT_EQ(intro_timer_ms, 1484);  // the countdown did not run in the frame the key left it
  EXPECT_EQ(game_in_progress, 0);   // Return only left the intro
  // A second Return acts on the menu.
  pending_key = 13;
  screen_update(0.016f);
  EXPECT_EQ(screen_state, SCREEN_PLAYING);
  EXPECT_EQ(intro_timer_ms, 1484);
}

TEST(ScreensIntro, NoKeyNoChangeOutsideTheIntro) {
  start(0, 0);
  screen_state = SCREEN_CREDITS;
  screen_update(1.0f);
  EXPECT_EQ(screen_state, SCREEN_CREDITS);
  EXPECT_EQ(intro_timer_ms, 1500);
}

// ---- SAVE AND QUIT ----

TEST(ScreensQuitDeathTest, WithoutAGameWritesNothing) {
  SaveDir d;
  start(0, 0);
  screen_state = SCREEN_MENU;
  menu_selection = MENU_SAVE_QUIT;
  EXPECT_EXIT(menu_key(13), testing::ExitedWithCode(0), "");
  EXPECT_TRUE(d.names().empty());
}

TEST(ScreensQuitDeathTest, WithAGameSavesThenExits) {
  SaveDir d;
  start(1, 0);
  push_undo(1, 2, 0);
  push_undo(3, 3, 1);
  screen_state = SCREEN_MENU;
  menu_selection = MENU_SAVE_QUIT;
  EXPECT_EXIT(menu_key(13), testing::ExitedWithCode(0), "");
  EXPECT_EQ(d.names(), std::vector<std::string>{"save.dat"});
  EXPECT_EQ(std::filesystem::file_size(d.file), 2 * STATE_RECORD_SIZE + 2 * UNDO_RECORD_SIZE);
}

// A save that cannot be written keeps the game: the menu stays, with its selection, and the reason
// is said (on stderr here; the message box has no display to go to, so it returns at once).
TEST(ScreensQuitDeathTest, StaysOnTheMenuWhenTheSaveFails) {
  SaveDir d;
  std::filesystem::create_directories(d.file + "/x");
  start(1, 0);
  screen_state = SCREEN_MENU;
  menu_selection = MENU_SAVE_QUIT;
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        menu_key(13);
        exit(screen_state == SCREEN_MENU && menu_selection == MENU_SAVE_QUIT ? 7 : 8);
      },
      testing::ExitedWithCode(7), "cannot save the game to .*save.dat");
  EXPECT_TRUE(std::filesystem::is_directory(d.file + "/x"));
}

// The restore is offered only with a checkpoint to restore; all zero bytes are none, and choosing
// the item anyway (it cannot be reached, but the action does not rely on that) changes nothing.
TEST(ScreensMenu, NoRestoreWithoutACheckpoint) {
  start(1, 1);
  memset(wand_checkpoint.bytes, 0, sizeof wand_checkpoint.bytes);
  int flags[MENU_FLAG_SLOTS];
  menu_enabled(flags);
  EXPECT_EQ(flags[MENU_RESTORE], 0);
  screen_state = SCREEN_MENU;
  menu_selection = MENU_CONTINUE;
  menu_move(+1);
  EXPECT_EQ(menu_selection, MENU_NEW_GAME);
  std::vector<uint8_t> before = world_bytes();
  menu_selection = MENU_RESTORE;
  menu_key(13);
  EXPECT_EQ(world_bytes(), before);
  EXPECT_EQ(screen_state, SCREEN_MENU);
}
