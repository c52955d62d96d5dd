// golden_save SCENARIO: writes the save file of one prepared game state for the screenshot tests,
// at the path the game itself uses (set XDG_DATA_HOME first). The world starts from new_game and is
// then edited only in ways play could have brought about: the player on a floor cell, a door
// opened, a block carried into a socket, a crawler elsewhere in its own room, progress values play
// reaches. The game refuses a save holding a world its rules cannot make, so every file is judged
// here the way the game judges it, and a scenario whose file would lose anything fails.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "save/save.h"
#include "world/beams.h"
#include "world/history.h"
#include "world/life_cycle.h"
#include "world/world.h"

namespace {

void put_player(int x, int y, int plane) {
  player_x = x;
  player_y = y;
  player_plane = plane;
  update_room();
  update_room_power();
  set_visited_rooms(plane, visited_rooms(plane) | 1 << room_index(room_x, room_y));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(
        stderr,
        "usage: golden_save menu|beams|panel|checkpoint|feeding|sockets|colours|win|ending\n");
    return 2;
  }
  std::string s = argv[1];
  new_game();
  if (s == "menu") {
    // A game with the wand: the menu offers all five items.
    set_has_wand(1);
    set_fed_count(0);
  } else if (s == "beams") {
    // Just inside the room right of the start room, whose emitters are switched on.
    put_player(18, 22, 0);
  } else if (s == "panel") {
    // In a green beam that was never used; red, yellow and purple used before; blocks carried;
    // most rooms of the plane visited.
    put_player(21, 20, 0);
    set_has_wand(1);
    set_fed_count(3);
    set_abilities_used(1 << 0 | 1 << 4 | 1 << 5);
    set_blocks_carried(3);
    set_visited_rooms(0, 0xffff & ~(1 << 3 | 1 << 9));
  } else if (s == "checkpoint") {
    // One step above the wand: a step down takes it.
    put_player(20, 21, 1);
  } else if (s == "feeding") {
    // At the start, in the feeding room, wand taken and nothing eaten yet: the hungry crawler's
    // picture shows beside it for 2000 of every 15000 ms. The crawler is moved into the niche at
    // the bottom of the room (the portal cell between two walls), facing a wall: with both ways
    // blocked it stays put, so the picture's place does not depend on when it shows.
    set_has_wand(1);
    set_fed_count(0);
    objects[0][21][14] = obj_with_kind(objects[0][21][14], OBJ_NONE);
    objects[0][23][14] = obj_with_dir(obj_with_kind(objects[0][23][14], OBJ_CRAWLER), DIR_RIGHT);
  } else if (s == "sockets") {
    // Room (2, 1) of plane 0 as the map has it: a filled socket above an empty one, so the room is
    // off, and two doors, of which the one in its bottom wall has been opened.
    terrain[0][10][13] = TERRAIN_OPEN_DOOR;
    put_player(13, 8, 0);
  } else if (s == "colours") {
    // Room (0, 2) of plane 0, switched on by the block from its bottom left carried up into its
    // empty socket (put down by the player, so it is marked as such), the door it uncovered
    // opened. Its own emitters then show beams of four colours: red up through the open door,
    // yellow down its left wall, green along the row of the door's top and purple out to the right.
    // The map puts no more than four colours in one room unless the wand turns emitters of several
    // rooms; orange is the one missing here, and "beams" shows it beside red, green and yellow.
    objects[0][16][1] = obj_with_kind(objects[0][16][1], OBJ_NONE);
    objects[0][13][4] = obj_with_dir(obj_with_kind(objects[0][13][4], OBJ_BLOCK), 1);
    terrain[0][15][1] = TERRAIN_OPEN_DOOR;
    put_player(5, 13, 0);
  } else if (s == "win") {
    // All 30 blocks eaten, 12 s into the ending: the fade is opaque, "YOU WIN" follows.
    set_has_wand(1);
    set_fed_count(30);
    set_win_timer(12000);
    set_zap_count(7);
  } else if (s == "ending") {
    // The same 20 s into the ending: "YOU WIN" and the zap count show, the end is 2 s away.
    set_has_wand(1);
    set_fed_count(30);
    set_win_timer(20000);
    set_zap_count(7);
  } else {
    std::fprintf(stderr, "golden_save: unknown scenario \"%s\"\n", s.c_str());
    return 2;
  }
  save_state(wand_checkpoint);
  game_in_progress = 1;
  save_game();
  std::FILE *f = std::fopen(save_file_path(), "rb");
  if (!f) {
    std::fprintf(stderr, "golden_save: no save file at %s\n", save_file_path());
    return 1;
  }
  std::vector<uint8_t> bytes;
  uint8_t buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
    bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  const save_verdict v = judge_save_bytes(bytes.data(), bytes.size());
  if (!v.state_ok || !v.why.empty()) {
    std::fprintf(stderr, "golden_save: the game would not load scenario \"%s\" as written (%s)\n",
                 s.c_str(), v.why.c_str());
    return 1;
  }
  return 0;
}
