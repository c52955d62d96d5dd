// The main loop: SDL events into win_event records, and the pacing of the frames.
#include <SDL.h>
#include <signal.h>

#include <cerrno>
#include <cstring>

#include "window/pads.h"
#include "window/window.h"
#include "world/keys.h"

int64_t last_frame_tick = -1;
volatile std::sig_atomic_t win_termination_signal = 0;
uint32_t (*win_ticks)() = SDL_GetTicks;
void (*win_sleep)(uint32_t ms) = SDL_Delay;

namespace {

// Modifier masks of the key records: left and right keys of each kind.
constexpr int kShiftMask = KMOD_LSHIFT | KMOD_RSHIFT;  // 0x0003
constexpr int kCtrlMask = KMOD_LCTRL | KMOD_RCTRL;     // 0x00C0
constexpr int kAltMask = KMOD_LALT | KMOD_RALT;        // 0x0300
static_assert(kShiftMask == 0x0003 && kCtrlMask == 0x00C0 && kAltMask == 0x0300);

// The game's key codes are SDL's.
static_assert(KEY_BACKSPACE == SDLK_BACKSPACE && KEY_RETURN == SDLK_RETURN &&
              KEY_ESCAPE == SDLK_ESCAPE && KEY_SPACE == SDLK_SPACE);
static_assert(KEY_F1 == SDLK_F1 && KEY_F11 == SDLK_F11 && KEY_RIGHT_ARROW == SDLK_RIGHT &&
              KEY_LEFT_ARROW == SDLK_LEFT && KEY_DOWN_ARROW == SDLK_DOWN &&
              KEY_UP_ARROW == SDLK_UP);
static_assert(KEY_GO_RIGHT == SDLK_d && KEY_GO_LEFT == SDLK_a && KEY_GO_DOWN == SDLK_s &&
              KEY_GO_UP == SDLK_w && KEY_BLOCK == SDLK_x && KEY_MIRROR == SDLK_c &&
              KEY_FIRE == SDLK_z && KEY_MUTE == SDLK_m && KEY_PATTERNS == SDLK_p);
// Keycodes with bit 30 set are scancode-based keys (arrows, F-keys, keypad Enter): no character.
static_assert(KEY_LAST_CHAR == SDLK_SCANCODE_MASK - 1);

// The keys that switch full screen, instead of reaching the application.
bool is_fullscreen_toggle(const SDL_KeyboardEvent &key) {
  if (key.repeat) return false;
  if (key.keysym.sym == KEY_F11) return true;
  // The modifiers as they were at this key, not SDL's current state: by the time the queue is
  // drained, a quickly released Alt is up already.
  return key.keysym.sym == KEY_RETURN && (key.keysym.mod & kAltMask) != 0;
}

win_window *record_of(Uint32 window_id) {
  SDL_Window *sdl_window = SDL_GetWindowFromID(window_id);
  if (sdl_window == nullptr) return nullptr;
  return static_cast<win_window *>(SDL_GetWindowData(sdl_window, "vekptr"));
}

void build_mouse_event(win_event *event, int type, int x, int y, win_window *window) {
  event->type = type;
  event->mouse_x = static_cast<int16_t>(x);
  event->mouse_y = static_cast<int16_t>(y);
  if (window != nullptr && window->last_mouse_x != WIN_NO_MOUSE) {
    event->mouse_dx = x - window->last_mouse_x;
    event->mouse_dy = y - window->last_mouse_y;
  } else {
    event->mouse_dx = 0;
    event->mouse_dy = 0;
  }
  int mods = SDL_GetModState();
  event->shift = (mods & kShiftMask) != 0;
  event->ctrl = (mods & kCtrlMask) != 0;
  event->alt = (mods & kAltMask) != 0;
  if (window != nullptr) {
    window->last_mouse_x = x;
    window->last_mouse_y = y;
  }
  event->window = window;
}

// Hands the record to its window's callback; the answer, or 0 when nobody was called.
int dispatch(win_window *window, win_event *event) {
  if (window == nullptr || window->event_callback == nullptr) return 0;
  return window->event_callback(window->user_data, event);
}

int button_event_type(Uint8 button, bool down) {
  switch (button) {
    case SDL_BUTTON_LEFT: return down ? WIN_EV_LEFT_DOWN : WIN_EV_LEFT_UP;
    case SDL_BUTTON_MIDDLE: return down ? WIN_EV_MIDDLE_DOWN : WIN_EV_MIDDLE_UP;
    case SDL_BUTTON_RIGHT: return down ? WIN_EV_RIGHT_DOWN : WIN_EV_RIGHT_UP;
    default: return 0;
  }
}

enum class After { carry_on, end_loop };

// Turns one SDL event into its records and dispatches them; a WIN_REDRAW answer from a key or mouse
// record sets `event_redraw`.
After translate(const SDL_Event &sdl, int &event_redraw) {
  win_event event{};
  switch (sdl.type) {
    case SDL_QUIT: return After::end_loop;
    case SDL_WINDOWEVENT: {
      win_window *window = record_of(sdl.window.windowID);
      switch (sdl.window.event) {
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          event.type = WIN_EV_SIZE;
          event.width = sdl.window.data1;
          event.height = sdl.window.data2;
          event.window = window;
          dispatch(window, &event);
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          event.type = WIN_EV_FOCUS_LOST;
          event.window = window;
          dispatch(window, &event);
          break;
        case SDL_WINDOWEVENT_CLOSE:
          event.type = WIN_EV_CLOSE;
          event.window = window;
          dispatch(window, &event);
          if (window != nullptr && window == primary_window) return After::end_loop;
          break;
        default: break;
      }
      return After::carry_on;
    }
    case SDL_MOUSEMOTION: {
      win_window *window = record_of(sdl.motion.windowID);
      build_mouse_event(&event, WIN_EV_MOUSE_MOVE, sdl.motion.x, sdl.motion.y, window);
      if (dispatch(window, &event) == WIN_REDRAW) event_redraw = 1;
      return After::carry_on;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      win_window *window = record_of(sdl.button.windowID);
      int type = button_event_type(sdl.button.button, sdl.type == SDL_MOUSEBUTTONDOWN);
      build_mouse_event(&event, type, sdl.button.x, sdl.button.y, window);
      if (dispatch(window, &event) == WIN_REDRAW) event_redraw = 1;
      return After::carry_on;
    }
    case SDL_KEYDOWN: {
      win_window *window = record_of(sdl.key.windowID);
      if (window != nullptr && is_fullscreen_toggle(sdl.key)) {
        win_toggle_fullscreen(window);
        return After::carry_on;
      }
      SDL_Keycode key = sdl.key.keysym.sym;
      build_key_event(&event, WIN_EV_KEY_DOWN, key, window);
      if (dispatch(window, &event) == WIN_REDRAW) event_redraw = 1;
      // SDL_Keycode is signed: the scancode-based codes are positive with bit 30 set.
      if (key >= 0 && key <= KEY_LAST_CHAR) {
        win_event chr{};
        build_key_event(&chr, WIN_EV_CHAR, key, window);
        if (dispatch(window, &chr) == WIN_REDRAW) event_redraw = 1;
      }
      return After::carry_on;
    }
    case SDL_KEYUP: {
      win_window *window = record_of(sdl.key.windowID);
      build_key_event(&event, WIN_EV_KEY_UP, sdl.key.keysym.sym, window);
      if (dispatch(window, &event) == WIN_REDRAW) event_redraw = 1;
      return After::carry_on;
    }
    default: pad_translate(sdl, event_redraw); return After::carry_on;
  }
}

// Event types after which a frame is due even in wait mode. Mouse motion is not one of them.
bool wants_frame(Uint32 type) {
  switch (type) {
    case SDL_WINDOWEVENT:
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTEDITING:
    case SDL_TEXTINPUT:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_CONTROLLERDEVICEREMOVED: return true;
    default: return false;
  }
}

// The signals a session's end or `kill` sends.
const int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Runs in whatever thread the signal meets (SDL's own threads block these, other libraries' may
// not): it only stores the number, which is all a handler may safely do; the loop does the rest.
void note_termination(int signal_number) { win_termination_signal = signal_number; }

// What the close of the primary window does: its WIN_EV_CLOSE (the application saves there), after
// which the loop ends.
void close_on_termination() {
  win_window *window = primary_window;
  if (window == nullptr) return;
  win_event event{};
  event.type = WIN_EV_CLOSE;
  event.window = window;
  dispatch(window, &event);
}

bool event_pending() {
  SDL_Event peeked;
  return SDL_PeepEvents(&peeked, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0;
}

}  // namespace

void build_key_event(win_event *event, int type, SDL_Keycode key, win_window *window) {
  event->type = type;
  event->key = key;
  int mods = SDL_GetModState();
  event->shift = mods & kShiftMask;
  event->ctrl = mods & kCtrlMask;
  event->alt = mods & kAltMask;
  event->mouse_x = window != nullptr ? window->last_mouse_x : 0;
  event->mouse_y = window != nullptr ? window->last_mouse_y : 0;
  event->mouse_dx = 0;
  event->mouse_dy = 0;
  event->window = window;
}

void win_toggle_fullscreen(win_window *window) {
  if (window == nullptr) window = primary_window;
  if (window == nullptr) return;
  const bool full = (SDL_GetWindowFlags(window->sdl_window) & SDL_WINDOW_FULLSCREEN) != 0;
  if (SDL_SetWindowFullscreen(window->sdl_window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
    win_warn("cannot switch full screen: %s\n", SDL_GetError());
    return;
  }
  win_event event{};
  event.type = WIN_EV_DISPLAY;
  event.window = window;
  dispatch(window, &event);
}

int win_is_fullscreen(win_window *window) {
  if (window == nullptr) window = primary_window;
  if (window == nullptr || window->sdl_window == nullptr) return 0;
  return (SDL_GetWindowFlags(window->sdl_window) & SDL_WINDOW_FULLSCREEN) != 0 ? 1 : 0;
}

int win_catch_termination() {
  // Also tells SDL, for clarity: it would leave our handlers in place anyway.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  struct sigaction action {};
  action.sa_handler = note_termination;
  sigemptyset(&action.sa_mask);
  // Calls the signal interrupts (a write of the save, X's reads) carry on as if nothing happened.
  action.sa_flags = SA_RESTART;
  for (int signal_number : kTerminationSignals) {
    if (sigaction(signal_number, &action, nullptr) != 0) {
      win_warn("cannot catch signal %d: %s\n", signal_number, std::strerror(errno));
      return -1;
    }
  }
  return 0;
}

uint32_t win_ticks_between(uint32_t then, uint32_t now) {
  // Unsigned subtraction is taken modulo 2^32, so a wrap of the tick count between `then` and `now`
  // cancels out.
  return now - then;
}

float wait_frame(float min_seconds) {
  // The previous frame is remembered as a raw tick and elapsed time is always a tick difference:
  // comparing absolute times would stall the loop for 49.7 days once SDL's 32-bit count wraps.
  if (last_frame_tick < 0) {
    last_frame_tick = win_ticks();
    return min_seconds;
  }
  for (;;) {
    uint32_t now = win_ticks();
    float elapsed =
        static_cast<float>(win_ticks_between(static_cast<uint32_t>(last_frame_tick), now) / 1000.0);
    if (elapsed >= min_seconds) {
      last_frame_tick = now;
      return elapsed;
    }
    win_sleep(5);
  }
}

int win_main_loop(win_frame_callback frame, float min_seconds) {
  if (min_seconds <= 0.0f) min_seconds = 0.01f;
  int redraw = 0;
  int continuous = 1;
  for (;;) {
    if (win_termination_signal != 0) {
      close_on_termination();
      return 0;
    }
    SDL_PumpEvents();
    if (!continuous || event_pending()) {
      int event_redraw = 0;
      SDL_Event sdl;
      while (SDL_PollEvent(&sdl)) {
        if (translate(sdl, event_redraw) == After::end_loop) return 0;
        if (event_redraw || wants_frame(sdl.type)) redraw = 1;
      }
    }
    if (pad_repeat(win_ticks())) redraw = 1;
    if (event_pending()) continue;
    // Wait mode does not sleep: it keeps pumping and peeking until an event asks for a frame.
    if (!redraw && !continuous) continue;

    win_window *primary = primary_window;
    int hidden = primary == nullptr ? 1 : (primary->hidden != 0 ? 1 : 0);
    int active = primary == nullptr ? 1 : primary->active;
    if (primary != nullptr) win_make_current(primary);
    float elapsed = wait_frame(min_seconds);
    int answer = frame(hidden, active, elapsed);
    if (answer == WIN_QUIT) return 0;
    continuous = answer != WIN_WAIT;
    redraw = 0;
  }
}
