#pragma once
// What happened in the world lately, as a short plain list: the rules append to it as things
// happen, the shell reads and empties it after each frame to play the sounds of play. Nothing in the
// rules reads it, so it changes no outcome; a full list drops what comes after (the sounds of one
// frame are a handful at most).
#include <cstdint>

enum happening : uint8_t {
  HAPPEN_STEP,      // the player entered a cell (on foot or riding a purple beam)
  HAPPEN_BUMP,      // a move went nowhere: a wall, a closed door, an emitter, a mirror, a breakable
  HAPPEN_TAKE,      // a block or a mirror was taken
  HAPPEN_PUT,       // a block or a mirror was put down
  HAPPEN_POWER,     // a room switched on: its last empty socket was filled
  HAPPEN_DOOR,      // a door opened before a red beam
  HAPPEN_SMASH,     // a breakable was smashed
  HAPPEN_PORTAL,    // the player crossed to the other plane
  HAPPEN_WAND,      // the wand was taken
  HAPPEN_FIRE,      // the wand was fired
  HAPPEN_TURN,      // fire turned an emitter, or a mirror was turned
  HAPPEN_UNDO,      // a room was undone
  HAPPEN_EAT,       // a crawler ate a block
  HAPPEN_EAT_LAST,  // a crawler ate the block that reached the goal
  HAPPEN_WIN,       // the ending is under way: WIN_FANFARE_MS into the win timer
  HAPPEN_KIND_COUNT,
};

constexpr int HAPPENED_MAX = 16;
// How far into the ending (win timer milliseconds) HAPPEN_WIN comes: after the last meal's sound.
constexpr int WIN_FANFARE_MS = 1500;

// The list, oldest first. Emptied by the shell after each frame and by reset_world_globals; not
// saved.
extern happening happened[HAPPENED_MAX];
extern int happened_count;

// Appends h (dropped when the list is full).
void note_happening(happening h);
// Empties the list.
void clear_happenings();
