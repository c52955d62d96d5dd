#pragma once
// The player's actions in play and the key dispatch.
#include <cstdint>

// Milliseconds left of the fire flash: 50 after any fire, 150 when it turned an emitter. While above 0
// no key is dispatched. Process state, not saved.
extern int32_t fire_timer;
// The player's cell at the last fire (where the flash is drawn). Process state, not saved.
extern int32_t fire_x, fire_y;

// Dispatches one key during play: 8 undo_room, 27 menu, "a" "d" "w" "s" moves, "x" block, "c"
// mirror, "z" fire; every other code does nothing.
void play_key(int key);
// Takes the block on the player's cell, or puts one down on a free socket; then recomputes power and
// beams.
void get_put_block();
// Places, turns or takes a mirror on the player's cell. Recomputes nothing.
void mirror_key();
// With the wand: turns every emitter whose beam reaches the player to face player_facing.
void fire();
