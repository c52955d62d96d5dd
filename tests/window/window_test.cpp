// Window creation, event translation and the callback protocol, through SDL's real queue.
#include <csignal>
#include <cstring>
#include <string>

#include "window_fixture.h"

namespace {

// This is -2^30, far outside the 16-bit range in which mouse positions are reported, so it cannot
// be mistaken for one. Only x carries the mark; y starts at 0.
constexpr int kNoMouse = -1073741824;

// ---- Creation -------------------------------------------------------------------------------------

TEST_F(WindowTest, CreationSendsCreatedShownSizeInOrder) {
  // Only the address matters: it shows that each record comes with the very pointer given at
  // creation.
  int tag = 0;
  win_window *w = make_window(1, &tag, "test", 320, 240);
  ASSERT_NE(w, nullptr);
  // Fatal on purpose, since the loop below indexes three records.
  ASSERT_EQ(g_received.size(), 3u);
  const int want[] = {WIN_EV_CREATED, WIN_EV_SHOWN, WIN_EV_SIZE};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(g_received[i].event.type, want[i]) << "record " << i;
    EXPECT_EQ(g_received[i].event.window, w) << "record " << i;
    EXPECT_EQ(g_received[i].user_data, &tag) << "record " << i;
  }
  EXPECT_EQ(g_received[2].event.width, 320);
  EXPECT_EQ(g_received[2].event.height, 240);
  EXPECT_EQ(primary_window, w);
  EXPECT_EQ(w->last_mouse_x, kNoMouse);
  EXPECT_EQ(w->last_mouse_y, 0);
  EXPECT_EQ(w->active, 0);
  EXPECT_EQ(w->hidden, 0);
  EXPECT_NE(w->gl_context, nullptr);
  EXPECT_EQ(SDL_GetWindowData(w->sdl_window, "vekptr"), w);
  EXPECT_STREQ(SDL_GetWindowTitle(w->sdl_window), "test");
}

TEST_F(WindowTest, NullTitleGivesSample) {
  win_window *w = win_create_simple(record_event, 200, 100);
  ASSERT_NE(w, nullptr);
  // This window did not come from make_window, so its id is registered by hand for TearDown to
  // destroy it.
  window_ids_.push_back(SDL_GetWindowID(w->sdl_window));
  EXPECT_STREQ(SDL_GetWindowTitle(w->sdl_window), "sample");
  EXPECT_EQ(primary_window, w);
  Uint32 flags = SDL_GetWindowFlags(w->sdl_window);
  EXPECT_TRUE(flags & SDL_WINDOW_RESIZABLE);
  EXPECT_TRUE(flags & SDL_WINDOW_OPENGL);
  EXPECT_FALSE(flags & SDL_WINDOW_FULLSCREEN);
}

TEST_F(WindowTest, NoShowAnswerSkipsShownButNotSize) {
  // Must be set before the window is made, because WIN_EV_CREATED is sent and answered inside the
  // creation call.
  g_answer_by_type[WIN_EV_CREATED] = WIN_NO_SHOW;
  win_window *w = make_window();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(g_received.size(), 2u);
  EXPECT_EQ(g_received[0].event.type, WIN_EV_CREATED);
  EXPECT_EQ(g_received[1].event.type, WIN_EV_SIZE);
}

TEST_F(WindowTest, WindowWithoutCallbackDropsItsEvents) {
  // The first null is the callback, the second its user data.
  win_window *w = win_create(1, nullptr, nullptr, "quiet", 200, 100, 0, 1);
  ASSERT_NE(w, nullptr);
  window_ids_.push_back(SDL_GetWindowID(w->sdl_window));
  settle();
  push_key(w, SDL_KEYDOWN, 'a');
  push_motion(w, 5, 6);
  EXPECT_EQ(run_loop(0.01f), 0);
  // With no frame script set, record_frame quits at once, so a run drains the queue and makes
  // exactly one frame.
  EXPECT_EQ(g_frames.size(), 1u);
  EXPECT_TRUE(g_received.empty());
  // Nothing was dispatched, yet the record follows the pointer.
  EXPECT_EQ(w->last_mouse_x, 5);
  EXPECT_EQ(w->last_mouse_y, 6);
}

