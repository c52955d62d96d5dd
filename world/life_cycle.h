#pragma once
// The world's life cycle: a new game, the world's half of a drawn play frame, and the return to the
// state of program start. The top layer of the rules: everything else in world/ sits below it.

// The full reset of a new game: progress zeroed with fed_count -1, init_game, update_room,
// update_room_power, the start room marked visited, fed_timer 0. Leaves the undo stack, the wand
// checkpoint, the other timers, fire_x/fire_y and pending_key alone and traces no beams.
void new_game();

// The world's half of one drawn play frame: update_world(ms), then refresh_play_beams(). The game's
// frame and the headless driver both run this one function, so the two cannot play differently.
void play_frame(int ms);

// Re-traces the beams while screen_state is SCREEN_PLAYING (nothing on the other screens). Every
// frame drawn during play runs it before drawing, so the picture and the next move read beams that
// match what the rules changed since the last trace: a crawler's step, an opened door, a smashed
// breakable, an emitter turned by fire.
void refresh_play_beams();

// Whether the game is over: the win sequence has run its course (win_timer past
// WIN_OVER_AFTER_MS). The shell ends the process then, without writing the save file.
bool game_over();

// Every global of world/ back to its value at program start: grids, player, room, progress and the
// derived state zero, the timers at their start values (meal_timer -1, the others 0), the undo stack
// empty with the system allocator behind it, the wand checkpoint zero, the shell state at the intro
// with menu_selection 2 and no pending key. The start-up's new_game() is not part of it.
void reset_world_globals();
