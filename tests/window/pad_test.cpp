// Game controllers through SDL's real event queue: SDL's virtual joysticks stand in for the hardware,
// their buttons and axes set as a player would, and the main loop turns what SDL reports into the
// key records of the keyboard. The full-screen keys are here too.
#include <algorithm>
#include <functional>
#include <string>

#include "window_fixture.h"

namespace {

// The pacing clock, moved by the loop's own sleeps: repeats can be timed to the millisecond.
uint32_t fake_now = 1000;
uint32_t fake_ticks() { return fake_now; }
void fake_sleep(uint32_t ms) { fake_now += ms; }

// Every record with the fake tick it arrived at.
struct stamped {
  int type;
  int32_t key;
  uint32_t tick;
};

class PadTest : public WindowTest {
 protected:
  static void SetUpTestSuite() {
    WindowTest::SetUpTestSuite();
    ASSERT_EQ(win_open_pads(), 0);
  }

  void SetUp() override {
    WindowTest::SetUp();
    saved_keys_ = std::vector<int32_t>(win_pad_keys, win_pad_keys + WIN_PAD_BUTTONS);
    window_ = make_window();
    ASSERT_NE(window_, nullptr);
    settle();
    win_ticks = fake_ticks;
    win_sleep = fake_sleep;
    last_frame_tick = -1;
    stamps_.clear();
    g_on_event = [this](const win_event &e) {
      if (e.type == WIN_EV_KEY_DOWN || e.type == WIN_EV_CHAR || e.type == WIN_EV_KEY_UP) {
        stamps_.push_back({e.type, e.key, fake_now});
      }
    };
  }

  void TearDown() override {
    for (SDL_Joystick *j : joysticks_) {
      int index = -1;
      for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (SDL_JoystickGetDeviceInstanceID(i) == SDL_JoystickInstanceID(j)) index = i;
      }
      SDL_JoystickClose(j);
      if (index >= 0) SDL_JoystickDetachVirtual(index);
    }
    joysticks_.clear();
    run_frames(3);  // the removals reach the layer, which lets go of what they held
    std::copy(saved_keys_.begin(), saved_keys_.end(), win_pad_keys);
    win_ticks = SDL_GetTicks;
    win_sleep = SDL_Delay;
    WindowTest::TearDown();
  }

  // Plugs in a virtual controller with every standard button and axis (SDL maps such a joystick as
  // a game controller, buttons and axes in SDL_GameController order) and lets the loop see it.
  SDL_Joystick *plug() {
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                          SDL_CONTROLLER_BUTTON_MAX, 0);
    EXPECT_GE(index, 0) << SDL_GetError();
    if (index < 0) return nullptr;
    EXPECT_TRUE(SDL_IsGameController(index));
    SDL_Joystick *j = SDL_JoystickOpen(index);
    EXPECT_NE(j, nullptr) << SDL_GetError();
    if (j != nullptr) joysticks_.push_back(j);
    run_frames(3);
    stamps_.clear();
    return j;
  }

  void unplug(SDL_Joystick *j) {
    int index = -1;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (SDL_JoystickGetDeviceInstanceID(i) == SDL_JoystickInstanceID(j)) index = i;
    }
    ASSERT_GE(index, 0);
    SDL_JoystickClose(j);
    joysticks_.erase(std::find(joysticks_.begin(), joysticks_.end(), j));
    ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0) << SDL_GetError();
  }

  // Runs the real main loop for `frames` frames of 10 fake milliseconds each.
  void run_frames(int frames) {
    g_frame_answer = [frames](size_t i) {
      return static_cast<int>(i) + 1 >= frames ? WIN_QUIT : 0;
    };
    run_loop(0.01f);
    g_frames.clear();
  }

  void button(SDL_Joystick *j, int b, bool down) {
    ASSERT_EQ(SDL_JoystickSetVirtualButton(j, b, down ? SDL_PRESSED : SDL_RELEASED), 0);
    run_frames(2);
  }

  // The two axes move one after the other (SDL reports each on its own), x first.
  void stick(SDL_Joystick *j, int x, int y) {
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTX, static_cast<Sint16>(x)), 0);
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTY, static_cast<Sint16>(y)), 0);
    run_frames(2);
  }

  // The records so far as "down:120 char:120 up:120" (keycodes in decimal).
  std::string records() const {
    std::string out;
    for (const stamped &s : stamps_) {
      if (!out.empty()) out += ' ';
      out += s.type == WIN_EV_KEY_DOWN ? "down:" : s.type == WIN_EV_CHAR ? "char:" : "up:";
      out += std::to_string(s.key);
    }
    return out;
  }

  win_window *window_ = nullptr;
  std::vector<SDL_Joystick *> joysticks_;
  std::vector<stamped> stamps_;
  std::vector<int32_t> saved_keys_;
};

