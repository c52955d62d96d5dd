// Game controllers as keyboards: every button a key, the D-pad and the left stick the arrow keys.
#include "window/pads.h"

#include "window/window.h"
#include "world/keys.h"

static_assert(WIN_PAD_BUTTONS == SDL_CONTROLLER_BUTTON_MAX, "one key per controller button");
static_assert(WIN_PAD_BUTTON_A == SDL_CONTROLLER_BUTTON_A);

// In SDL_GameControllerButton order.
int32_t win_pad_keys[WIN_PAD_BUTTONS] = {
    KEY_BLOCK,        // A: take or put a block
    KEY_ESCAPE,       // B: to the menu
    KEY_MIRROR,       // X: take or turn a mirror
    KEY_FIRE,         // Y: fire
    KEY_BACKSPACE,    // Back: undo the room
    0,                // Guide: the system's own
    KEY_ESCAPE,       // Start: to the menu
    0,                // left stick click
    KEY_F1,           // right stick click: the help screen
    0,                // left shoulder
    0,                // right shoulder
    KEY_UP_ARROW,     // D-pad up
    KEY_DOWN_ARROW,   // D-pad down
    KEY_LEFT_ARROW,   // D-pad left
    KEY_RIGHT_ARROW,  // D-pad right
    0,                // misc (share, capture)
    0,                // paddle 1
    0,                // paddle 2
    0,                // paddle 3
    0,                // paddle 4
    0,                // touchpad click
};

namespace {

// Controllers open at once; more are left closed (and ignored) until one goes.
constexpr int kMaxPads = 8;

// The four stick directions as pseudo-buttons after the real ones, so a stick direction is held,
// released and repeated exactly like a D-pad button.
enum : int {
  STICK_UP = WIN_PAD_BUTTONS,
  STICK_DOWN,
  STICK_LEFT,
  STICK_RIGHT,
  INPUT_COUNT,
};
const int32_t kStickKeys[4] = {KEY_UP_ARROW, KEY_DOWN_ARROW, KEY_LEFT_ARROW, KEY_RIGHT_ARROW};

struct pad {
  SDL_GameController *controller;  // null: a free slot
  SDL_JoystickID id;
  int16_t axis_x, axis_y;     // the left stick's last position
  int32_t held[INPUT_COUNT];  // the key each input pressed and has not released yet, or 0
};
pad pads[kMaxPads];

// The one direction that repeats: the last one pressed, on any controller, while it stays held.
// Its input is identified by controller and index; the keyboard's repeat works the same way.
struct repeat_state {
  SDL_JoystickID id;
  int input;  // -1: nothing repeats
  uint32_t due;
};
repeat_state repeating = {0, -1, 0};

bool is_direction(int input) {
  return input >= STICK_UP ||
         (input >= SDL_CONTROLLER_BUTTON_DPAD_UP && input <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
}

pad *pad_of(SDL_JoystickID id) {
  for (pad &p : pads) {
    if (p.controller != nullptr && p.id == id) return &p;
  }
  return nullptr;
}

// One key record, and its character record for keys that produce a character, to the primary
// window, as SDL_KEYDOWN / SDL_KEYUP of the same key would give. Returns 1 when a record went out:
// like a key of the keyboard, it asks for a frame even in wait mode.
int send_key(int type, int32_t key) {
  win_window *window = primary_window;
  if (window == nullptr || window->event_callback == nullptr) return 0;
  win_event event{};
  build_key_event(&event, type, key, window);
  window->event_callback(window->user_data, &event);
  if (type == WIN_EV_KEY_DOWN && key >= 0 && key <= KEY_LAST_CHAR) {
    win_event chr{};
    build_key_event(&chr, WIN_EV_CHAR, key, window);
    window->event_callback(window->user_data, &chr);
  }
  return 1;
}

int press(pad &p, int input, int32_t key) {
  if (key == 0 || p.held[input] != 0) return 0;
  p.held[input] = key;
  if (is_direction(input)) repeating = {p.id, input, win_ticks() + WIN_PAD_REPEAT_DELAY_MS};
  return send_key(WIN_EV_KEY_DOWN, key);
}

int release(pad &p, int input) {
  int32_t key = p.held[input];
  if (key == 0) return 0;
  p.held[input] = 0;
  if (repeating.input == input && repeating.id == p.id) repeating.input = -1;
  return send_key(WIN_EV_KEY_UP, key);
}

// The stick's direction: the axis further from the centre decides, once it is past the press
// threshold; a direction already held stays until its axis falls under the release threshold, so a
// stick resting on the edge of the dead zone does not chatter.
int stick_direction(const pad &p) {
  const int x = p.axis_x, y = p.axis_y;
  const int ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
  for (int d = STICK_UP; d <= STICK_RIGHT; ++d) {
    if (p.held[d] == 0) continue;
    const int along = d == STICK_UP ? -y : d == STICK_DOWN ? y : d == STICK_LEFT ? -x : x;
    if (along >= WIN_PAD_STICK_RELEASE && along >= (d <= STICK_DOWN ? ax : ay)) return d;
  }
  if (ax < WIN_PAD_STICK_PRESS && ay < WIN_PAD_STICK_PRESS) return -1;
  if (ax >= ay) return x > 0 ? STICK_RIGHT : STICK_LEFT;
  return y > 0 ? STICK_DOWN : STICK_UP;
}

int move_stick(pad &p) {
  const int now = stick_direction(p);
  int redraw = 0;
  for (int d = STICK_UP; d <= STICK_RIGHT; ++d) {
    if (d != now && p.held[d] != 0) redraw |= release(p, d);
  }
  if (now >= 0) redraw |= press(p, now, kStickKeys[now - STICK_UP]);
  return redraw;
}

void open_pad(int device_index) {
  if (!SDL_IsGameController(device_index)) return;
  SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
  if (pad_of(id) != nullptr) return;  // the added event of a controller opened at start-up
  for (pad &p : pads) {
    if (p.controller != nullptr) continue;
    SDL_GameController *controller = SDL_GameControllerOpen(device_index);
    if (controller == nullptr) {
      win_warn("cannot open game controller %d: %s\n", device_index, SDL_GetError());
      return;
    }
    p = pad{};
    p.controller = controller;
    p.id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    return;
  }
}

// SDL reports a controller pulled out as first letting go of everything (its buttons released, its
// axes centred), then gone; a direction it held stops repeating with it.
void close_pad(SDL_JoystickID id) {
  pad *p = pad_of(id);
  if (p == nullptr) return;
  SDL_GameControllerClose(p->controller);
  p->controller = nullptr;
  for (const pad &other : pads) {
    if (other.controller != nullptr) return;
  }
  // The last one went: the application may want to pause the game its player can no longer reach.
  win_window *window = primary_window;
  if (window == nullptr || window->event_callback == nullptr) return;
  win_event event{};
  event.type = WIN_EV_PADS_GONE;
  event.window = window;
  window->event_callback(window->user_data, &event);
}

}  // namespace

int win_open_pads() {
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    win_warn("no game controllers: %s\n", SDL_GetError());
    return -1;
  }
  // Controllers already connected announce themselves with added events, opened as they come.
  return 0;
}

