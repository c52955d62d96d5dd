#pragma once
// The world's life cycle: a new game, and the return to the state of program start. The top layer
// of the rules: everything else in world/ sits below it.

// The full reset of a new game: progress zeroed with fed_count -1, init_game, update_room,
// update_room_power, the start room marked visited, fed_timer 0. Leaves the undo stack, the wand
// checkpoint, the other timers, fire_x/fire_y and pending_key alone and traces no beams.
void new_game();

// Every global of world/ back to its value at program start: grids, player, room, progress and the
// derived state zero, the timers at their start values (meal_timer -1, the others 0), the undo stack
// empty with the system allocator behind it, the wand checkpoint zero, the shell state at the intro
// with menu_selection 2 and no pending key. The start-up's new_game() is not part of it.
void reset_world_globals();
