#pragma once
// The window layer: one SDL window with its OpenGL context per record, SDL events turned into
// fixed-size `win_event` records handed to the window's event callback, and the main loop that paces
// the application's frames. Everything here runs on the one thread that runs `win_main_loop`.
//
// The layer makes no SDL initialisation call of its own (creating the first window brings the video
// subsystem up), sets no GL context attributes, and never shuts SDL down.

#include <csignal>
#include <cstdint>

struct SDL_Window;

// ---- Display options -----------------------------------------------------------------------------
// Set by `main` from the command line before the first window exists; read only when a primary
// window is created. Windowed wins when both are set.
extern int opt_windowed;    // 1 after "-window" or "-windowed"
extern int opt_fullscreen;  // 1 after "-full" or "-fullscreen"

// ---- Event codes (`win_event::type`) ---------------------------------------------------------------
// A press or release of a mouse button other than 1, 2 and 3 arrives with type 0.
enum : int {
  WIN_EV_CREATED = 1,   // once by win_create, after the GL context exists
  WIN_EV_SHOWN = 2,     // by win_show, right after SDL_ShowWindow
  WIN_EV_PAINT = 3,     // reserved for a repaint request; never sent by this layer
  WIN_EV_CLOSE = 4,     // the window's close request
  WIN_EV_CHAR = 5,      // right after WIN_EV_KEY_DOWN for keycodes up to 0x3FFFFFFF
  WIN_EV_KEY_DOWN = 6,  // every key-down, auto-repeats included
  WIN_EV_KEY_UP = 8,
  WIN_EV_DEACTIVATE = 10,  // reserved; never sent by this layer
  WIN_EV_ACTIVATE = 11,    // reserved; never sent by this layer
  WIN_EV_SIZE = 12,        // width, height: client size in pixels
  WIN_EV_MOUSE_MOVE = 13,
  WIN_EV_LEFT_DOWN = 14,
  WIN_EV_LEFT_UP = 15,
  WIN_EV_MIDDLE_DOWN = 16,
  WIN_EV_MIDDLE_UP = 17,
  WIN_EV_RIGHT_DOWN = 18,
  WIN_EV_RIGHT_UP = 19,
  WIN_EV_FOCUS_LOST = 20,  // the window lost the keyboard focus (the active flag stays as it is)
  WIN_EV_PADS_GONE = 21,   // to the primary window: the last open game controller disconnected
  WIN_EV_DISPLAY = 22,     // the window was switched between a window and full screen (F11)
};

// ---- Callback return codes (shared by the event and the frame callback) -----------------------------
// Any other value (the game uses 0) means handled, carry on. 0xFF000002 is not used.
constexpr int WIN_UNHANDLED = static_cast<int>(0xFF000000u);  // treated like 0
constexpr int WIN_NO_SHOW = static_cast<int>(0xFF000001u);    // answer to CREATED: do not win_show
constexpr int WIN_REDRAW = static_cast<int>(0xFF000003u);     // answer to a loop event: run a frame
constexpr int WIN_QUIT = static_cast<int>(0xFF000004u);       // frame answer: leave the main loop
constexpr int WIN_WAIT = static_cast<int>(0xFF000005u);       // frame answer: no frame until needed

// `last_mouse_x` before the window has seen any mouse event.
constexpr int WIN_NO_MOUSE = static_cast<int>(0xC0000000u);  // -1073741824

struct win_window;

// One event, built zero-filled on the layer's stack; valid only during the callback.
struct win_event {
  int32_t type;
  // Mouse events: pointer position reduced to 16-bit signed values. Key and char events: the
  // window's last mouse position (WIN_NO_MOUSE, 0 before its first mouse event).
  int32_t mouse_x, mouse_y;
  // Mouse events: position minus the previous one, 0 while no position was known. Else 0.
  int32_t mouse_dx, mouse_dy;
  // Modifiers held when the record was built. Key and char events: the masked SDL bits (shift
  // 0x0003, ctrl 0x00C0, alt 0x0300); mouse events: 0 or 1.
  int32_t shift, ctrl, alt;
  int32_t key;            // key and char events: the SDL keycode (97 for A, shifted or not)
  int32_t width, height;  // size events
  win_window *window;
};

