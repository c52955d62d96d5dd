// The game entry's arithmetic and its two callbacks, called directly (no display needed: every case
// keeps the window inactive and hidden, so no frame is drawn).
#include <gtest/gtest.h>

#include <vector>

#include "game/overlays.h"
#include "game/screens.h"
#include "game/sound.h"
#include "render/world_view.h"
#include "world/keys.h"
#include "world/timed.h"
#include "game/shell.h"
#include "save/save.h"
#include "world/life_cycle.h"
#include "world/shell_state.h"
#include "world/world.h"

namespace {

TEST(Letterbox, LargestCentredFourByThreeArea) {
  struct Case {
    int width, height;
    letterbox want;
  };
  const Case cases[] = {
      {1024, 768, {0, 0, 1024, 768}},   // fills exactly
      {1280, 720, {160, 0, 960, 720}},  // bars left and right
      {800, 800, {0, 100, 800, 600}},   // bars above and below
      {1920, 1080, {240, 0, 1440, 1080}},
      {640, 1000, {0, 260, 640, 480}},
      {1025, 768, {0, 0, 1024, 768}},  // one spare column: the left bar rounds to 0
      {1027, 768, {1, 0, 1024, 768}},
      {1023, 768, {0, 0, 1023, 767}},  // truncated height, rounding bar 0
      {1000, 1, {499, 0, 1, 1}},       // 1 x 4/3 truncates to 1
      {1, 1, {0, 0, 1, 0}},
      {0, 0, {0, 0, 0, 0}},  // minimised
      {0, 500, {0, 250, 0, 0}},
      {4000000, 3000000, {0, 0, 4000000, 3000000}},  // width x 768 exceeds 32 bits
      {3000000, 3000000, {0, 375000, 3000000, 2250000}},
  };
  for (const Case &c : cases) {
    letterbox got = letterbox_viewport(c.width, c.height);
    EXPECT_EQ(got.x, c.want.x) << c.width << " x " << c.height;
    EXPECT_EQ(got.y, c.want.y) << c.width << " x " << c.height;
    EXPECT_EQ(got.width, c.want.width) << c.width << " x " << c.height;
    EXPECT_EQ(got.height, c.want.height) << c.width << " x " << c.height;
  }
}

TEST(ArrowKeys, MapToTheirLetters) {
  struct Case {
    int32_t key;
    int want;
  };
  const Case cases[] = {
      {0x4000004F, 'd'},  // right
      {0x40000050, 'a'},  // left
      {0x40000051, 's'},  // down
      {0x40000052, 'w'},  // up
      {0x40000058, 0},    // keypad Enter
      {0x4000003A, 0},    // F1
      {'w', 0},           // the letters themselves come as characters
      {27, 0},           {0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(arrow_key_letter(c.key), c.want) << "key 0x" << std::hex << c.key;
  }
}

TEST(FrameTime, ClockAndClampedWorldStep) {
  struct Case {
    float dt;
    uint32_t want_clock_ms;
    int want_step_ms;
  };
  const Case cases[] = {
      {0.5f, 500, 250},  // a stall moves the world by at most 250 ms
      {0.001f, 1, 10},   // and at least 10 ms
      {0.016f, 16, 16},
      {0.021f, 21, 21},
      {0.25f, 250, 250},
      {0.01f, 10, 10},
      {0.0099f, 9, 10},
      {0.1f, 100, 100},
      {3.7f, 3700, 250},
      // The longest frame the 32-bit pacing can report, about 49.7 days.
      {4294967.0f, 4294967040u, 250},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(frame_clock_ms(c.dt), c.want_clock_ms) << "dt " << c.dt;
    EXPECT_EQ(world_step_ms(c.dt), c.want_step_ms) << "dt " << c.dt;
  }
}

TEST(DisplayOptions, ReadFromTheCommandLine) {
  struct Case {
    std::vector<const char *> args;
    int want_windowed, want_fullscreen;
  };
  const Case cases[] = {
      {{"zandroke2"}, 0, 0},
      {{"zandroke2", "-window"}, 1, 0},
      {{"zandroke2", "-windowed"}, 1, 0},
      {{"zandroke2", "-full"}, 0, 1},
      {{"zandroke2", "-fullscreen"}, 0, 1},
      {{"zandroke2", "-window", "-fullscreen"}, 1, 1},  // the window layer lets windowed win
      {{"zandroke2", "-Window", "--full", "-fullscreen2", "window", ""},
       0,
       0},                // exact matches only
      {{"-full"}, 0, 0},  // the program name is not an option
      {{"zandroke2", "x", "-full", "y"}, 0, 1},
  };
  struct options_reset {  // the options are process-wide: back to 0 however this test ends
    ~options_reset() { opt_windowed = opt_fullscreen = 0; }
  } reset;
  for (const Case &c : cases) {
    opt_windowed = 0;
    opt_fullscreen = 0;
    read_display_options(static_cast<int>(c.args.size()), c.args.data());
    std::string line;
    for (const char *a : c.args) line += std::string(a) + " ";
    EXPECT_EQ(opt_windowed, c.want_windowed) << line;
    EXPECT_EQ(opt_fullscreen, c.want_fullscreen) << line;
  }
}

class GameShell : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_game_globals();
    new_game();
  }
  void TearDown() override { reset_game_globals(); }
  static int send(int type, int32_t key = 0, int width = 0, int height = 0) {
    win_event event{};
    event.type = type;
    event.key = key;
    event.width = width;
    event.height = height;
    return game_event(nullptr, &event);
  }
};

