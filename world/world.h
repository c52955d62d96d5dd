#pragma once
// The world model: two planes of 24 x 24 cells, the player, and the saved progress block. Everything
// here is plain global state with one instance for the whole run.
#include <cstdint>

// ---- Geometry -------------------------------------------------------------------------------------
constexpr int PLANE_COUNT = 2;
constexpr int MAP_SIZE = 24;  // cells per side of a plane
constexpr int ROOM_SIZE = 6;  // cells per side of a room
constexpr int ROOMS_PER_SIDE = MAP_SIZE / ROOM_SIZE;
constexpr int ROOM_COUNT = ROOMS_PER_SIDE * ROOMS_PER_SIDE;
constexpr int PLANE_CELLS = MAP_SIZE * MAP_SIZE;  // 576

// Directions: 0 right (+x), 1 up (-y), 2 left (-x), 3 down (+y); the reverse of d is d ^ 2.
constexpr int DIR_RIGHT = 0;
constexpr int DIR_UP = 1;
constexpr int DIR_LEFT = 2;
constexpr int DIR_DOWN = 3;
inline constexpr int step_dx[4] = {1, 0, -1, 0};
inline constexpr int step_dy[4] = {0, -1, 0, 1};

// Room index of room (rx, ry), 0-15.
inline constexpr int room_index(int rx, int ry) { return ry * ROOMS_PER_SIDE + rx; }
// A coordinate taken around the plane edge (-1 becomes 23, 24 becomes 0); valid for -24..47.
inline constexpr int wrap_coord(int c) { return (c + MAP_SIZE) % MAP_SIZE; }

// ---- Terrain codes --------------------------------------------------------------------------------
constexpr uint8_t TERRAIN_WALL = 0;
constexpr uint8_t TERRAIN_DOOR = 1;
constexpr uint8_t TERRAIN_OPEN_DOOR = 2;
constexpr uint8_t TERRAIN_FLOOR = 3;
constexpr uint8_t TERRAIN_SOCKET = 4;
constexpr uint8_t TERRAIN_ARROW_RIGHT = 6;  // an arrow is 6 + the direction it points to
constexpr uint8_t TERRAIN_ARROW_UP = 7;
constexpr uint8_t TERRAIN_ARROW_LEFT = 8;
constexpr uint8_t TERRAIN_ARROW_DOWN = 9;
constexpr uint8_t TERRAIN_PORTAL = 10;
constexpr uint8_t TERRAIN_NEST_LEFT = 14;
constexpr uint8_t TERRAIN_NEST_MIDDLE = 15;
constexpr uint8_t TERRAIN_NEST_RIGHT = 16;

// The codes a cell may hold are 0 to TERRAIN_CODE_COUNT - 1: every one has a tile to draw with, and a
// save file holding any other is refused.
constexpr int TERRAIN_CODE_COUNT = 20;

inline constexpr bool is_arrow(uint8_t t) {
  return t >= TERRAIN_ARROW_RIGHT && t <= TERRAIN_ARROW_DOWN;
}

// ---- The packed object byte: bits 0-2 kind, bits 3-4 direction/orientation, bits 5-7 colour --------
constexpr int OBJ_NONE = 0;
constexpr int OBJ_BREAKABLE = 1;
constexpr int OBJ_BLOCK = 2;
constexpr int OBJ_EMITTER = 3;
constexpr int OBJ_WAND = 4;
constexpr int OBJ_MIRROR = 5;
constexpr int OBJ_CRAWLER = 6;

constexpr uint8_t OBJ_KIND_MASK = 0x07;
constexpr int OBJ_DIR_SHIFT = 3;
constexpr uint8_t OBJ_DIR_MASK = 0x18;
constexpr int OBJ_COLOUR_SHIFT = 5;
constexpr uint8_t OBJ_COLOUR_MASK = 0xe0;

