#pragma once
// Process-wide integers of the game shell that the rules also touch. They live with the world so that
// the game and the headless tools link the same definitions.

// The one queued key code (0 = none); each new key overwrites an unconsumed one.
extern int pending_key;
// The screen shown: 0 intro (start value), 1 menu, 2 credits, 3 playing.
extern int screen_state;
// Index 0-4 of the highlighted menu item; start value 2.
extern int menu_selection;