TEST_F(GameShell, KeysBecomeThePendingKey) {
  struct Case {
    const char *name;
    int type;
    int32_t key;
    int want_pending;  // from a pending key of 0
  };
  const Case cases[] = {
      {"letter", WIN_EV_CHAR, 'a', 'a'},
      {"Escape", WIN_EV_CHAR, 27, 27},
      {"Return", WIN_EV_CHAR, 13, 13},
      {"Space", WIN_EV_CHAR, 32, 32},
      {"right arrow", WIN_EV_KEY_DOWN, 0x4000004F, 'd'},
      {"left arrow", WIN_EV_KEY_DOWN, 0x40000050, 'a'},
      {"down arrow", WIN_EV_KEY_DOWN, 0x40000051, 's'},
      {"up arrow", WIN_EV_KEY_DOWN, 0x40000052, 'w'},
      {"letter key down (its char follows)", WIN_EV_KEY_DOWN, 'w', 0},
      {"keypad Enter", WIN_EV_KEY_DOWN, 0x40000058, 0},
      {"key up", WIN_EV_KEY_UP, 0x40000052, 0},
  };
  for (const Case &c : cases) {
    pending_key = 0;
    EXPECT_EQ(send(c.type, c.key), 0) << c.name;
    EXPECT_EQ(pending_key, c.want_pending) << c.name;
  }
}

TEST_F(GameShell, SecondKeyOfAFrameOverwritesTheFirst) {
  send(WIN_EV_CHAR, 'x');
  send(WIN_EV_KEY_DOWN, 0x40000052);
  EXPECT_EQ(pending_key, 'w');
  send(WIN_EV_KEY_DOWN, 'q');  // no letter of its own: the arrow's stays
  EXPECT_EQ(pending_key, 'w');
  send(WIN_EV_CHAR, 'q');
  EXPECT_EQ(pending_key, 'q');
}

TEST_F(GameShell, WindowStateEventsAndUnhandledCodes) {
  EXPECT_EQ(send(WIN_EV_CREATED), 0);
  EXPECT_EQ(game_active, 1);
  EXPECT_EQ(send(WIN_EV_DEACTIVATE), 0);
  EXPECT_EQ(game_active, 0);
  EXPECT_EQ(send(WIN_EV_ACTIVATE), 0);
  EXPECT_EQ(game_active, 1);
  game_active = 0;
  const int unhandled[] = {0,
                           WIN_EV_SHOWN,
                           WIN_EV_MOUSE_MOVE,
                           WIN_EV_LEFT_DOWN,
                           WIN_EV_LEFT_UP,
                           WIN_EV_MIDDLE_DOWN,
                           WIN_EV_MIDDLE_UP,
                           WIN_EV_RIGHT_DOWN,
                           WIN_EV_RIGHT_UP,
                           7,
                           9,
                           23,
                           -1};
  for (int type : unhandled) {
    EXPECT_EQ(send(type), WIN_UNHANDLED) << "type " << type;
  }
  EXPECT_EQ(game_active, 0);
  EXPECT_EQ(pending_key, 0);
  // The close saves (only a game in progress is written) and is handled.
  EXPECT_EQ(send(WIN_EV_CLOSE), 0);
  EXPECT_EQ(send(WIN_EV_PAINT), 0);
}