TEST_F(WindowTest, SecondPrimaryWindowReplacesTheFirst) {
  win_window *first = make_window(1);
  ASSERT_NE(first, nullptr);
  // Taken now because creating the second primary window destroys the first, after which its
  // pointer must not be followed.
  Uint32 first_id = SDL_GetWindowID(first->sdl_window);
  win_window *second = make_window(1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(primary_window, second);
  EXPECT_EQ(SDL_GetWindowFromID(first_id), nullptr) << "the first primary window still exists";
  win_window *other = make_window(0);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(primary_window, second) << "a non-primary window took the primary's place";
  // TearDown looks up this id later, finds no window and moves on, so destroying it here does not
  // lead to a second destroy.
  win_destroy(second);
  EXPECT_EQ(primary_window, nullptr);
}

// The display options override the fullscreen argument of a primary window only; windowed wins.
TEST_F(WindowTest, DisplayOptionsDecideFullScreenOfPrimaryWindows) {
  struct Case {
    int windowed, fullscreen_opt, primary, fullscreen_arg;
    bool want_fullscreen;
  };
  // In {1, 0, 1, 1} the windowed option beats the argument, and in {1, 1, 1, 0} it beats the
  // fullscreen option. The last two rows are non-primary windows, where the options are ignored
  // and the argument alone decides.
  const Case cases[] = {
      {0, 0, 1, 0, false}, {0, 0, 1, 1, true},  {1, 0, 1, 1, false}, {0, 1, 1, 0, true},
      {1, 1, 1, 0, false}, {1, 1, 1, 1, false}, {1, 0, 0, 1, true},  {0, 1, 0, 0, false},
  };
  for (const Case &c : cases) {
    opt_windowed = c.windowed;
    opt_fullscreen = c.fullscreen_opt;
    win_window *w =
        win_create(c.primary, record_event, nullptr, "opt", 200, 150, c.fullscreen_arg, 1);
    ASSERT_NE(w, nullptr);
    window_ids_.push_back(SDL_GetWindowID(w->sdl_window));
    Uint32 flags = SDL_GetWindowFlags(w->sdl_window);
    // SDL_WINDOW_FULLSCREEN_DESKTOP contains the SDL_WINDOW_FULLSCREEN bit plus one more, so a
    // plain non-zero test would also accept exclusive full screen.
    bool fullscreen = (flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
    EXPECT_EQ(fullscreen, c.want_fullscreen)
        << "windowed " << c.windowed << " fullscreen option " << c.fullscreen_opt << " primary "
        << c.primary << " fullscreen argument " << c.fullscreen_arg;
    // The first size record reports the requested size even in full screen.
    std::vector<win_event> sizes = received_of({WIN_EV_SIZE});
    ASSERT_FALSE(sizes.empty());
    // Only the first size record is compared, since a switch to full screen may bring further ones
    // with the real size.
    EXPECT_EQ(sizes.front().width, 200);
    EXPECT_EQ(sizes.front().height, 150);
    g_received.clear();
    win_destroy(w);
  }
}

TEST_F(WindowTest, CreateDisplayTakesFullScreenSizesOnlyInFullScreen) {
  struct Case {
    int fullscreen, full_w, full_h;
    int want_w, want_h;
  };
  // Width and height are replaced separately, and 0 means keep the normal size: {1, 0, 480} starts
  // from 300x200 and gives 300x480. In the first row full screen is off, so 640x480 is ignored.
  const Case cases[] = {
      {0, 640, 480, 300, 200},
      {1, 640, 480, 640, 480},
      {1, 0, 480, 300, 480},
      {1, 640, 0, 640, 200},
  };
  for (const Case &c : cases) {
    win_window *w = win_create_display(record_event, c.fullscreen, 300, 200, c.full_w, c.full_h);
    ASSERT_NE(w, nullptr);
    window_ids_.push_back(SDL_GetWindowID(w->sdl_window));
    std::vector<win_event> sizes = received_of({WIN_EV_SIZE});
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].width, c.want_w) << "fullscreen " << c.fullscreen;
    EXPECT_EQ(sizes[0].height, c.want_h) << "fullscreen " << c.fullscreen;
    EXPECT_STREQ(SDL_GetWindowTitle(w->sdl_window), "sample");
    g_received.clear();
  }
}

// ---- Keys -----------------------------------------------------------------------------------------