bool pad_translate(const SDL_Event &sdl, int &event_redraw) {
  int redraw = 0;
  switch (sdl.type) {
    case SDL_CONTROLLERDEVICEADDED: open_pad(sdl.cdevice.which); break;
    case SDL_CONTROLLERDEVICEREMOVED: close_pad(sdl.cdevice.which); break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
      pad *p = pad_of(sdl.cbutton.which);
      const int button = sdl.cbutton.button;
      if (p == nullptr || button >= WIN_PAD_BUTTONS) break;
      redraw = sdl.type == SDL_CONTROLLERBUTTONDOWN ? press(*p, button, win_pad_keys[button])
                                                    : release(*p, button);
      break;
    }
    case SDL_CONTROLLERAXISMOTION: {
      pad *p = pad_of(sdl.caxis.which);
      if (p == nullptr) break;
      if (sdl.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX) {
        p->axis_x = sdl.caxis.value;
      } else if (sdl.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) {
        p->axis_y = sdl.caxis.value;
      } else {
        break;
      }
      redraw = move_stick(*p);
      break;
    }
    default: return false;
  }
  if (redraw) event_redraw = 1;
  return true;
}

int pad_repeat(uint32_t now) {
  if (repeating.input < 0) return 0;
  pad *p = pad_of(repeating.id);
  if (p == nullptr || p->held[repeating.input] == 0) {
    repeating.input = -1;
    return 0;
  }
  // Tick arithmetic modulo 2^32: "now is at or past due", across the counter's wrap.
  if (static_cast<int32_t>(now - repeating.due) < 0) return 0;
  repeating.due = now + WIN_PAD_REPEAT_MS;
  send_key(WIN_EV_KEY_DOWN, p->held[repeating.input]);
  return 1;
}