// Answer with one of the return codes above (or 0). `user_data` is the window's, for every event.
using win_event_callback = int (*)(void *user_data, win_event *event);
// `hidden`, `active`: the primary window's flags (1, 1 without a primary window); `seconds`: time
// since the previous frame.
using win_frame_callback = int (*)(int hidden, int active, float seconds);

// One per window; allocated zero-filled by win_create, freed by win_destroy.
struct win_window {
  win_event_callback event_callback;  // may be null: the window's events are then dropped
  void *user_data;
  void *gl_context;  // SDL_GLContext, made right after the window
  SDL_Window *sdl_window;
  int cursor_hidden;               // the application's last cursor request: 1 = hide wanted
  int active;                      // written only by win_set_active; hiding needs it at 1
  int hidden;                      // never changed from 0 by this layer
  int last_mouse_x, last_mouse_y;  // position of the last mouse event (WIN_NO_MOUSE, 0 at first)
};

// The window created last with the primary flag; null at start and after win_destroy of it.
// Operations taking a null window mean this one; the main loop ends when it is closed.
extern win_window *primary_window;

// ---- Operations ------------------------------------------------------------------------------------

// Creates a window of width x height with a GL context, centred, titled `title` ("sample" when
// null). For a primary window the display options override `fullscreen` and an older primary window
// is destroyed. The callback sees WIN_EV_CREATED, WIN_EV_SHOWN (unless it answered WIN_NO_SHOW to
// CREATED) and WIN_EV_SIZE with the requested size before this returns.
// Returns the record, or null when it cannot be allocated or SDL cannot create the window or its GL
// context (no display, no GL): then SDL's reason has been written to standard error as one line and,
// where one can be shown, in an error message box; no event was sent and nothing is left behind.
win_window *win_create(int primary, win_event_callback callback, void *user_data, const char *title,
                       int width, int height, int fullscreen, int resizable);
// Destroys the SDL window (not the GL context) and frees the record; clears primary_window if it was.
void win_destroy(win_window *window);
// SDL_ShowWindow, then WIN_EV_SHOWN (its answer is ignored).
void win_show(win_window *window);
// Makes the window's GL context current; null does nothing.
void win_make_current(win_window *window);
// Presents the back buffer of the window (null: the primary window).
void win_swap(win_window *window);
// Cursor request (show 0 = hide); a hide takes effect only while the window is active.
void win_show_cursor(win_window *window, int show);
// Marks the window active or inactive and applies a standing hide request accordingly.
void win_set_active(win_window *window, int active);
// win_create(primary 1, no user data, no title, windowed, resizable).
win_window *win_create_simple(win_event_callback callback, int width, int height);
// As win_create_simple, full screen when asked; nonzero full-screen sizes then replace the sizes.
win_window *win_create_display(win_event_callback callback, int fullscreen, int width, int height,
                               int full_width, int full_height);