// Keys that produce a character code get a WIN_EV_CHAR right after their WIN_EV_KEY_DOWN; keys whose
// keycode has bit 30 set do not.
TEST_F(WindowTest, KeyDownThenCharOnlyForCharacterKeys) {
  struct Case {
    const char *name;
    SDL_Keycode key;
    bool has_char;
  };
  // Return is keycode 13 and gets a character record, but keypad Enter is built from its scancode
  // with bit 30 set and gets none. Delete, 127, still counts as a character.
  const Case cases[] = {
      {"Escape", SDLK_ESCAPE, true},
      {"a", SDLK_a, true},
      {"z", SDLK_z, true},
      {"0", SDLK_0, true},
      {"Backspace", SDLK_BACKSPACE, true},
      {"Tab", SDLK_TAB, true},
      {"Return", SDLK_RETURN, true},
      {"Space", SDLK_SPACE, true},
      {"Delete", SDLK_DELETE, true},
      {"Left", SDLK_LEFT, false},
      {"Right", SDLK_RIGHT, false},
      {"Up", SDLK_UP, false},
      {"Down", SDLK_DOWN, false},
      {"F1", SDLK_F1, false},
      {"keypad Enter", SDLK_KP_ENTER, false},
  };
  win_window *w = make_window();
  ASSERT_NE(w, nullptr);
  // Drops the creation records and lets the window system's own events pass, so that what follows
  // comes from the pushed events.
  settle();
  for (const Case &c : cases) {
    g_received.clear();
    push_key(w, SDL_KEYDOWN, c.key);
    push_key(w, SDL_KEYUP, c.key);
    ASSERT_EQ(run_loop(0.01f), 0);
    // Filtering by type keeps an unrelated window event from upsetting the comparison.
    std::vector<win_event> keys = received_of({WIN_EV_KEY_DOWN, WIN_EV_CHAR, WIN_EV_KEY_UP});
    std::vector<int> types;
    for (const win_event &e : keys) {
      types.push_back(e.type);
      EXPECT_EQ(e.key, c.key) << c.name;
      EXPECT_EQ(e.window, w) << c.name;
      EXPECT_EQ(e.mouse_dx, 0) << c.name;
      EXPECT_EQ(e.mouse_dy, 0) << c.name;
    }
    // Whole lists are compared, so a character record that came late, twice or before its key-down
    // would fail as well.
    std::vector<int> want = c.has_char
                                ? std::vector<int>{WIN_EV_KEY_DOWN, WIN_EV_CHAR, WIN_EV_KEY_UP}
                                : std::vector<int>{WIN_EV_KEY_DOWN, WIN_EV_KEY_UP};
    EXPECT_EQ(types, want) << c.name;
  }
}

TEST_F(WindowTest, EscapeAndLeftArrowCodes) {
  win_window *w = make_window();
  ASSERT_NE(w, nullptr);
  settle();
  push_key(w, SDL_KEYDOWN, SDLK_ESCAPE);
  push_key(w, SDL_KEYDOWN, SDLK_LEFT);
  ASSERT_EQ(run_loop(0.01f), 0);
  std::vector<win_event> keys = received_of({WIN_EV_KEY_DOWN, WIN_EV_CHAR});
  // Escape yields a key-down and a character, the arrow a key-down alone: three records for two
  // pushed events.
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].key, 27);
  EXPECT_EQ(keys[1].type, WIN_EV_CHAR);
  EXPECT_EQ(keys[1].key, 27);
  EXPECT_EQ(keys[2].type, WIN_EV_KEY_DOWN);
  // Bit 30 plus the left arrow's scancode, 80 or 0x50.
  EXPECT_EQ(keys[2].key, 0x40000050);
}

