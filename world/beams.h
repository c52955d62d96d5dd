#pragma once
// Room power and beams on the player's plane. The results land in room_active, beams and beam_lit
// (world.h), which are derived state and never saved.
#include <cstdint>

#include "world/world.h"

// One emitter reached by a beam pass at the player's cell.
struct emitter_pos {
  int x, y;
};
// A beam visits each (cell, direction) at most once, so it reaches the player's cell at most 4 times;
// a list this long holds every pass of every possible emitter of a plane and can never overflow.
constexpr int EMITTER_LIST_MAX = 4 * PLANE_CELLS;

// Everything derived from the world after the player or the grids changed: update_room,
// update_room_power, trace_beams, in this order.
void recompute_derived();
// room_active[r] = 1 when room r of the player's plane has sockets and every one holds a block.
void update_room_power();
// Clears beams/beam_lit and traces the beam of every emitter in a switched-on room of the player's
// plane.
void trace_beams();
// Traces the same beams on top of what beams/beam_lit hold (nothing is cleared) and appends to list
// (room for EMITTER_LIST_MAX entries) the emitter of every pass that reaches the player's cell, in
// tracing order. Returns the number of entries.
int trace_beams_to_player(emitter_pos *list);
// counts[c] = number of directions in which a beam of colour c crosses the player's cell (0-4).
void count_beam_colours(uint8_t counts[COLOUR_COUNT]);