inline constexpr int obj_kind(uint8_t b) { return b & OBJ_KIND_MASK; }
inline constexpr int obj_dir(uint8_t b) { return (b & OBJ_DIR_MASK) >> OBJ_DIR_SHIFT; }
inline constexpr int obj_colour(uint8_t b) { return (b & OBJ_COLOUR_MASK) >> OBJ_COLOUR_SHIFT; }
// The byte b with one field replaced; the other fields stay.
inline constexpr uint8_t obj_with_kind(uint8_t b, int kind) {
  return uint8_t((b & ~OBJ_KIND_MASK) | (kind & OBJ_KIND_MASK));
}
inline constexpr uint8_t obj_with_dir(uint8_t b, int dir) {
  return uint8_t((b & ~OBJ_DIR_MASK) | ((dir << OBJ_DIR_SHIFT) & OBJ_DIR_MASK));
}
inline constexpr uint8_t obj_with_colour(uint8_t b, int colour) {
  return uint8_t((b & ~OBJ_COLOUR_MASK) | ((colour << OBJ_COLOUR_SHIFT) & OBJ_COLOUR_MASK));
}

// ---- Colours (bits 5-7 of an emitter; also the bit of its ability in abilities_used) -------------
constexpr int COLOUR_RED = 0;     // OPEN
constexpr int COLOUR_GREEN = 1;   // THROUGH
constexpr int COLOUR_ORANGE = 3;  // DOUBLE
constexpr int COLOUR_YELLOW = 4;  // SMASH
constexpr int COLOUR_PURPLE = 5;  // ENDPOINT
constexpr int COLOUR_COUNT = 8;

// ---- Grids ---------------------------------------------------------------------------------------
// Saved (state records, undo bands): built by init_game(), changed by the rules. [plane][y][x].
extern uint8_t terrain[PLANE_COUNT][MAP_SIZE][MAP_SIZE];
extern uint8_t objects[PLANE_COUNT][MAP_SIZE][MAP_SIZE];
// Derived for the player's plane, never saved: recomputed by update_room_power() and trace_beams()
// (beams.h). beams[y][x][d] is the colour of the beam crossing the cell in direction d, -1 for none.
extern int8_t beams[MAP_SIZE][MAP_SIZE][4];
extern uint8_t beam_lit[MAP_SIZE][MAP_SIZE];
extern uint8_t room_active[ROOM_COUNT];

// ---- Player --------------------------------------------------------------------------------------
// Set by init_game() from the map's start cell, changed by moves and restores.
extern int32_t player_x, player_y, player_plane, player_facing;
// The player's room, player_x/6 and player_y/6 after every update_room().
extern int32_t room_x, room_y;

// ---- The progress block: 20 bytes, little-endian, copied byte for byte into every record ----------
constexpr int PROGRESS_SIZE = 20;
constexpr int PROGRESS_SAVED_X = 0;      // u8: return column for undo / player column at a snapshot
constexpr int PROGRESS_SAVED_Y = 1;      // u8
constexpr int PROGRESS_SAVED_PLANE = 2;  // u8
constexpr int PROGRESS_RESERVED_A = 3;   // 2 bytes, never touched by a rule
constexpr int PROGRESS_HAS_WAND = 5;     // u8: 1 once the wand was taken
constexpr int PROGRESS_ABILITIES_USED = 6;   // u8: bit c set once the ability of colour c was used
constexpr int PROGRESS_MIRRORS_CARRIED = 7;  // u8
constexpr int PROGRESS_ZAP_COUNT = 8;        // u16: fires that turned at least one emitter
constexpr int PROGRESS_WIN_TIMER = 10;       // u16: ms of play with fed_count above 29
constexpr int PROGRESS_VISITED_ROOMS = 12;   // u16 per plane (12 plane 0, 14 plane 1): bit per room
constexpr int PROGRESS_FED_COUNT = 16;       // s16: -1 after new_game, blocks eaten by crawlers
constexpr int PROGRESS_BLOCKS_CARRIED = 18;  // u8
constexpr int PROGRESS_RESERVED_B = 19;      // 1 byte, never touched by a rule
// Saved with the world; zeroed (fed_count -1) by new_game(), replaced by load_state() and undo_room().
extern uint8_t progress[PROGRESS_SIZE];

// Blocks the crawlers must eat (fed_count) for the win timer to run.
constexpr int FED_GOAL = 30;
// The end of the win sequence: once win_timer has passed it, the game is over (game_over() in
// life_cycle.h). The drawing's timeline, the shell's exit and the save's checks all end here.
constexpr int WIN_OVER_AFTER_MS = 22000;
// The feeding room: room (2, 3) of plane 0, whose crawler eats the blocks and never leaves it.
constexpr int FEEDING_ROOM_X = 2;
constexpr int FEEDING_ROOM_Y = 3;

