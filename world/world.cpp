#include "world/world.h"

#include <cstring>

uint8_t terrain[PLANE_COUNT][MAP_SIZE][MAP_SIZE];
uint8_t objects[PLANE_COUNT][MAP_SIZE][MAP_SIZE];
int8_t beams[MAP_SIZE][MAP_SIZE][4];
uint8_t beam_lit[MAP_SIZE][MAP_SIZE];
uint8_t room_active[ROOM_COUNT];
int32_t player_x, player_y, player_plane, player_facing;
int32_t room_x, room_y;
uint8_t progress[PROGRESS_SIZE];

// Legend: "." and space floor, "|" (and anything unlisted) wall, "D" door, "=" empty socket, a digit a
// socket with a block, "@" "%" a block, "*" breakable, "-" wand, "/" mirror, "&" crawler, "#" portal,
// "> ^ < v" arrows, "p" the start, "z" the nest marker, and the emitter letters.
const char *const map_rows[MAP_ROW_COUNT] = {
    "|||||| |...|| |||.G| |y....",  // plane 0 row 0
    "|||||| .|%.|| |||||| ||||||",  // plane 1 row 0
    "||6D.. |...=| |@|... |||||*",  // plane 0 row 1
    "|.j.|| .|.|.* .|.H.| ||O||.",  // plane 1 row 1
    "D|.||| |***.L |||||| |...|%",  // plane 0 row 2
    "*...|| .T.|.D .y...| |.*.||",  // plane 1 row 2
    "||*||| |***|| |..=.| |..O|T",  // plane 0 row 3
    "|.|||| .||||| .||||| |||..%",  // plane 1 row 3
    "|...|| ||*||9 |V...| |*..|.",  // plane 0 row 4
    "|T.|.. ...... ...... ..D.w|",  // plane 1 row 4
    "|...|| ||.||. ||.... ...=|.",  // plane 0 row 5
    "||||=| |.=||| .=|||| =|||||",  // plane 1 row 5
    "|||||| |..%|. |||||D ||||||",  // plane 0 row 6
    "|||||% |.|..| .||||| ||||||",  // plane 1 row 6
    "|*|D|. H...|. ||P||. |..%||",  // plane 0 row 7
    "|||||. |.|t.| .....| ||%..|",  // plane 1 row 7
    "|...|. |||||| |..2|. |.D|||",  // plane 0 row 8
    "||*a|. |.||%| .||||| ||||.|",  // plane 1 row 8
    "|2..|= |||||| |..=|. ||.|||",  // plane 0 row 9
    "|||..| |.|||| .A%||| *o.O.*",  // plane 1 row 9
    "|o..|. ..===| .D..|. |*....",  // plane 0 row 10
    "g||||| ...... .=|V|| |=.|||",  // plane 1 row 10
    "|||||| ..|||| .||||. ||||||",  // plane 0 row 11
    "%||.=. .=|||| |||||| ||.|.|",  // plane 1 row 11
    "y|||R. ....|| .||||. |T.|%.",  // plane 0 row 12
    "*|||.| |||..| |*|||| ||.|.|",  // plane 1 row 12
    "|9||=. |||... ...... ..0||*",  // plane 0 row 13
    ".|...y ||...| |..|t| ||.|.|",  // plane 1 row 13
    "|.||H. |.|#.. |||*.. ..0|||",  // plane 0 row 14
    ".|*|=. D..#.| |o...% *G.|.*",  // plane 1 row 14
    "*D|||. |.|=.. |3.D.| ||.|||",  // plane 0 row 15
    ".|..|| ||...| |=|||| ||%|.|",  // plane 1 row 15
    ".%|j|. |.|... |..*.| |.||%|",  // plane 0 row 16
    ".||... ||.... |.|||| ||||=|",  // plane 1 row 16
    "|R|||. |A|||| |||||| =..|*|",  // plane 0 row 17
    ".||||* |||.|. ...... ...D.|",  // plane 1 row 17
    "||..|. |||||| >>.v<| |9y|.|",  // plane 0 row 18
    "...... |...|| |||||| |*|D*|",  // plane 1 row 18
    "||.... ..||G| >^>=v| |*.|.|",  // plane 0 row 19
    "|.|||= |r.... *g.||* |....|",  // plane 1 row 19
    "|D.=|| |....| pvz<.| |P|.|H",  // plane 0 row 20
    "*.||.| |===.D ..=|.. ...P.|",  // plane 1 row 20
    "*9||*| |.|||| ^.&.<* ||*|||",  // plane 0 row 21
    "|.|%.| |===.| ||D||| ||..||",  // plane 1 row 21
    "||...D ..|9.| |>^.<. ..D.|O",  // plane 0 row 22
    "|||||| |===.| |..... .|-..|",  // plane 1 row 22
    "||V2|| |.||*| ||#||| |*||||",  // plane 0 row 23
    "||||A| |||||| |.#.|| |||||9",  // plane 1 row 23
};

const char emitter_letters[] = "rRPwgGHyYLtTVjoOAa";

