// The world's list of what happened: each rule that changes something notes it once, a rule that
// changes nothing notes nothing (or a bump, for a move that went nowhere), and the list is bounded.
#include <string>

#include "world/happenings.h"
#include "world_fixture.h"

namespace {

using HappeningsTest = WorldTest;

std::string names() {
  static const char *const kNames[HAPPEN_KIND_COUNT] = {
      "step", "bump", "take", "put",  "power", "door",     "smash", "portal",
      "wand", "fire", "turn", "undo", "eat",   "eat_last", "win"};
  std::string out;
  for (int i = 0; i < happened_count; ++i)
    out += std::string(out.empty() ? "" : " ") + kNames[happened[i]];
  return out;
}

void beam_on(int x, int y, int dir, int colour) { beams[y][x][dir] = int8_t(colour); }

struct happening_case {
  const char *name;
  void (*setup)();   // a blank world, the player on (8, 8) of plane 0
  const char *keys;  // through play_key, one after another
  const char *want;
};

void nothing() {}
void wall_right() { terrain[0][8][9] = TERRAIN_WALL; }
void door_right() { terrain[0][8][9] = TERRAIN_DOOR; }
void door_right_red() {
  door_right();
  beam_on(8, 8, DIR_DOWN, COLOUR_RED);
}
void breakable_right() { objects[0][8][9] = object_of(OBJ_BREAKABLE); }
void breakable_right_yellow() {
  breakable_right();
  beam_on(8, 8, DIR_UP, COLOUR_YELLOW);
}
void emitter_right() { objects[0][8][9] = emitter(COLOUR_RED, DIR_UP); }
void portal_right() { terrain[0][8][9] = TERRAIN_PORTAL; }
void wand_right() { objects[0][8][9] = object_of(OBJ_WAND); }
void block_here() { objects[0][8][8] = object_of(OBJ_BLOCK); }
// A block in hand over an empty socket; the room's only socket, so filling it powers the room.
void socket_here() {
  terrain[0][8][8] = TERRAIN_SOCKET;
  set_blocks_carried(1);
}
// Two sockets in the room: filling one leaves it off.
void socket_here_and_another() {
  socket_here();
  terrain[0][10][10] = TERRAIN_SOCKET;
}
void mirror_in_hand() { set_mirrors_carried(1); }
void wand_in_hand() { set_has_wand(1); }
// A red emitter at (2, 8) of the powered room (0, 1) shooting right, the player in its beam facing
// left (toward it): fire turns it.
void wand_in_red_beam() {
  wand_in_hand();
  player_x = 5;
  objects[0][8][2] = emitter(COLOUR_RED, DIR_RIGHT);
  power_room(0, 1);
  player_facing = DIR_LEFT;
  recompute_derived();
  trace_beams();
}

TEST_F(HappeningsTest, EachRuleNotesWhatItDid) {
  const happening_case cases[] = {
      {"a step", nothing, "d", "step"},
      {"into a wall", wall_right, "d", "bump"},
      {"into a closed door", door_right, "d", "bump"},
      {"a door opened by red", door_right_red, "d", "door"},
      {"into a breakable", breakable_right, "d", "bump"},
      {"a breakable smashed by yellow", breakable_right_yellow, "d", "smash"},
      {"into an emitter", emitter_right, "d", "bump"},
      {"through a portal", portal_right, "d", "portal"},
      {"onto the wand", wand_right, "d", "wand"},
      {"a block taken", block_here, "x", "take"},
      {"nothing to take or put", nothing, "x", ""},
      {"the last socket filled", socket_here, "x", "put power"},
      {"a socket filled, another empty", socket_here_and_another, "x", "put"},
      {"a block taken back off the last socket", socket_here, "xx", "put power take"},
      {"a mirror placed, turned, taken", mirror_in_hand, "ccc", "put turn take"},
      {"no mirror to handle", nothing, "c", ""},
      {"fire without the wand", nothing, "z", ""},
      {"fire turning nothing", wand_in_hand, "z", "fire"},
      {"fire turning an emitter", wand_in_red_beam, "z", "fire turn"},
      {"undo with no room behind", nothing, "\b", ""},
      {"escape", nothing, "\x1b", ""},
  };
  for (const happening_case &c : cases) {
    blank_world();
    c.setup();
    clear_happenings();
    for (const char *k = c.keys; *k; ++k) play_key(*k);
    EXPECT_EQ(names(), c.want) << c.name;
  }
}

TEST_F(HappeningsTest, UndoOfARoomIsNoted) {
  blank_world(5, 8);
  play_key('d');  // into room (1, 1): an undo record
  clear_happenings();
  play_key('\b');
  EXPECT_EQ(names(), "undo");
}

// The crawler of the built-in map eats a block put in its way; the meal that reaches the goal is the
// last one, and the win comes WIN_FANFARE_MS into the ending, once.
TEST_F(HappeningsTest, MealsAndTheWin) {
  for (int fed_before : {4, 29}) {
    start_fresh();
    set_has_wand(1);
    set_fed_count(static_cast<int16_t>(fed_before));
    // The crawler starts on (14, 21) moving up: a block on (14, 20) is its first meal.
    objects[0][20][14] = object_of(OBJ_BLOCK);
    clear_happenings();
    update_world(16);
    EXPECT_EQ(names(), fed_before == 29 ? "eat_last" : "eat") << "fed before " << fed_before;
  }
  clear_happenings();
  for (int ms = 0; ms < WIN_FANFARE_MS + 1000; ms += 100) update_world(100);
  EXPECT_EQ(names(), "win");
}

TEST_F(HappeningsTest, TheListIsBoundedAndResets) {
  for (int i = 0; i < HAPPENED_MAX + 5; ++i) note_happening(HAPPEN_STEP);
  EXPECT_EQ(happened_count, HAPPENED_MAX);
  note_happening(HAPPEN_WIN);
  EXPECT_EQ(happened[HAPPENED_MAX - 1], HAPPEN_STEP) << "a full list takes nothing more";
  reset_world_globals();
  EXPECT_EQ(happened_count, 0);
}

}  // namespace