inline int progress_u8(int off) { return progress[off]; }
inline void set_progress_u8(int off, int v) { progress[off] = uint8_t(v); }
inline int progress_u16(int off) { return progress[off] | (progress[off + 1] << 8); }
inline void set_progress_u16(int off, int v) {
  progress[off] = uint8_t(v);
  progress[off + 1] = uint8_t(v >> 8);
}

inline int saved_x() { return progress_u8(PROGRESS_SAVED_X); }
inline int saved_y() { return progress_u8(PROGRESS_SAVED_Y); }
inline int saved_plane() { return progress_u8(PROGRESS_SAVED_PLANE); }
inline int has_wand() { return progress_u8(PROGRESS_HAS_WAND); }
inline int abilities_used() { return progress_u8(PROGRESS_ABILITIES_USED); }
inline int mirrors_carried() { return progress_u8(PROGRESS_MIRRORS_CARRIED); }
inline int zap_count() { return progress_u16(PROGRESS_ZAP_COUNT); }
inline int win_timer() { return progress_u16(PROGRESS_WIN_TIMER); }
inline int visited_rooms(int plane) { return progress_u16(PROGRESS_VISITED_ROOMS + 2 * plane); }
inline int fed_count() { return int16_t(progress_u16(PROGRESS_FED_COUNT)); }
inline int blocks_carried() { return progress_u8(PROGRESS_BLOCKS_CARRIED); }

inline void set_saved_cell(int x, int y, int plane) {
  set_progress_u8(PROGRESS_SAVED_X, x);
  set_progress_u8(PROGRESS_SAVED_Y, y);
  set_progress_u8(PROGRESS_SAVED_PLANE, plane);
}
inline void set_has_wand(int v) { set_progress_u8(PROGRESS_HAS_WAND, v); }
inline void set_abilities_used(int v) { set_progress_u8(PROGRESS_ABILITIES_USED, v); }
inline void set_mirrors_carried(int v) { set_progress_u8(PROGRESS_MIRRORS_CARRIED, v); }
inline void set_zap_count(int v) { set_progress_u16(PROGRESS_ZAP_COUNT, v); }
inline void set_win_timer(int v) { set_progress_u16(PROGRESS_WIN_TIMER, v); }
inline void set_visited_rooms(int plane, int v) {
  set_progress_u16(PROGRESS_VISITED_ROOMS + 2 * plane, v);
}
inline void set_fed_count(int v) { set_progress_u16(PROGRESS_FED_COUNT, v); }
inline void set_blocks_carried(int v) { set_progress_u8(PROGRESS_BLOCKS_CARRIED, v); }

// ---- The built-in map ------------------------------------------------------------------------------
// 48 row texts, interleaved: row y of plane p is entry y*2 + p. Cell x is character x + x/6 (a space
// separates the four rooms of a row).
constexpr int MAP_ROW_COUNT = PLANE_COUNT * MAP_SIZE;
extern const char *const map_rows[MAP_ROW_COUNT];
// The 18 emitter letters, in the order of their colour and direction table.
extern const char emitter_letters[];

// ---- Operations ----------------------------------------------------------------------------------
// Builds both planes from map_rows and puts the player on the start cell, facing down. Touches
// nothing else (not progress, timers, undo, room_x/room_y or the derived grids).
void init_game();
// init_game with another map of the same form (48 interleaved row texts of at least 27 characters).
// A map without a "p" leaves the player where it is; one without a "z", or with the "z" where the
// nest would leave the plane, gets no nest.
void init_game_from(const char *const rows[MAP_ROW_COUNT]);
// The pure half of init_game_from: writes the map's terrain and objects into the grids given,
// touching no global. An object the map places keeps the colour bits its grid cell held before (the
// live world's grids keep them across new games), so a caller after the map alone passes zeroed
// grids. *start says where the map's "p" is (found false without one).
struct map_start {
  bool found = false;
  int x = 0, y = 0, plane = 0;
};
void build_map(const char *const rows[MAP_ROW_COUNT],
               uint8_t map_terrain[PLANE_COUNT][MAP_SIZE][MAP_SIZE],
               uint8_t map_objects[PLANE_COUNT][MAP_SIZE][MAP_SIZE], map_start *start);
// room_x = player_x/6, room_y = player_y/6.
void update_room();
