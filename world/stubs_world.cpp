// Stand-ins until the world's own sources land; each definition moves to its real home.
#include "world/actions.h"
#include "world/beams.h"
#include "world/history.h"
#include "world/movement.h"
#include "world/timed.h"
#include "world/world.h"

uint8_t terrain[PLANE_COUNT][MAP_SIZE][MAP_SIZE];
uint8_t objects[PLANE_COUNT][MAP_SIZE][MAP_SIZE];
int8_t beams[MAP_SIZE][MAP_SIZE][4];
uint8_t beam_lit[MAP_SIZE][MAP_SIZE];
uint8_t room_active[ROOM_COUNT];
int32_t player_x, player_y, player_plane, player_facing;
int32_t room_x, room_y;
uint8_t progress[PROGRESS_SIZE];
// Every row pointer is null, so nothing may read the rows; init_game here has an empty body and
// does not.
const char* const map_rows[MAP_ROW_COUNT] = {};
const char emitter_letters[] = "rRPwgGHyYLtTVjoOAa";
void init_game() {}
void new_game() {}
void update_room() {}

void update_room_power() {}
void trace_beams() {}
int trace_beams_to_player(emitter_pos*) { return 0; }
// move_player in movement.cpp passes an uninitialised array and reads it straight away, so all
// COLOUR_COUNT entries must be written even when no beam counts.
void count_beam_colours(uint8_t counts[COLOUR_COUNT]) {
  for (int c = 0; c < COLOUR_COUNT; c++) counts[c] = 0;
}

int32_t move_lock, checkpoint_timer;
void move_player(int, int) {}
void enter_cell(int, int, int) {}

int32_t fire_timer, fire_x, fire_y;
void play_key(int) {}
void get_put_block() {}
void mirror_key() {}
void fire() {}

// meal_timer starts at -1 for idle, because 0 would ask for the turn-back step.
int32_t crawler_timer, fed_timer, meal_timer = -1;
void update_world(int) {}
void step_crawlers(int, int) {}
// -1 means the crawler stays where it is; 0 to 3 would be a direction.
int crawler_choose_dir(const uint8_t[ROOM_SIZE][ROOM_SIZE], int, int, int, int) { return -1; }
bool crawler_can_enter(int, int, int, int) { return false; }

undo_record* undo_stack;
state_record wand_checkpoint;
undo_record* undo_next(const undo_record*) { return nullptr; }
void set_undo_next(undo_record*, undo_record*) {}
// Null is the out-of-memory answer, so a caller must be ready to go without a record.
undo_record* alloc_undo_record() { return nullptr; }
void free_undo_record(undo_record*) {}
void append_undo_record(undo_record*) {}
int undo_depth() { return 0; }
void save_state(state_record&) {}
void load_state(const state_record&) {}
void push_undo(int, int, int) {}
void undo_room() {}
void clear_undo() {}
