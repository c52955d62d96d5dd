#pragma once
// The timed world: timers, crawlers, key dispatch and the win timer.
#include <cstdint>

#include "world/world.h"

// Milliseconds between two crawler steps; the drawing times each crawler's slide by it.
constexpr int32_t CRAWLER_STEP_MS = 630;

// Milliseconds to the next crawler step (+CRAWLER_STEP_MS per step); 0 at program start. Process
// state.
extern int32_t crawler_timer;
// Milliseconds left of the "blocks still wanted" message; 1200 after a meal, 0 after new_game.
extern int32_t fed_timer;
// -1 idle (program start); 1100 after a meal, counts down to 0 and stays there until the next crawler
// step, which is then the turn-back step and sets it back to -1. Process state.
extern int32_t meal_timer;

// The shortest and the longest world step the shell hands to update_world: a stalled frame moves
// the world at most the longest step, and every frame at least the shortest, so timers always run.
constexpr int WORLD_STEP_MIN_MS = 10;
constexpr int WORLD_STEP_MAX_MS = 250;

// The per-frame world update during play, given the elapsed milliseconds (WORLD_STEP_MIN_MS to
// WORLD_STEP_MAX_MS).
void update_world(int ms);
// One step of every crawler in room (rx, ry) of the player's plane.
void step_crawlers(int rx, int ry);
// The direction (0-3) the crawler at room-local (lx, ly) of the room starting at (x0, y0) wants to
// move in, or -1 to stay. claim_grid is the room's claim counts [ly][lx].
int crawler_choose_dir(const uint8_t claim_grid[ROOM_SIZE][ROOM_SIZE], int lx, int ly, int x0,
                       int y0);
// Whether a crawler of the room starting at (x0, y0) may move into cell (x, y) of the player's plane.
bool crawler_can_enter(int x, int y, int x0, int y0);
