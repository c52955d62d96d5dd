// golden_save SCENARIO: writes the save file of one prepared game state for the screenshot tests,
// at the path the game itself uses (set XDG_DATA_HOME first). The world is built by the rules
// (new_game, then direct edits of the player and the progress block), so the file is exactly what
// the game would have written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "save/save.h"
#include "world/beams.h"
#include "world/history.h"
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
  if (argc != 2 && argc != 5) {
    std::fprintf(stderr,
                 "usage: golden_save menu|beams|panel|checkpoint|feeding|sockets|win\n"
                 "       golden_save colours [ROOM_X ROOM_Y PLANE]\n");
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
    // The start room with its socket filled and a second one empty, a closed and an open door in
    // its bottom wall and a mirror of each orientation. The crawler waits in the niche (as for
    // "feeding") so that it cannot eat the block; the wand is not taken, so nothing shows beside it.
    objects[0][21][14] = obj_with_kind(objects[0][21][14], OBJ_NONE);
    objects[0][23][14] = obj_with_dir(obj_with_kind(objects[0][23][14], OBJ_CRAWLER), DIR_RIGHT);
    objects[0][19][15] = obj_with_kind(objects[0][19][15], OBJ_BLOCK);
    terrain[0][20][16] = TERRAIN_SOCKET;
    terrain[0][23][12] = TERRAIN_DOOR;
    terrain[0][23][16] = TERRAIN_OPEN_DOOR;
    objects[0][22][15] = obj_with_dir(obj_with_kind(0, OBJ_MIRROR), 0);
    objects[0][22][17] = obj_with_dir(obj_with_kind(0, OBJ_MIRROR), 1);
    put_player(12, 20, 0);
  } else if (s == "colours") {
    // A room rebuilt to show a beam of each of the five colours: five emitters down its left side
    // aiming right, and in its top row a closed door, an open door and a filled socket (which
    // switches the room on). Room x, y and plane may follow: the same room anywhere in the world,
    // under that room's tint.
    int rx = argc > 4 ? std::atoi(argv[2]) : 0, ry = argc > 4 ? std::atoi(argv[3]) : 0;
    int plane = argc > 4 ? std::atoi(argv[4]) : 0;
    static const char *const room[6] = {"|DOS.|", "r.....", "g.....", "o.....", "y.....", "p....."};
    static const int colour_of[] = {COLOUR_RED, COLOUR_GREEN, COLOUR_ORANGE, COLOUR_YELLOW,
                                    COLOUR_PURPLE};
    for (int r = 0; r < ROOM_SIZE; r++)
      for (int c = 0; c < ROOM_SIZE; c++) {
        int x = ROOM_SIZE * rx + c, y = ROOM_SIZE * ry + r;
        char k = room[r][c];
        terrain[plane][y][x] = k == '|'   ? TERRAIN_WALL
                               : k == 'D' ? TERRAIN_DOOR
                               : k == 'O' ? TERRAIN_OPEN_DOOR
                               : k == 'S' ? TERRAIN_SOCKET
                                          : TERRAIN_FLOOR;
        uint8_t o = 0;
        if (k == 'S') o = obj_with_kind(0, OBJ_BLOCK);
        if (r > 0 && c == 0)
          o = obj_with_colour(obj_with_dir(obj_with_kind(0, OBJ_EMITTER), DIR_RIGHT),
                              colour_of[r - 1]);
        objects[plane][y][x] = o;
      }
    put_player(ROOM_SIZE * rx + 4, ROOM_SIZE * ry, plane);
  } else if (s == "win") {
    // All 30 blocks eaten, 12 s into the ending: the fade is opaque, "YOU WIN" follows.
    set_has_wand(1);
    set_fed_count(30);
    set_win_timer(12000);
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
  std::fclose(f);
  return 0;
}
