#pragma once
// The game shell: start-up, the window layer's two callbacks (events and frames), and the 4:3
// letterboxed frame. pending_key, screen_state and menu_selection live in world/shell_state.h.
#include <cstdint>
#include <string>

#include "window/window.h"

// The window the game opens, in pixels; the picture keeps its 4:3 shape in any other size.
constexpr int GAME_WINDOW_W = 1024;
constexpr int GAME_WINDOW_H = 768;

// 1 once start-up is complete; before that game_frame does nothing. Set by game_main, never reset.
extern int game_ready;
// 1 while the game considers its window active: set by WIN_EV_CREATED and WIN_EV_ACTIVATE, cleared by
// WIN_EV_DEACTIVATE. 0 at start.
extern int game_active;
// 1 after "-nopause": losing the focus or the last game controller during play leaves the game
// running, as it did before the pause existed. 0 at start.
extern int opt_nopause;
// Window client size from the latest WIN_EV_SIZE; 0 x 0 until the first.
extern int viewport_width, viewport_height;
// The game's millisecond clock that all animation reads; wraps, so readers treat it as unsigned.
// 0 at start; advanced by every frame (during play by the raw frame time plus the world step).
extern uint32_t game_time_ms;

// Every global of the game back to its program-start value: the world's (reset_world_globals),
// the save file's (no game in progress, the path not yet resolved), the screens' intro timer, the
// shell's own state and the display options. The start-up's new_game() is not part of it; the
// window layer's and the pictures' state stay. For tests, which run many starts in one process.
void reset_game_globals();

// Reads the options ("-window"/"-windowed", "-full"/"-fullscreen", exact matches) from the command
// line into opt_windowed / opt_fullscreen, "-nosound" into opt_nosound, "-nopause" into opt_nopause
// and "-nopatterns" into beam_patterns (0); other arguments are ignored.
void read_display_options(int argc, const char *const *argv);

// Start-up: the window, the pictures, the world, the save file; then the main loop until it ends.
// When the window cannot be made the reason has been printed and the process exits with status 1.
void game_main();

// Event callback: keys into pending_key, window state, sizes (each drawing a frame at once), the close
// saving the game (a termination signal arrives as a close too). Losing the focus or the last game
// controller during play brings up the menu with "CONTINUE GAME" chosen, unless -nopause; M and F11
// are remembered in the settings file. Returns 0 for the codes it handles and WIN_UNHANDLED for the
// others.
int game_event(void *user_data, win_event *event);

// Frame callback: advances the clock, runs the screens or (in play) the world, draws unless both
// inactive and hidden. Returns 0 while game_active is 1, else WIN_WAIT.
int game_frame(int hidden, int active, float dt);

// One complete frame at game_time_ms: clear_letterbox, then draw_world during play or
// draw_title_screens outside it, then the swap. During play, once the world says the game is over
// (game_over), the process ends instead (status 0, no save).
void render_frame();

// Resets the GL state the drawing relies on, clears the whole window to black and sets the viewport
// to the centred 4:3 area of viewport_width x viewport_height.
void clear_letterbox();

// ---- The arithmetic of the above, for tests -------------------------------------------------------

struct letterbox {
  int x, y, width, height;
};
// The largest centred 4:3 area of a width x height window (bars left and right, or above and below).
letterbox letterbox_viewport(int width, int height);

// The letter an arrow key stands for ('d' right, 'a' left, 's' down, 'w' up), or 0 for other keys.
int arrow_key_letter(int32_t keycode);

// Whole milliseconds of a frame of dt seconds, as the clock counts them (1000 x dt in float, truncated).
uint32_t frame_clock_ms(float dt);

// The world step for a frame of dt seconds (dt != 0): dt clamped to 0.01 .. 0.25 s, in whole ms, so
// always 10 to 250.
int world_step_ms(float dt);
