/*
 * Copies the world into byte records and back, either whole through save_state and load_state or
 * room by room through a linked undo stack with the newest record first. push_undo stores object
 * bands, doors and progress, and undo_room pops them back into the grids. The player's cell
 * travels inside progress, so both restores copy progress first, then place the player, then
 * recompute power and beams.
 */
#include "world/history.h"

#include <cstdlib>
#include <cstring>

#include "world/beams.h"
#include "world/happenings.h"

undo_record *undo_stack = nullptr;
state_record wand_checkpoint = {};
void *(*undo_allocator)(std::size_t, std::size_t) = std::calloc;

namespace {

// Grid bytes in memory order: [plane][y][x], both planes.
static_assert(sizeof terrain == STATE_OBJECTS - STATE_TERRAIN);
// The copies below use the arrays' own sizes, so a grid larger than its slot would overwrite the
// next one.
static_assert(sizeof objects == STATE_PROGRESS - STATE_OBJECTS);
static_assert(sizeof progress == PROGRESS_SIZE);

// Records can come from a save file, which is outside input: a cell beyond the plane is taken around
// the edge so that the player always stands inside the grids (records we wrote are never changed).
void restore_player_from_progress() {
  player_x = saved_x() % MAP_SIZE;
  player_y = saved_y() % MAP_SIZE;
  player_plane = saved_plane() % PLANE_COUNT;
}

}  // namespace

undo_record *undo_next(const undo_record *rec) {
  undo_record *next;
  std::memcpy(&next, rec->bytes + UNDO_LINK, sizeof next);
  return next;
}

void set_undo_next(undo_record *rec, undo_record *next) {
  // Zeroing the whole field first leaves no stale bytes if it is wider than a pointer.
  std::memset(rec->bytes + UNDO_LINK, 0, UNDO_LINK_SIZE);
  std::memcpy(rec->bytes + UNDO_LINK, &next, sizeof next);
}

undo_record *alloc_undo_record() {
  // Records are released with std::free, so a replacement allocator must return memory that it
  // accepts.
  auto *rec = static_cast<undo_record *>(undo_allocator(1, sizeof(undo_record)));
  if (rec != nullptr) set_undo_next(rec, nullptr);
  return rec;
}

void free_undo_record(undo_record *rec) { std::free(rec); }

// Adds at the oldest end, so records appended newest first keep their order.
void append_undo_record(undo_record *rec) {
  set_undo_next(rec, nullptr);
  if (undo_stack == nullptr) {
    undo_stack = rec;
    return;
  }
  undo_record *last = undo_stack;
  while (undo_next(last) != nullptr) last = undo_next(last);
  set_undo_next(last, rec);
}

int undo_depth() {
  int n = 0;
  for (const undo_record *r = undo_stack; r != nullptr; r = undo_next(r)) n++;
  return n;
}

void save_state(state_record &rec) {
  std::memcpy(rec.bytes + STATE_TERRAIN, terrain, sizeof terrain);
  std::memcpy(rec.bytes + STATE_OBJECTS, objects, sizeof objects);
  // This must precede the copy of progress, or the record would keep an older cell.
  set_saved_cell(player_x, player_y, player_plane);
  std::memcpy(rec.bytes + STATE_PROGRESS, progress, PROGRESS_SIZE);
}

void load_state(const state_record &rec) {
  std::memcpy(terrain, rec.bytes + STATE_TERRAIN, sizeof terrain);
  std::memcpy(objects, rec.bytes + STATE_OBJECTS, sizeof objects);
  std::memcpy(progress, rec.bytes + STATE_PROGRESS, PROGRESS_SIZE);
  restore_player_from_progress();
  recompute_derived();
}

void push_undo(int rx, int ry, int p) {
  undo_record *rec = alloc_undo_record();
  if (rec == nullptr) return;  // no history for this room, but the move itself goes on
  uint8_t *b = rec->bytes;
  for (int i = 0; i < ROOM_SIZE; i++)
    for (int j = 0; j < MAP_SIZE; j++)
      b[UNDO_ROW_BAND + i * MAP_SIZE + j] = objects[p][ry * ROOM_SIZE + i][j];
  // Both bands include the room itself, with equal values, so undo_room may write them in either
  // order.
  for (int i = 0; i < MAP_SIZE; i++)
    for (int j = 0; j < ROOM_SIZE; j++)
      b[UNDO_COLUMN_BAND + i * ROOM_SIZE + j] = objects[p][i][rx * ROOM_SIZE + j];
  for (int i = 0; i < ROOM_SIZE; i++) {
    // One bit per column: doors at columns 0 and 3 give 1 + 8 = 9.
    uint8_t bits = 0;
    for (int j = 0; j < ROOM_SIZE; j++)
      if (terrain[p][ry * ROOM_SIZE + i][rx * ROOM_SIZE + j] == TERRAIN_DOOR)
        bits |= uint8_t(1 << j);
    b[UNDO_DOORS + i] = bits;
  }
  set_undo_next(rec, undo_stack);
  undo_stack = rec;
  b[UNDO_ROOM_X] = uint8_t(rx);
  b[UNDO_ROOM_Y] = uint8_t(ry);
  b[UNDO_PLANE] = uint8_t(p);
  // The player's cell is not refreshed here, so undo returns to the one progress already held.
  std::memcpy(b + UNDO_PROGRESS, progress, PROGRESS_SIZE);
}

void undo_room() {
  undo_record *rec = undo_stack;
  if (rec == nullptr) return;
  undo_stack = undo_next(rec);
  const uint8_t *b = rec->bytes;
  // Records from a save file are outside input: keep room and plane inside the world.
  const int rx = b[UNDO_ROOM_X] % ROOMS_PER_SIDE, ry = b[UNDO_ROOM_Y] % ROOMS_PER_SIDE;
  const int p = b[UNDO_PLANE] % PLANE_COUNT;
  for (int i = 0; i < ROOM_SIZE; i++)
    for (int j = 0; j < MAP_SIZE; j++)
      objects[p][ry * ROOM_SIZE + i][j] = b[UNDO_ROW_BAND + i * MAP_SIZE + j];
  for (int i = 0; i < MAP_SIZE; i++)
    for (int j = 0; j < ROOM_SIZE; j++)
      objects[p][i][rx * ROOM_SIZE + j] = b[UNDO_COLUMN_BAND + i * ROOM_SIZE + j];
  // Clear bits are skipped: undo puts opened doors back and leaves other terrain alone.
  for (int i = 0; i < ROOM_SIZE; i++)
    for (int j = 0; j < ROOM_SIZE; j++)
      if (b[UNDO_DOORS + i] & (1 << j))
        terrain[p][ry * ROOM_SIZE + i][rx * ROOM_SIZE + j] = TERRAIN_DOOR;
  std::memcpy(progress, b + UNDO_PROGRESS, PROGRESS_SIZE);
  // b points into rec, so this comes after the last read.
  free_undo_record(rec);
  restore_player_from_progress();
  player_facing = DIR_DOWN;
  recompute_derived();
  note_happening(HAPPEN_UNDO);
}

void clear_undo() {
  while (undo_stack != nullptr) {
    undo_record *next = undo_next(undo_stack);
    free_undo_record(undo_stack);
    undo_stack = next;
  }
}
