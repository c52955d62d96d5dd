#pragma once
// Inside the window layer: game controllers turned into key records, for the main loop.
#include <SDL.h>

#include <cstdint>

// Handles a controller event (added, removed, button, axis): true when `sdl` was one, whether or
// not it produced records. Records go to the primary window's callback; any record sent sets
// `event_redraw`, as a key of the keyboard asks for a frame.
bool pad_translate(const SDL_Event &sdl, int &event_redraw);

// Sends the key-down records of a held direction whose repeat is due at tick `now`; returns 1 when
// it did.
int pad_repeat(uint32_t now);

// Builds a key or character record the way the keyboard's are built (main_loop.cpp).
struct win_event;
struct win_window;
void build_key_event(win_event *event, int type, SDL_Keycode key, win_window *window);
