#pragma once
// The game shell's own state: process-wide integers of the shell that the rules also touch. They live
// with the world so that the game and the headless tools link the same definitions.

// The one queued key code (0 = none); each new key overwrites an unconsumed one.
extern int pending_key;
// The screen shown, one of the SCREEN_* codes; SCREEN_INTRO at start.
extern int screen_state;
// Index 0-4 of the highlighted menu item; start value 2.
extern int menu_selection;

// The codes held in screen_state.
constexpr int SCREEN_INTRO = 0;
constexpr int SCREEN_MENU = 1;
constexpr int SCREEN_CREDITS = 2;
constexpr int SCREEN_PLAYING = 3;