namespace {

constexpr int EMITTER_LETTER_COUNT = 18;
static_assert(sizeof(emitter_letters) == EMITTER_LETTER_COUNT + 1);
constexpr uint8_t emitter_colours[EMITTER_LETTER_COUNT] = {
    COLOUR_RED,    COLOUR_RED,    COLOUR_RED,    COLOUR_RED,    COLOUR_GREEN,  COLOUR_GREEN,
    COLOUR_GREEN,  COLOUR_YELLOW, COLOUR_YELLOW, COLOUR_YELLOW, COLOUR_PURPLE, COLOUR_PURPLE,
    COLOUR_PURPLE, COLOUR_PURPLE, COLOUR_ORANGE, COLOUR_ORANGE, COLOUR_ORANGE, COLOUR_ORANGE};
constexpr uint8_t emitter_dirs[EMITTER_LETTER_COUNT] = {
    DIR_RIGHT, DIR_UP,   DIR_DOWN, DIR_LEFT, DIR_RIGHT, DIR_DOWN,  DIR_LEFT, DIR_DOWN, DIR_RIGHT,
    DIR_LEFT,  DIR_LEFT, DIR_DOWN, DIR_UP,   DIR_RIGHT, DIR_RIGHT, DIR_LEFT, DIR_UP,   DIR_DOWN};

}  // namespace

void init_game() { init_game_from(map_rows); }

void init_game_from(const char *const rows[MAP_ROW_COUNT]) {
  map_start start;
  build_map(rows, terrain, objects, &start);
  if (start.found) {
    player_x = start.x;
    player_y = start.y;
    player_plane = start.plane;
    player_facing = DIR_DOWN;
  }
}

void build_map(const char *const rows[MAP_ROW_COUNT],
               uint8_t map_terrain[PLANE_COUNT][MAP_SIZE][MAP_SIZE],
               uint8_t map_objects[PLANE_COUNT][MAP_SIZE][MAP_SIZE], map_start *start) {
  // Writes terrain t and an object of the given kind and direction; the colour bits stay.
  auto put_cell = [&](int p, int x, int y, uint8_t t, int kind, int dir) {
    map_terrain[p][y][x] = t;
    map_objects[p][y][x] = obj_with_dir(obj_with_kind(map_objects[p][y][x], kind), dir);
  };
  *start = map_start{};
  int z_x = -1, z_y = -1;
  for (int p = 0; p < PLANE_COUNT; p++) {
    for (int y = 0; y < MAP_SIZE; y++) {
      const char *row = rows[y * PLANE_COUNT + p];
      for (int x = 0; x < MAP_SIZE; x++) {
        const char ch = row[x + x / ROOM_SIZE];
        put_cell(p, x, y, TERRAIN_FLOOR, OBJ_NONE, 0);
        if (ch >= '0' && ch <= '9') {
          put_cell(p, x, y, TERRAIN_SOCKET, OBJ_BLOCK, 0);
          continue;
        }
        if (const char *e = std::strchr(emitter_letters, ch); e != nullptr && ch != '\0') {
          const int i = int(e - emitter_letters);
          put_cell(p, x, y, TERRAIN_FLOOR, OBJ_EMITTER, emitter_dirs[i]);
          map_objects[p][y][x] = obj_with_colour(map_objects[p][y][x], emitter_colours[i]);
          continue;
        }
        switch (ch) {
          case '.':
          case ' ': break;
          case 'D': map_terrain[p][y][x] = TERRAIN_DOOR; break;
          case '=': map_terrain[p][y][x] = TERRAIN_SOCKET; break;
          case '@':
          case '%': put_cell(p, x, y, TERRAIN_FLOOR, OBJ_BLOCK, 0); break;
          case '*': put_cell(p, x, y, TERRAIN_FLOOR, OBJ_BREAKABLE, 0); break;
          case '-': put_cell(p, x, y, TERRAIN_FLOOR, OBJ_WAND, 0); break;
          case '/': put_cell(p, x, y, TERRAIN_FLOOR, OBJ_MIRROR, 1); break;
          case '&': put_cell(p, x, y, TERRAIN_FLOOR, OBJ_CRAWLER, 0); break;
          case '#': map_terrain[p][y][x] = TERRAIN_PORTAL; break;
          case '>': map_terrain[p][y][x] = TERRAIN_ARROW_RIGHT; break;
          case '^': map_terrain[p][y][x] = TERRAIN_ARROW_UP; break;
          case '<': map_terrain[p][y][x] = TERRAIN_ARROW_LEFT; break;
          case 'v': map_terrain[p][y][x] = TERRAIN_ARROW_DOWN; break;
          case 'p': *start = map_start{true, x, y, p}; break;
          case 'z':
            z_x = x;
            z_y = y;
            break;
          default: map_terrain[p][y][x] = TERRAIN_WALL; break;
        }
      }
    }
  }

  // The nest is drawn on the three cells below the marker, always on plane 0. A map whose marker is
  // missing or would put the nest off the plane gets no nest.
  if (z_y >= 0 && z_y + 1 < MAP_SIZE && z_x >= 1 && z_x + 1 < MAP_SIZE) {
    for (int i = 0; i < 3; i++)
      map_terrain[0][z_y + 1][z_x - 1 + i] = uint8_t(TERRAIN_NEST_LEFT + i);
  }

  // A crawler starts out along the arrow pointing at it (the higher direction wins); this runs after
  // the nest is written so nest cells never count as arrows.
  for (int p = 0; p < PLANE_COUNT; p++) {
    for (int y = 0; y < MAP_SIZE; y++) {
      for (int x = 0; x < MAP_SIZE; x++) {
        if (obj_kind(map_objects[p][y][x]) != OBJ_CRAWLER) continue;
        for (int l = 0; l < 4; l++) {
          const int nx = x - step_dx[l], ny = y - step_dy[l];
          if (nx < 0 || nx >= MAP_SIZE || ny < 0 || ny >= MAP_SIZE) continue;
          if (map_terrain[p][ny][nx] == TERRAIN_ARROW_RIGHT + l)
            map_objects[p][y][x] = obj_with_dir(map_objects[p][y][x], l);
        }
      }
    }
  }
}

void update_room() {
  room_x = player_x / ROOM_SIZE;
  room_y = player_y / ROOM_SIZE;
}