// Accepted and ignored.
void win_set_option(int option);
// printf-style text to standard error.
void win_warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Shows an error message box over `parent` (may be null). The text is cut at 1023 characters.
void win_message_box(SDL_Window *parent, int unused, const char *title, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// Makes no fonts; only warns that it cannot.
void win_make_fonts(...);

// ---- Game controllers -------------------------------------------------------------------------------
// Every connected SDL game controller (up to 8 at once, plugged in before or during the run) acts as a
// keyboard: a button press dispatches to the primary window the records the keyboard makes for the
// key the button stands for (WIN_EV_KEY_DOWN, then WIN_EV_CHAR for character keys), its release a
// WIN_EV_KEY_UP. The left stick stands for the arrow keys. A direction held (D-pad or stick) repeats
// like a held key; a controller pulled out releases what it held, and when it was the last one open,
// the primary window gets WIN_EV_PADS_GONE. The application sees keys (and that one notice) only.

constexpr int WIN_PAD_BUTTONS = 21;  // SDL_GameControllerButton values 0 .. 20
constexpr int WIN_PAD_BUTTON_A = 0;  // SDL_CONTROLLER_BUTTON_A
// The keycode each button stands for, by SDL_GameControllerButton; 0 for none. Starts as the game's
// play keys: A 'x', B and Start Escape, X 'c', Y 'z', Back Backspace, the right stick's press F1
// (help), the D-pad the arrow keys. The
// application may change an entry at any time; a held button releases the key it pressed.
extern int32_t win_pad_keys[WIN_PAD_BUTTONS];

// A held direction repeats first after the delay, then at the interval (milliseconds).
constexpr uint32_t WIN_PAD_REPEAT_DELAY_MS = 350;
constexpr uint32_t WIN_PAD_REPEAT_MS = 90;
// The stick's dead zone, in axis units (full deflection 32767): a direction is pressed once its axis
// passes WIN_PAD_STICK_PRESS and stays held until it falls under WIN_PAD_STICK_RELEASE.
constexpr int WIN_PAD_STICK_PRESS = 16384;
constexpr int WIN_PAD_STICK_RELEASE = 12000;

// Brings up SDL's game controller support, so that controllers connected now and later are seen by
// the main loop. Returns 0, or -1 after one warning line when SDL cannot (the keyboard still works).
int win_open_pads();

// ---- Full screen -------------------------------------------------------------------------------------
// F11 and Alt+Return (either Alt) switch the window they are pressed in between a window and desktop
// full screen; SDL gives the window its former size back. These key-downs reach no callback (the
// Return would otherwise act on a menu); their key-ups do, as every key-up.

// Switches `window` (null: the primary) between windowed and desktop full screen; when SDL did
// switch, the window's callback gets WIN_EV_DISPLAY.
void win_toggle_fullscreen(win_window *window);
// 1 while `window` (null: the primary) is in full screen, else 0 (also without a window).
int win_is_fullscreen(win_window *window);

// ---- Termination signals -------------------------------------------------------------------------
// A desktop that logs out or shuts down, or `kill`, ends the program with SIGTERM, SIGHUP or SIGINT.
// Once win_catch_termination has run, those signals no longer end the process on the spot: the
// handler only records the signal in win_termination_signal (nothing else is safe inside a handler),
// and the main loop, at its next pass (within one frame), treats it exactly like the close of the
// primary window: WIN_EV_CLOSE to it, then the loop returns 0. Call it before the first window:
// SDL then leaves the handlers alone (it installs its own, which only post SDL_QUIT, only where it
// finds the default action).
// Returns 0, or -1 after one warning line when a handler cannot be installed.
int win_catch_termination();
// The last termination signal caught (its number), 0 while none came. Written only by the handler;
// tests set it back to 0.
extern volatile std::sig_atomic_t win_termination_signal;

// ---- Main loop and frame pacing ----------------------------------------------------------------------

// Drains SDL's events into the windows' callbacks and calls `frame` no more often than `min_seconds`
// (0 or less: 0.01). Returns 0 on SDL_QUIT, after the WIN_EV_CLOSE of the primary window (also the
// one a caught termination signal makes), or when the frame callback answers WIN_QUIT.
int win_main_loop(win_frame_callback frame, float min_seconds);

// Waits in 5 ms sleeps until `min_seconds` have passed since the previous frame; returns the seconds
// since then. The first call returns `min_seconds` at once.
float wait_frame(float min_seconds);

// Milliseconds from tick `then` to tick `now` of a 32-bit wrapping tick count: correct across the
// wrap for spans under 2^32 ms (about 49.7 days).
uint32_t win_ticks_between(uint32_t then, uint32_t now);

// Tick of the previous frame, or -1 before the first one. Lives for the process; tests set it back
// to -1 to start a fresh schedule.
extern int64_t last_frame_tick;
// The pacing's clock and sleep: SDL_GetTicks and SDL_Delay. Tests point them at a counter near the
// 32-bit wrap; the game never changes them.
extern uint32_t (*win_ticks)();
extern void (*win_sleep)(uint32_t ms);
