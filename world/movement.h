#pragma once
// Player movement and the abilities granted by the beams on the player's cell.
#include <cstdint>

// The move lock a successful move sets: the next key waits this long, and the drawing slides the
// player into the new cell over it.
constexpr int32_t MOVE_LOCK_MS = 80;

// Milliseconds until the next key may be dispatched after a successful move (MOVE_LOCK_MS per move);
// also the slide offset the drawing reads. Process state, not saved, not reset by new_game.
extern int32_t move_lock;
// Milliseconds left of the "CHECKPOINT"/"SAVED" message (1600 at the wand pickup). Process state.
extern int32_t checkpoint_timer;

// One move attempt by (dx, dy), one of (1,0), (-1,0), (0,1), (0,-1). A move that is not allowed
// changes nothing.
void move_player(int dx, int dy);
// Puts the player on (x, y, plane): pushes an undo record on a room change, recomputes room, power
// and beams, marks the room visited.
void enter_cell(int x, int y, int plane);