// Key records carry the masked SDL modifier bits, mouse records 0 or 1.
TEST_F(WindowTest, ModifierMasksOfKeyAndMouseRecords) {
  struct Case {
    SDL_Keymod mods;
    int key_shift, key_ctrl, key_alt;
    int mouse_shift, mouse_ctrl, mouse_alt;
  };
  // Key records keep left and right apart by their SDL bits, while mouse records reduce each pair
  // to 0 or 1. In the last row right Shift, left Ctrl and right Alt give 2, 0x40 and 0x200 for the
  // key, and 1, 1, 1 for the mouse.
  const Case cases[] = {
      {KMOD_NONE, 0, 0, 0, 0, 0, 0},
      {KMOD_LSHIFT, 1, 0, 0, 1, 0, 0},
      {KMOD_RSHIFT, 2, 0, 0, 1, 0, 0},
      {static_cast<SDL_Keymod>(KMOD_LSHIFT | KMOD_RSHIFT), 3, 0, 0, 1, 0, 0},
      {KMOD_LCTRL, 0, 0x40, 0, 0, 1, 0},
      {KMOD_RCTRL, 0, 0x80, 0, 0, 1, 0},
      {KMOD_LALT, 0, 0, 0x100, 0, 0, 1},
      {KMOD_RALT, 0, 0, 0x200, 0, 0, 1},
      // Caps lock and num lock are not among the masks.
      {static_cast<SDL_Keymod>(KMOD_CAPS | KMOD_NUM), 0, 0, 0, 0, 0, 0},
      {static_cast<SDL_Keymod>(KMOD_RSHIFT | KMOD_LCTRL | KMOD_RALT), 2, 0x40, 0x200, 1, 1, 1},
  };
  win_window *w = make_window();
  ASSERT_NE(w, nullptr);
  settle();
  for (const Case &c : cases) {
    g_received.clear();
    // push_key leaves the event's own modifier field at 0, so the expected bits can only come from
    // this global state. It must be set before the loop runs, and it holds for both events of the
    // case.
    SDL_SetModState(c.mods);
    push_key(w, SDL_KEYDOWN, SDLK_a);  // 'A' with shift is still keycode 97
    push_motion(w, 3, 4);
    ASSERT_EQ(run_loop(0.01f), 0);
    std::vector<win_event> got = received_of({WIN_EV_KEY_DOWN, WIN_EV_CHAR, WIN_EV_MOUSE_MOVE});
    // Fatal, since the indices below rely on the order key-down, character, motion.
    ASSERT_EQ(got.size(), 3u) << "mods " << c.mods;
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(got[i].key, 97);
      EXPECT_EQ(got[i].shift, c.key_shift) << "mods 0x" << std::hex << c.mods;
      EXPECT_EQ(got[i].ctrl, c.key_ctrl) << "mods 0x" << std::hex << c.mods;
      EXPECT_EQ(got[i].alt, c.key_alt) << "mods 0x" << std::hex << c.mods;
    }
    EXPECT_EQ(got[2].shift, c.mouse_shift) << "mods 0x" << std::hex << c.mods;
    EXPECT_EQ(got[2].ctrl, c.mouse_ctrl) << "mods 0x" << std::hex << c.mods;
    EXPECT_EQ(got[2].alt, c.mouse_alt) << "mods 0x" << std::hex << c.mods;
  }
}

// ---- Mouse ----------------------------------------------------------------------------------------

TEST_F(WindowTest, MousePositionSentinelAndDeltas) {
  win_window *w = make_window();
  ASSERT_NE(w, nullptr);
  settle();
  // A real pointer crossing would already have stored a position, and the first two expected
  // records would then be wrong.
  ASSERT_EQ(w->last_mouse_x, kNoMouse) << "X moved the pointer over the test window";
  push_key(w, SDL_KEYDOWN, SDLK_b);                              // before any mouse event
  push_motion(w, 10, 20);                                        // first position: no delta
  push_motion(w, 15, 27);                                        // +5, +7
  push_button(w, SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 12, 30);  // -3, +3
  push_key(w, SDL_KEYUP, SDLK_b);                                // carries the last position
  push_motion(w, 70000, -5);                                     // reported in 16 bits, delta not
  push_motion(w, 70001, -5);
  ASSERT_EQ(run_loop(0.01f), 0);
  struct Want {
    int type, x, y, dx, dy;
  };
  // The position wraps to 16 bits: 70000 - 65536 = 4464. The delta is taken from the full values
  // instead, 70000 - 12 = 69988 across and -5 - 30 = -35 down. The last move wraps to 4465 yet
  // still has a delta of 1, so the stored position was not cut.
  const Want want[] = {
      {WIN_EV_KEY_DOWN, kNoMouse, 0, 0, 0},
      {WIN_EV_CHAR, kNoMouse, 0, 0, 0},
      {WIN_EV_MOUSE_MOVE, 10, 20, 0, 0},
      {WIN_EV_MOUSE_MOVE, 15, 27, 5, 7},
      {WIN_EV_LEFT_DOWN, 12, 30, -3, 3},
      {WIN_EV_KEY_UP, 12, 30, 0, 0},
      {WIN_EV_MOUSE_MOVE, static_cast<int16_t>(70000), -5, 70000 - 12, -35},
      {WIN_EV_MOUSE_MOVE, static_cast<int16_t>(70001), -5, 1, 0},
  };
  std::vector<win_event> got = received_of(
      {WIN_EV_KEY_DOWN, WIN_EV_CHAR, WIN_EV_KEY_UP, WIN_EV_MOUSE_MOVE, WIN_EV_LEFT_DOWN});
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].type, want[i].type) << "record " << i;
    EXPECT_EQ(got[i].mouse_x, want[i].x) << "record " << i;
    EXPECT_EQ(got[i].mouse_y, want[i].y) << "record " << i;
    EXPECT_EQ(got[i].mouse_dx, want[i].dx) << "record " << i;
    EXPECT_EQ(got[i].mouse_dy, want[i].dy) << "record " << i;
  }
  // The window's own record keeps the full coordinate, which is what makes the next delta right.
  EXPECT_EQ(w->last_mouse_x, 70001);
  EXPECT_EQ(w->last_mouse_y, -5);
}