std::string press_release(int32_t key, bool has_char) {
  std::string k = std::to_string(key);
  return "down:" + k + (has_char ? " char:" + k : "") + " up:" + k;
}

// Each button gives the records of its key, exactly as the keyboard's key would.
TEST_F(PadTest, EachButtonGivesTheRecordsOfItsKey) {
  struct Case {
    const char *name;
    int button;
    std::string want;
  };
  const Case cases[] = {
      {"A takes or puts a block", SDL_CONTROLLER_BUTTON_A, press_release('x', true)},
      {"B goes to the menu", SDL_CONTROLLER_BUTTON_B, press_release(SDLK_ESCAPE, true)},
      {"X handles a mirror", SDL_CONTROLLER_BUTTON_X, press_release('c', true)},
      {"Y fires", SDL_CONTROLLER_BUTTON_Y, press_release('z', true)},
      {"Back undoes the room", SDL_CONTROLLER_BUTTON_BACK, press_release(SDLK_BACKSPACE, true)},
      {"Start goes to the menu", SDL_CONTROLLER_BUTTON_START, press_release(SDLK_ESCAPE, true)},
      {"D-pad up", SDL_CONTROLLER_BUTTON_DPAD_UP, press_release(SDLK_UP, false)},
      {"D-pad down", SDL_CONTROLLER_BUTTON_DPAD_DOWN, press_release(SDLK_DOWN, false)},
      {"D-pad left", SDL_CONTROLLER_BUTTON_DPAD_LEFT, press_release(SDLK_LEFT, false)},
      {"D-pad right", SDL_CONTROLLER_BUTTON_DPAD_RIGHT, press_release(SDLK_RIGHT, false)},
      {"a shoulder means nothing", SDL_CONTROLLER_BUTTON_LEFTSHOULDER, ""},
      {"the right stick's click shows the help", SDL_CONTROLLER_BUTTON_RIGHTSTICK,
       press_release(SDLK_F1, false)},
      {"the left stick's click means nothing", SDL_CONTROLLER_BUTTON_LEFTSTICK, ""},
  };
  SDL_Joystick *j = plug();
  ASSERT_NE(j, nullptr);
  for (const Case &c : cases) {
    stamps_.clear();
    g_received.clear();
    button(j, c.button, true);
    button(j, c.button, false);
    EXPECT_EQ(records(), c.want) << c.name;
    for (const received &r : g_received) {
      if (r.event.type != WIN_EV_KEY_DOWN && r.event.type != WIN_EV_CHAR) continue;
      EXPECT_EQ(r.event.window, window_) << c.name;
      EXPECT_EQ(r.event.mouse_x, window_->last_mouse_x) << c.name;
    }
  }
}

// The application may give a button another key at any time; a held button still releases the key
// it pressed.
TEST_F(PadTest, RemappedButtonReleasesTheKeyItPressed) {
  SDL_Joystick *j = plug();
  ASSERT_NE(j, nullptr);
  button(j, SDL_CONTROLLER_BUTTON_A, true);
  win_pad_keys[SDL_CONTROLLER_BUTTON_A] = SDLK_RETURN;
  button(j, SDL_CONTROLLER_BUTTON_A, false);
  button(j, SDL_CONTROLLER_BUTTON_A, true);
  button(j, SDL_CONTROLLER_BUTTON_A, false);
  EXPECT_EQ(records(), press_release('x', true) + " " + press_release(SDLK_RETURN, true));
}