// Losing the focus or the last controller during play brings up the menu at once, on "CONTINUE
// GAME", with no key left to act on it; on the other screens, and with -nopause, nothing changes.
TEST_F(GameShell, LosingThePlayerPausesPlay) {
  struct Case {
    const char *name;
    int type, nopause, screen;
    int want_screen, want_selection, want_pending;
  };
  const Case cases[] = {
      {"focus lost in play", WIN_EV_FOCUS_LOST, 0, SCREEN_PLAYING, SCREEN_MENU, MENU_CONTINUE, 0},
      {"last pad gone in play", WIN_EV_PADS_GONE, 0, SCREEN_PLAYING, SCREEN_MENU, MENU_CONTINUE, 0},
      {"-nopause", WIN_EV_FOCUS_LOST, 1, SCREEN_PLAYING, SCREEN_PLAYING, MENU_NEW_GAME, 'd'},
      {"-nopause, pad gone", WIN_EV_PADS_GONE, 1, SCREEN_PLAYING, SCREEN_PLAYING, MENU_NEW_GAME,
       'd'},
      {"on the menu", WIN_EV_FOCUS_LOST, 0, SCREEN_MENU, SCREEN_MENU, MENU_NEW_GAME, 'd'},
      {"in the intro", WIN_EV_FOCUS_LOST, 0, SCREEN_INTRO, SCREEN_INTRO, MENU_NEW_GAME, 'd'},
      {"in the credits", WIN_EV_PADS_GONE, 0, SCREEN_CREDITS, SCREEN_CREDITS, MENU_NEW_GAME, 'd'},
  };
  for (const Case &c : cases) {
    reset_game_globals();
    new_game();
    game_in_progress = 1;
    opt_nopause = c.nopause;
    screen_state = c.screen;
    menu_selection = MENU_NEW_GAME;
    pending_key = 'd';
    EXPECT_EQ(send(c.type), 0) << c.name;
    EXPECT_EQ(screen_state, c.want_screen) << c.name;
    EXPECT_EQ(menu_selection, c.want_selection) << c.name;
    EXPECT_EQ(pending_key, c.want_pending) << c.name;
    EXPECT_EQ(game_active, 0) << c.name << ": the active flag is left alone";
  }
}

TEST_F(GameShell, SizeEventSetsTheViewport) {
  EXPECT_EQ(send(WIN_EV_SIZE, 0, 1280, 720), 0);
  EXPECT_EQ(viewport_width, 1280);
  EXPECT_EQ(viewport_height, 720);
  EXPECT_EQ(game_time_ms, 0u);  // before start-up is complete the frame it runs does nothing
  // In play the frame a size event runs has no time to advance the world or the clock by.
  game_ready = 1;
  screen_state = SCREEN_PLAYING;
  EXPECT_EQ(send(WIN_EV_SIZE, 0, 800, 800), 0);
  EXPECT_EQ(viewport_width, 800);
  EXPECT_EQ(viewport_height, 800);
  EXPECT_EQ(game_time_ms, 0u);
}

TEST_F(GameShell, FrameAdvancesTheClockAndAnswers) {
  struct Case {
    const char *name;
    int ready, screen, active;
    float dt;
    uint32_t clock_before, want_clock;
    int want_answer;
  };
  const Case cases[] = {
      {"before start-up", 0, SCREEN_PLAYING, 0, 0.5f, 0, 0, 0},
      {"play, slow frame", 1, SCREEN_PLAYING, 0, 0.5f, 0, 750, WIN_WAIT},
      {"play, very short frame", 1, SCREEN_PLAYING, 0, 0.001f, 0, 11, WIN_WAIT},
      {"play, usual frame", 1, SCREEN_PLAYING, 0, 0.016f, 100, 132, WIN_WAIT},
      {"play, direct call without time", 1, SCREEN_PLAYING, 0, 0.0f, 100, 100, WIN_WAIT},
      {"play, clock wraps", 1, SCREEN_PLAYING, 0, 0.5f, 0xFFFFFF00u, 750 - 256, WIN_WAIT},
      {"menu, raw time only", 1, SCREEN_MENU, 0, 0.5f, 0, 500, WIN_WAIT},
      {"credits, raw time only", 1, SCREEN_CREDITS, 0, 0.016f, 7, 23, WIN_WAIT},
  };
  for (const Case &c : cases) {
    game_ready = c.ready;
    screen_state = c.screen;
    game_active = c.active;
    game_time_ms = c.clock_before;
    // Hidden and inactive: the frame is computed but not drawn.
    EXPECT_EQ(game_frame(1, 0, c.dt), c.want_answer) << c.name;
    EXPECT_EQ(game_time_ms, c.want_clock) << c.name;
  }
}