TEST_F(WindowTest, MouseButtonsByNumber) {
  struct Case {
    Uint8 button;
    int down, up;
  };
  // Buttons 4 and 5 still produce records, but with type 0, so a callback does get called for
  // them.
  const Case cases[] = {
      {SDL_BUTTON_LEFT, WIN_EV_LEFT_DOWN, WIN_EV_LEFT_UP},
      {SDL_BUTTON_MIDDLE, WIN_EV_MIDDLE_DOWN, WIN_EV_MIDDLE_UP},
      {SDL_BUTTON_RIGHT, WIN_EV_RIGHT_DOWN, WIN_EV_RIGHT_UP},
      {SDL_BUTTON_X1, 0, 0},  // button 4
      {SDL_BUTTON_X2, 0, 0},  // button 5
  };
  win_window *w = make_window();
  ASSERT_NE(w, nullptr);
  settle();
  for (const Case &c : cases) {
    g_received.clear();
    push_button(w, SDL_MOUSEBUTTONDOWN, c.button, 7, 8);
    push_button(w, SDL_MOUSEBUTTONUP, c.button, 9, 8);
    ASSERT_EQ(run_loop(0.01f), 0);
    std::vector<win_event> got;
    for (const received &r : g_received) {
      // Type 0 could not be told apart by a type filter, so the records are recognised by the x
      // positions pushed above, 7 for the press and 9 for the release.
      if (r.event.mouse_x == 7 || r.event.mouse_x == 9) got.push_back(r.event);
    }
    ASSERT_EQ(got.size(), 2u) << "button " << int(c.button);
    EXPECT_EQ(got[0].type, c.down) << "button " << int(c.button);
    EXPECT_EQ(got[1].type, c.up) << "button " << int(c.button);
    // The release is 2 to the right of the press, 9 - 7, so button events move the stored position
    // just as motion does.
    EXPECT_EQ(got[1].mouse_dx, 2) << "button " << int(c.button);
    EXPECT_EQ(got[0].window, w);
  }
}

// ---- Window events, close and quit -----------------------------------------------------------------

TEST_F(WindowTest, SizeEventsAndOtherWindowEvents) {
  win_window *w = make_window();
  ASSERT_NE(w, nullptr);
  settle();
  push_window_event(w, SDL_WINDOWEVENT_RESIZED, 640, 480);
  push_window_event(w, SDL_WINDOWEVENT_MOVED, 10, 10);
  push_window_event(w, SDL_WINDOWEVENT_EXPOSED);
  push_window_event(w, SDL_WINDOWEVENT_FOCUS_LOST);
  push_window_event(w, SDL_WINDOWEVENT_SIZE_CHANGED, 800, 600);
  ASSERT_EQ(run_loop(0.01f), 0);
  // Five events go in and three records come out. Both kinds of SDL size event give a WIN_EV_SIZE,
  // and the order of the queue is kept.
  ASSERT_EQ(g_received.size(), 3u);
  EXPECT_EQ(g_received[0].event.type, WIN_EV_SIZE);
  EXPECT_EQ(g_received[0].event.width, 640);
  EXPECT_EQ(g_received[0].event.height, 480);
  // Losing the focus is told, so that a game can pause; the moves and exposures are not.
  EXPECT_EQ(g_received[1].event.type, WIN_EV_FOCUS_LOST);
  EXPECT_EQ(g_received[1].event.window, w);
  EXPECT_EQ(g_received[2].event.type, WIN_EV_SIZE);
  EXPECT_EQ(g_received[2].event.width, 800);
  EXPECT_EQ(g_received[2].event.height, 600);
  EXPECT_EQ(g_received[2].event.window, w);
}