// The stick presses an arrow once past the dead zone, the axis further out deciding, and lets it go
// only well inside again.
TEST_F(PadTest, StickPastTheDeadZoneIsAnArrowKey) {
  struct Step {
    const char *what;
    int x, y;
    std::string want;  // records this step adds
  };
  const std::string right = std::to_string(SDLK_RIGHT), left = std::to_string(SDLK_LEFT);
  const std::string down = std::to_string(SDLK_DOWN), up = std::to_string(SDLK_UP);
  const Step steps[] = {
      {"inside the dead zone", 15000, -15000, ""},
      {"right, past it", 20000, 0, "down:" + right},
      {"further right: still the same key", 32767, 3000, ""},
      {"back under the press threshold, above the release one", 13000, 0, ""},
      {"under the release threshold", 11000, 0, "up:" + right},
      {"left", -32768, 0, "down:" + left},
      {"straight to down: left goes, down comes", 0, 32767, "up:" + left + " down:" + down},
      {"diagonal, down further out", 20000, 25000, ""},
      {"diagonal, right further out", 30000, 14000, "up:" + down + " down:" + right},
      {"centre", 0, 0, "up:" + right},
      {"up", 0, -20000, "down:" + up},
      {"centre again", 0, 0, "up:" + up},
  };
  SDL_Joystick *j = plug();
  ASSERT_NE(j, nullptr);
  for (const Step &s : steps) {
    stamps_.clear();
    stick(j, s.x, s.y);
    EXPECT_EQ(records(), s.want) << s.what;
  }
}

// A held direction repeats like a held key: first after the delay, then at the interval, from the
// D-pad and from the stick alike; the other buttons never repeat.
TEST_F(PadTest, HeldDirectionRepeats) {
  SDL_Joystick *j = plug();
  ASSERT_NE(j, nullptr);
  struct Case {
    const char *what;
    std::function<void(bool)> hold;
    int32_t key;
    bool repeats;
  };
  const Case cases[] = {
      {"D-pad left", [&](bool on) { button(j, SDL_CONTROLLER_BUTTON_DPAD_LEFT, on); }, SDLK_LEFT,
       true},
      {"stick down", [&](bool on) { stick(j, 0, on ? 30000 : 0); }, SDLK_DOWN, true},
      {"A", [&](bool on) { button(j, SDL_CONTROLLER_BUTTON_A, on); }, 'x', false},
  };
  for (const Case &c : cases) {
    stamps_.clear();
    c.hold(true);
    run_frames(80);  // 800 ms and more on the fake clock
    c.hold(false);
    std::vector<uint32_t> downs;
    for (const stamped &s : stamps_) {
      if (s.type == WIN_EV_KEY_DOWN) {
        EXPECT_EQ(s.key, c.key) << c.what;
        downs.push_back(s.tick);
      }
    }
    ASSERT_FALSE(downs.empty()) << c.what;
    ASSERT_EQ(stamps_.back().type, WIN_EV_KEY_UP) << c.what;
    if (!c.repeats) {
      EXPECT_EQ(downs.size(), 1u) << c.what;
      continue;
    }
    const uint32_t held = stamps_.back().tick - downs[0];
    ASSERT_GE(downs.size(), 3u) << c.what;
    // Frames come every 10 fake ms, so a repeat falls due up to one frame late.
    EXPECT_GE(downs[1] - downs[0], WIN_PAD_REPEAT_DELAY_MS) << c.what;
    EXPECT_LE(downs[1] - downs[0], WIN_PAD_REPEAT_DELAY_MS + 10) << c.what;
    for (size_t i = 2; i < downs.size(); ++i) {
      EXPECT_GE(downs[i] - downs[i - 1], WIN_PAD_REPEAT_MS - 10) << c.what << " repeat " << i;
      EXPECT_LE(downs[i] - downs[i - 1], WIN_PAD_REPEAT_MS + 10) << c.what << " repeat " << i;
    }
    const size_t want = 2 + (held - WIN_PAD_REPEAT_DELAY_MS) / WIN_PAD_REPEAT_MS;
    EXPECT_NEAR(static_cast<double>(downs.size()), static_cast<double>(want), 1.0) << c.what;
  }
}