TEST(DisplayOptions, NoPatterns) {
  struct patterns_reset {
    ~patterns_reset() { beam_patterns = 1; }
  } reset;
  const char *plain[] = {"zandroke2", "-window"};
  const char *without[] = {"zandroke2", "-nopatterns"};
  beam_patterns = 1;
  read_display_options(2, plain);
  EXPECT_EQ(beam_patterns, 1);
  read_display_options(2, without);
  EXPECT_EQ(beam_patterns, 0);
}

TEST_F(GameShell, HelpHoldsEverythingUntilAKeyClosesIt) {
  struct Case {
    const char *name;
    int screen;
  };
  const Case cases[] = {{"intro", SCREEN_INTRO}, {"menu", SCREEN_MENU}, {"play", SCREEN_PLAYING}};
  for (const Case &c : cases) {
    reset_game_globals();
    new_game();
    game_ready = 1;
    screen_state = c.screen;
    game_time_ms = 1000;
    send(WIN_EV_KEY_DOWN, KEY_F1);
    ASSERT_EQ(help_showing, 1) << c.name;
    const int crawler = crawler_timer, intro = intro_timer_ms;
    game_frame(1, 0, 0.25f);
    game_frame(1, 0, 0.25f);
    EXPECT_EQ(game_time_ms, 1000u) << c.name;
    EXPECT_EQ(crawler_timer, crawler) << c.name;
    EXPECT_EQ(intro_timer_ms, intro) << c.name;
    EXPECT_EQ(screen_state, c.screen) << c.name;
    // Escape closes the help and goes no further: its character is not the pending key.
    send(WIN_EV_KEY_DOWN, KEY_ESCAPE);
    send(WIN_EV_CHAR, KEY_ESCAPE);
    EXPECT_EQ(help_showing, 0) << c.name;
    EXPECT_EQ(pending_key, 0) << c.name;
    // The next key is a key again, and time runs.
    send(WIN_EV_KEY_DOWN, 'x');
    send(WIN_EV_CHAR, 'x');
    EXPECT_EQ(pending_key, 'x') << c.name;
    game_frame(1, 0, 0.25f);
    EXPECT_GT(game_time_ms, 1000u) << c.name;
  }
  // An arrow closes it too (it has no character to follow).
  send(WIN_EV_KEY_DOWN, KEY_F1);
  send(WIN_EV_KEY_DOWN, KEY_UP_ARROW);
  EXPECT_EQ(help_showing, 0);
  send(WIN_EV_CHAR, 'z');
  EXPECT_EQ(pending_key, 'z');
}

TEST_F(GameShell, MAndPSayWhatTheyDid) {
  screen_state = SCREEN_MENU;
  send(WIN_EV_CHAR, KEY_MUTE);
  ASSERT_NE(current_notice(), nullptr);
  EXPECT_STREQ(current_notice(), "SOUND OFF");
  send(WIN_EV_CHAR, KEY_MUTE);
  EXPECT_STREQ(current_notice(), "SOUND ON");
  notice_tick(NOTICE_MS - 1);
  EXPECT_NE(current_notice(), nullptr);
  notice_tick(1);
  EXPECT_EQ(current_notice(), nullptr);
  // P switches the patterns in play only; elsewhere it is an ordinary key.
  send(WIN_EV_CHAR, KEY_PATTERNS);
  EXPECT_EQ(beam_patterns, 1);
  EXPECT_EQ(pending_key, KEY_PATTERNS);
  pending_key = 0;
  screen_state = SCREEN_PLAYING;
  send(WIN_EV_CHAR, KEY_PATTERNS);
  EXPECT_EQ(beam_patterns, 0);
  EXPECT_STREQ(current_notice(), "PATTERNS OFF");
  send(WIN_EV_CHAR, KEY_PATTERNS);
  EXPECT_EQ(beam_patterns, 1);
  EXPECT_STREQ(current_notice(), "PATTERNS ON");
  EXPECT_EQ(pending_key, 0);
}

}  // namespace