TEST_F(WindowTest, CloseOfPrimaryDispatchesCloseThenEndsTheLoop) {
  win_window *w = make_window();
  ASSERT_NE(w, nullptr);
  settle();
  push_window_event(w, SDL_WINDOWEVENT_CLOSE);
  // Queued behind the close to show that the drain stops there: this key must be neither
  // dispatched nor removed.
  push_key(w, SDL_KEYDOWN, SDLK_a);
  g_frame_answer = [](size_t) { return 0; };  // only the close can end this run
  EXPECT_EQ(run_loop(0.01f), 0);
  EXPECT_TRUE(g_frames.empty()) << "a frame ran after the close";
  ASSERT_EQ(g_received.size(), 1u);
  EXPECT_EQ(g_received[0].event.type, WIN_EV_CLOSE);
  EXPECT_EQ(g_received[0].event.window, w);
  // The rest of the queue is left as it was.
  SDL_Event left;
  // SDL_PEEKEVENT looks without removing and returns the number of matches; the key stays queued
  // until TearDown flushes it.
  ASSERT_EQ(SDL_PeepEvents(&left, 1, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN), 1);
}

TEST_F(WindowTest, CloseOfAnotherWindowKeepsTheLoopGoing) {
  win_window *main = make_window(1);
  win_window *tool = make_window(0);
  ASSERT_NE(main, nullptr);
  ASSERT_NE(tool, nullptr);
  settle();
  push_window_event(tool, SDL_WINDOWEVENT_CLOSE);
  ASSERT_EQ(run_loop(0.01f), 0);
  // The single frame shows that the loop went on past the close and ended only by the default
  // frame answer.
  EXPECT_EQ(g_frames.size(), 1u);
  ASSERT_EQ(g_received.size(), 1u);
  EXPECT_EQ(g_received[0].event.type, WIN_EV_CLOSE);
  EXPECT_EQ(g_received[0].event.window, tool);
}

TEST_F(WindowTest, QuitEndsTheLoopWithoutDispatch) {
  win_window *w = make_window();
  ASSERT_NE(w, nullptr);
  settle();
  push_quit();
  push_key(w, SDL_KEYDOWN, SDLK_a);
  // A script that never quits leaves SDL_QUIT as the only way out, so a loop that ignored it would
  // hang here rather than pass.
  g_frame_answer = [](size_t) { return 0; };
  EXPECT_EQ(run_loop(0.01f), 0);
  EXPECT_TRUE(g_frames.empty());
  // Unlike a close of the primary window, a quit sends no WIN_EV_CLOSE, so the application gets no
  // record of it.
  EXPECT_TRUE(g_received.empty());
  SDL_Event left;
  EXPECT_EQ(SDL_PeepEvents(&left, 1, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN), 1);
}

// Each termination signal, raised while the loop runs, ends it as the primary window's close does:
// one WIN_EV_CLOSE to the primary window, no frame after it, the loop's answer 0.
TEST_F(WindowTest, TerminationSignalsCloseThePrimaryWindow) {
  // Has to come before the first raise: with the default handlers in place the signal would end
  // the whole test process.
  ASSERT_EQ(win_catch_termination(), 0);
  // A second, non-primary window, made first, shows that the close goes to the primary one and not
  // simply to the oldest.
  win_window *other = make_window(0);
  win_window *w = make_window();
  ASSERT_NE(w, nullptr);
  ASSERT_NE(other, nullptr);
  settle();
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    g_received.clear();
    // Frame indices are counted from this list. If it kept the three frames of the previous
    // signal, the next run would start at index 3 and the raise at index 2 would not happen.
    g_frames.clear();
    // The signal comes in the middle of a run of frames; the frame after it must not run (a loop
    // that missed it would stop after frame 10).
    g_frame_answer = [signal_number](size_t i) {
      if (i == 2) raise(signal_number);
      return i >= 10 ? WIN_QUIT : 0;
    };
    EXPECT_EQ(run_loop(0.01f), 0) << signal_number;
    // Frames 0, 1 and 2 ran; the signal raised in frame 2 was noticed before frame 3 could start.
    EXPECT_EQ(g_frames.size(), 3u) << signal_number;
    ASSERT_EQ(g_received.size(), 1u) << signal_number;
    EXPECT_EQ(g_received[0].event.type, WIN_EV_CLOSE) << signal_number;
    EXPECT_EQ(g_received[0].event.window, w) << signal_number;
    EXPECT_EQ(win_termination_signal, signal_number);
    // The number stays set after the loop ends, so it is cleared here to let the next signal start
    // from a clean state.
    win_termination_signal = 0;
  }
  // Signal handlers belong to the whole process, so the defaults are restored for the tests that
  // run after this one.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) signal(signal_number, SIG_DFL);
}

