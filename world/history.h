#pragma once
// Room history (undo) and whole-world snapshots. Both records are plain byte blocks with fixed
// little-endian layouts; they go to the save file byte for byte.
#include <cstddef>
#include <cstdint>

#include "world/world.h"

// ---- state_record: a snapshot of the whole world ---------------------------------------------------
constexpr int STATE_TERRAIN = 0;     // 1152: terrain, both planes, [plane][y][x] order
constexpr int STATE_OBJECTS = 1152;  // 1152: objects, same order
constexpr int STATE_PROGRESS =
    2304;  // 20: progress, saved_x/y/plane = the player's cell at the snapshot
constexpr int STATE_RECORD_SIZE = 2324;
static_assert(STATE_OBJECTS == STATE_TERRAIN + PLANE_COUNT * PLANE_CELLS);
static_assert(STATE_PROGRESS == STATE_OBJECTS + PLANE_COUNT * PLANE_CELLS);
static_assert(STATE_RECORD_SIZE == STATE_PROGRESS + PROGRESS_SIZE);
// The save file holds these records byte for byte: their layout never changes.
static_assert(STATE_OBJECTS == 1152 && STATE_PROGRESS == 2304 && STATE_RECORD_SIZE == 2324);

struct state_record {
  uint8_t bytes[STATE_RECORD_SIZE];
};
static_assert(sizeof(state_record) == STATE_RECORD_SIZE);

// ---- undo_record: what the player can change inside one room, taken on entering it ---------------
constexpr int UNDO_LINK = 0;       // 8: next older record while in memory; meaningless in a file
constexpr int UNDO_PROGRESS = 8;   // 20: progress at entry; saved_x/y/plane = cell stepped from
constexpr int UNDO_ROOM_X = 28;    // u8: room column 0-3
constexpr int UNDO_ROOM_Y = 29;    // u8: room row 0-3
constexpr int UNDO_PLANE = 30;     // u8: plane 0-1
constexpr int UNDO_DOORS = 31;     // 6: byte i = room row i, bit j = closed door in room column j
constexpr int UNDO_ROW_BAND = 37;  // 144: objects of the room's 6 plane rows, 24 per row
constexpr int UNDO_COLUMN_BAND =
    181;                          // 144: objects of the room's 6 plane columns, 6 per row, 24 rows
constexpr int UNDO_FILLER = 325;  // 3: no meaning
constexpr int UNDO_RECORD_SIZE = 328;
constexpr int UNDO_LINK_SIZE = 8;
static_assert(UNDO_PROGRESS == UNDO_LINK + UNDO_LINK_SIZE);
static_assert(UNDO_ROOM_X == UNDO_PROGRESS + PROGRESS_SIZE);
static_assert(UNDO_DOORS == UNDO_PLANE + 1);
static_assert(UNDO_ROW_BAND == UNDO_DOORS + ROOM_SIZE);
static_assert(UNDO_COLUMN_BAND == UNDO_ROW_BAND + ROOM_SIZE * MAP_SIZE);
static_assert(UNDO_FILLER == UNDO_COLUMN_BAND + MAP_SIZE * ROOM_SIZE);
static_assert(UNDO_RECORD_SIZE == UNDO_FILLER + 3);

struct undo_record {
  uint8_t bytes[UNDO_RECORD_SIZE];
};
static_assert(sizeof(undo_record) == UNDO_RECORD_SIZE);
static_assert(sizeof(undo_record *) <= UNDO_LINK_SIZE);

// ---- Global records -------------------------------------------------------------------------------
// Newest undo record (null when empty); the rest follow through undo_next(). Owned by the world: each
// record is allocated when pushed and freed when popped or cleared. Empty at program start.
extern undo_record *undo_stack;
// Written at every wand pickup, read by the menu's restore; lives for the whole run, all zero bytes at
// program start, never cleared by new_game.
extern state_record wand_checkpoint;

// The link stored at offset 0 of a record in memory.
undo_record *undo_next(const undo_record *rec);
void set_undo_next(undo_record *rec, undo_record *next);
// The allocator behind alloc_undo_record(), std::calloc unless replaced (tests replace it to run the
// out-of-memory path). Must return zero-filled memory or null.
extern void *(*undo_allocator)(std::size_t count, std::size_t size);
// A new zero-filled record (link none), or null when no memory can be had. The caller owns it until
// it is pushed or appended; free it with free_undo_record().
undo_record *alloc_undo_record();
void free_undo_record(undo_record *rec);
// Links rec in as the oldest record (the save file lists records newest first, so reading it in order
// and appending rebuilds the stack). Takes ownership.
void append_undo_record(undo_record *rec);
// Number of records on the stack.
int undo_depth();

// ---- Operations -----------------------------------------------------------------------------------
// Snapshot of the world into rec; also sets saved_x/y/plane of the live progress to the player's cell.
void save_state(state_record &rec);
// Replaces terrain, objects and progress with rec, puts the player on saved_x/y/plane and recomputes
// room, power and beams. player_facing, the timers and the undo stack stay.
void load_state(const state_record &rec);
// Records room (rx, ry) of plane p with the current progress and pushes it. When no memory can be had
// nothing is pushed (the move goes on regardless).
void push_undo(int rx, int ry, int p);
// Pops the newest record and puts its room, doors, progress and the player (facing down) back; does
// nothing on an empty stack.
void undo_room();
// Frees every record; the stack is empty afterwards.
void clear_undo();
