#pragma once
// The non-play screens: the intro countdown, the main menu with its five items, the credits. The
// screen state and the menu selection themselves are the shell's integers (world/shell_state.h);
// their transitions happen here.
#include "world/shell_state.h"

// Menu items, by index into menu_item_texts and the enabled flags.
constexpr int MENU_CONTINUE = 0;   // enabled while game_in_progress is set
constexpr int MENU_RESTORE = 1;    // enabled while has_wand is set and a checkpoint is held
constexpr int MENU_NEW_GAME = 2;   // always
constexpr int MENU_CREDITS = 3;    // always
constexpr int MENU_SAVE_QUIT = 4;  // always
constexpr int MENU_ITEM_COUNT = 5;
// Room for the enabled flags; slots past the five items are always 1 and nothing reads them.
constexpr int MENU_FLAG_SLOTS = 8;

// The items' texts, in menu order.
extern const char *const menu_item_texts[MENU_ITEM_COUNT];

// What "START NEW GAME" reads once it has asked, until the selection moves.
extern const char menu_new_game_question[];

// 1 after Return on "START NEW GAME" with a game in progress: the item asks, and the next Return on
// it starts the new game. Cleared when the selection moves or a game starts. 0 at program start.
extern int new_game_asked;

// The text of menu item `item` as the menu shows it now (the question while it is asked).
const char *menu_item_label(int item);

// How long the intro shows, in milliseconds of frame time.
constexpr int INTRO_MS = 1500;

// Milliseconds left of the intro: INTRO_MS at start, counted down by screen_update() while the intro
// shows, never refilled (the intro is shown once per run).
extern int intro_timer_ms;

// One frame of the non-play screens, dt seconds after the previous one; called by game_frame while
// screen_state is not SCREEN_PLAYING. Hands a pending key to menu_key() first, then runs the intro
// countdown.
void screen_update(float dt);

// One key on the intro, menu or credits screen. On the intro or the credits any key only brings up
// the menu. In the menu Return, line feed or Space act on the selection, 's' and 'w' move it, every
// other key does nothing. "SAVE AND QUIT" saves and ends the process with status 0. "START NEW GAME"
// with a game in progress asks first (new_game_asked), so one stray Return cannot wipe it.
void menu_key(int key);

// Fills flags[0..4] with the enabled state of each item and flags[5..7] with 1.
void menu_enabled(int flags[MENU_FLAG_SLOTS]);

// Moves menu_selection by step (+1 or -1), wrapping, until it rests on an enabled item.
void menu_move(int step);