TEST_F(WindowTest, EventsOfWindowsWithoutRecordAreDropped) {
  win_window *w = make_window();
  ASSERT_NE(w, nullptr);
  // Made by SDL directly, so it has an SDL id but no "vekptr" record. TearDown destroys it through
  // its SDL_DestroyWindow branch.
  SDL_Window *bare = SDL_CreateWindow("bare", 0, 0, 50, 50, SDL_WINDOW_HIDDEN);
  ASSERT_NE(bare, nullptr);
  window_ids_.push_back(SDL_GetWindowID(bare));
  settle();
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.windowID = SDL_GetWindowID(bare);
  e.key.keysym.sym = SDLK_a;
  // SDL copies the event into its queue, so the same variable can be changed and pushed again.
  SDL_PushEvent(&e);
  e.key.windowID = 0;  // no window at all
  SDL_PushEvent(&e);
  // SDL_Event is a union, so the key fields are wiped before the window fields are filled in over
  // the same memory.
  e = SDL_Event{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = SDL_GetWindowID(bare);
  e.window.event = SDL_WINDOWEVENT_CLOSE;  // not a primary window: the loop goes on
  SDL_PushEvent(&e);
  // Queued last as a marker: its arrival proves that the dropped events did not stop the drain.
  push_key(w, SDL_KEYDOWN, SDLK_c);
  ASSERT_EQ(run_loop(0.01f), 0);
  EXPECT_EQ(g_frames.size(), 1u);
  std::vector<win_event> got = received_of({WIN_EV_KEY_DOWN, WIN_EV_CLOSE});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].key, SDLK_c);
}

// Records pushed by a callback during a drain are handled in the same drain, before the frame.
TEST_F(WindowTest, EventsArrivingDuringTheDrainComeBeforeTheFrame) {
  win_window *w = make_window();
  ASSERT_NE(w, nullptr);
  settle();
  g_on_event = [w](const win_event &e) {
    // Only 'a' triggers the push; the 'b' it adds does not match, so the chain ends after one
    // extra key.
    if (e.type == WIN_EV_KEY_DOWN && e.key == SDLK_a) push_key(w, SDL_KEYDOWN, SDLK_b);
  };
  size_t seen_at_frame = 0;
  g_frame_answer = [&seen_at_frame](size_t) {
    // Counted inside the frame, because after the run it would be too late to tell whether 'b'
    // came before it. A value of 1 would mean that 'b' was left for a later drain.
    seen_at_frame = received_of({WIN_EV_KEY_DOWN}).size();
    return WIN_QUIT;
  };
  push_key(w, SDL_KEYDOWN, SDLK_a);
  ASSERT_EQ(run_loop(0.01f), 0);
  EXPECT_EQ(seen_at_frame, 2u);
}