// Controllers come and go while the loop runs: one plugged in later works at once beside the first,
// and one pulled out with a button and a direction held lets go of both, and nothing repeats.
TEST_F(PadTest, HotPlugAndRemovalMidRun) {
  SDL_Joystick *first = plug();
  ASSERT_NE(first, nullptr);
  SDL_Joystick *second = plug();
  ASSERT_NE(second, nullptr);
  button(second, SDL_CONTROLLER_BUTTON_Y, true);
  button(second, SDL_CONTROLLER_BUTTON_Y, false);
  button(first, SDL_CONTROLLER_BUTTON_X, true);
  button(first, SDL_CONTROLLER_BUTTON_X, false);
  EXPECT_EQ(records(), press_release('z', true) + " " + press_release('c', true));

  stamps_.clear();
  button(second, SDL_CONTROLLER_BUTTON_A, true);
  stick(second, -30000, 0);
  unplug(second);
  run_frames(60);  // long enough for a repeat, had the direction stayed held
  const std::string left = std::to_string(SDLK_LEFT);
  // SDL may report the recentred controls before the removal itself: the order of the two
  // releases is SDL's.
  std::string got = records();
  const std::string pressed = "down:120 char:120 down:" + left;
  EXPECT_TRUE(got == pressed + " up:120 up:" + left || got == pressed + " up:" + left + " up:120")
      << got;

  // The first controller is untouched by the other's going.
  stamps_.clear();
  button(first, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
  button(first, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
  EXPECT_EQ(records(), press_release(SDLK_RIGHT, false));
}

// Only the going of the last open controller is announced, once, to the primary window: a player
// who still holds one can play on.
TEST_F(PadTest, LastControllerGoneIsAnnounced) {
  int gone = 0;
  g_on_event = [&gone](const win_event &e) {
    if (e.type == WIN_EV_PADS_GONE) ++gone;
  };
  SDL_Joystick *first = plug();
  SDL_Joystick *second = plug();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  unplug(first);
  run_frames(3);
  EXPECT_EQ(gone, 0) << "announced while a controller was left";
  unplug(second);
  run_frames(3);
  EXPECT_EQ(gone, 1);
}

// ---- Full screen ----------------------------------------------------------------------------------

// F11 and Alt+Return switch between window and desktop full screen and back; neither key-down reaches
// the application, while Return alone and other F-keys do.
TEST_F(WindowTest, FullScreenKeysToggleAndAreNotDispatched) {
  struct Case {
    const char *what;
    SDL_Keycode key;
    SDL_Keymod mods;
    bool toggles;
  };
  const Case cases[] = {
      {"F11", SDLK_F11, KMOD_NONE, true},
      {"F11 again", SDLK_F11, KMOD_NONE, true},
      {"left Alt+Return", SDLK_RETURN, KMOD_LALT, true},
      {"right Alt+Return", SDLK_RETURN, KMOD_RALT, true},
      {"Return alone", SDLK_RETURN, KMOD_NONE, false},
      {"F10", SDLK_F10, KMOD_NONE, false},
      {"Ctrl+Return", SDLK_RETURN, KMOD_LCTRL, false},
  };
  win_window *w = make_window();
  ASSERT_NE(w, nullptr);
  settle();
  for (const Case &c : cases) {
    g_received.clear();
    const bool was_full = (SDL_GetWindowFlags(w->sdl_window) & SDL_WINDOW_FULLSCREEN) != 0;
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = SDL_GetWindowID(w->sdl_window);
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = c.key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(c.key);
    e.key.keysym.mod = static_cast<Uint16>(c.mods);  // as the key came: the Alt may be up by now
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    ASSERT_EQ(run_loop(0.01f), 0);
    const Uint32 flags = SDL_GetWindowFlags(w->sdl_window);
    const bool full = (flags & SDL_WINDOW_FULLSCREEN) != 0;
    EXPECT_EQ(full != was_full, c.toggles) << c.what;
    if (full) {
      EXPECT_EQ(flags & SDL_WINDOW_FULLSCREEN_DESKTOP, SDL_WINDOW_FULLSCREEN_DESKTOP) << c.what;
    }
    EXPECT_EQ(received_of({WIN_EV_KEY_DOWN, WIN_EV_CHAR}).empty(), c.toggles) << c.what;
    // A switch is told (the game remembers it), and nothing else is.
    EXPECT_EQ(received_of({WIN_EV_DISPLAY}).size(), c.toggles ? 1u : 0u) << c.what;
    EXPECT_EQ(win_is_fullscreen(w), full ? 1 : 0) << c.what;
  }
  EXPECT_EQ(SDL_GetWindowFlags(w->sdl_window) & SDL_WINDOW_FULLSCREEN, 0u) << "an even number";
}

}  // namespace