TEST_F(WindowTest, FrameArgumentsFromThePrimaryWindow) {
  // Without a primary window both arguments are 1.
  g_frame_answer = [](size_t) { return WIN_QUIT; };
  ASSERT_EQ(run_loop(0.01f), 0);
  ASSERT_EQ(g_frames.size(), 1u);
  EXPECT_EQ(g_frames[0].hidden, 1);
  EXPECT_EQ(g_frames[0].active, 1);
  win_window *w = make_window();
  ASSERT_NE(w, nullptr);
  struct Case {
    int hidden, active;
    int want_hidden, want_active;
  };
  // The hidden field counts as a flag: 5 reaches the frame as 1.
  const Case cases[] = {{0, 0, 0, 0}, {5, 0, 1, 0}, {0, 1, 0, 1}};
  for (const Case &c : cases) {
    // The checks below read g_frames[0], so each case needs an empty list.
    g_frames.clear();
    // The fields are set directly, which tests only how the loop passes them on, without depending
    // on real focus or visibility changes.
    w->hidden = c.hidden;
    w->active = c.active;
    ASSERT_EQ(run_loop(0.01f), 0);
    ASSERT_EQ(g_frames.size(), 1u);
    EXPECT_EQ(g_frames[0].hidden, c.want_hidden);
    EXPECT_EQ(g_frames[0].active, c.want_active);
  }
  w->hidden = 0;
  w->active = 0;
}

// The loop makes the primary window's context current before each frame.
TEST_F(WindowTest, FrameRunsWithThePrimaryContextCurrent) {
  win_window *w = make_window();
  win_window *other = make_window(0);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(other, nullptr);
  // Making the wrong context current first ensures that the check below passes only if the loop
  // itself switches to the primary window.
  win_make_current(other);
  win_make_current(nullptr);  // does nothing
  // Still the other window's context, so the null call neither switched nor released it.
  EXPECT_EQ(SDL_GL_GetCurrentContext(), other->gl_context);
  void *during_frame = nullptr;
  g_frame_answer = [&during_frame](size_t) {
    // Read inside the callback, since the promise concerns the moment the frame runs and not what
    // is current after the loop returns.
    during_frame = SDL_GL_GetCurrentContext();
    return WIN_QUIT;
  };
  ASSERT_EQ(run_loop(0.01f), 0);
  EXPECT_EQ(during_frame, w->gl_context);
  win_swap(nullptr);  // the primary's buffers; must not fail without a frame drawn
}

// ---- Cursor -----------------------------------------------------------------------------------------

TEST_F(WindowTest, HideRequestWaitsForActiveWindow) {
  win_window *w = make_window();
  ASSERT_NE(w, nullptr);
  // Cursor visibility is global to SDL, so the steps start from a known visible state.
  SDL_ShowCursor(1);
  struct Step {
    const char *what;
    int set_active;  // -1: a cursor request instead
    int show;
    int want_visible, want_hidden_request;
  };
  // The cursor is hidden only while the window is active and a hide request stands. A request made
  // while inactive is remembered: the first step leaves the cursor visible with the request at 1,
  // and the second, activation, hides it. Going inactive shows the cursor again but keeps the
  // request, so the next activation hides it once more. The steps build on one another and must
  // keep their order.
  const Step steps[] = {
      {"hide request while inactive", -1, 0, 1, 1},     {"window becomes active", 1, 0, 0, 1},
      {"active again: nothing new", 1, 0, 0, 1},        {"window becomes inactive", 0, 0, 1, 1},
      {"active with the request standing", 1, 0, 0, 1}, {"show request", -1, 1, 1, 0},
      {"inactive without a request", 0, 0, 1, 0},       {"active without a request", 1, 0, 1, 0},
      {"hide request while active", -1, 0, 0, 1},       {"same request again", -1, 0, 0, 1},
  };
  for (const Step &s : steps) {
    if (s.set_active >= 0) {
      win_set_active(w, s.set_active);
    } else {
      win_show_cursor(nullptr, s.show);  // null: the primary window
    }
    // SDL_QUERY returns the current state without changing it, so checking does not disturb the
    // next step.
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), s.want_visible) << s.what;
    EXPECT_EQ(w->cursor_hidden, s.want_hidden_request) << s.what;
  }
  // The last step leaves the cursor hidden, and that would carry over into later tests.
  SDL_ShowCursor(1);
}

// ---- Warnings ---------------------------------------------------------------------------------------

TEST_F(WindowTest, WarningsGoToStandardError) {
  testing::internal::CaptureStderr();
  win_warn("%s %d\n", "seven", 7);
  win_make_fonts(1, "x", 2.0);
  win_set_option(2);
  // The text must match exactly: the formatted message, then one warning line. Setting option 2
  // therefore has to stay silent. Fetching the text also ends the capture, so later output goes to
  // the real standard error again.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "seven 7\nWARNING: MakeFonts not supported in SDL2\n");
}

}  // namespace
