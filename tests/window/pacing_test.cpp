// Frame pacing: the tick arithmetic across the 32-bit wrap on a substituted clock, and the real loop
// on SDL's clock.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "window_fixture.h"

namespace {

TEST(TicksBetween, WrapsLikeTheTickCount) {
  struct Case {
    uint32_t then, now, want;
  };
  const Case cases[] = {
      {0, 0, 0},
      {100, 116, 16},
      {0xFFFFFFF0u, 0x00000006u, 22},  // across the wrap
      {0xFFFFFFFFu, 0, 1},
      {0x7FFFFFFFu, 0x80000000u, 1},
      {0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu},  // the whole range minus one
  };
  for (const Case &c : cases) {
    EXPECT_EQ(win_ticks_between(c.then, c.now), c.want)
        << "then 0x" << std::hex << c.then << " now 0x" << c.now;
  }
}

// A clock under the test's control: every sleep moves it on by exactly the time slept.
uint32_t fake_now;
int fake_sleeps;
uint32_t fake_ticks() { return fake_now; }
void fake_sleep(uint32_t ms) {
  if (++fake_sleeps > 10000) throw std::runtime_error("wait_frame never returns");
  fake_now += ms;
}

class FakeClock : public ::testing::Test {
 protected:
  void SetUp() override {
    win_ticks = fake_ticks;
    win_sleep = fake_sleep;
    last_frame_tick = -1;
    fake_sleeps = 0;
  }
  void TearDown() override {
    win_ticks = SDL_GetTicks;
    win_sleep = SDL_Delay;
    last_frame_tick = -1;
  }
};

// Frames keep their schedule while SDL's millisecond count wraps from 0xFFFFFFFF to 0.
TEST_F(FakeClock, PacingCarriesOnAcrossTheTickWrap) {
  struct Step {
    uint32_t work_ms;  // how long the frame itself took before asking for the next
    float want_elapsed;
    int want_sleeps;
  };
  fake_now = 0xFFFFFFF0u;
  EXPECT_FLOAT_EQ(wait_frame(0.016f), 0.016f);  // the first frame at once
  EXPECT_EQ(fake_sleeps, 0);
  const Step steps[] = {
      {3, 0.018f, 3},    // 3 + 5 + 5 + 5 ms: the frame crosses the wrap
      {0, 0.020f, 4},    // only whole sleeps of 5 ms
      {16, 0.016f, 0},   // exactly the minimum: no sleep
      {100, 0.100f, 0},  // a slow frame: one large value, no catch-up
      {2, 0.017f, 3},
  };
  for (const Step &s : steps) {
    fake_sleeps = 0;
    fake_now += s.work_ms;
    EXPECT_FLOAT_EQ(wait_frame(0.016f), s.want_elapsed) << "after " << s.work_ms << " ms of work";
    EXPECT_EQ(fake_sleeps, s.want_sleeps) << "after " << s.work_ms << " ms of work";
  }
  EXPECT_LT(fake_now, 0x1000u) << "the test did not cross the wrap";
}

// The tick of the previous frame right before the wrap, the next one long after it.
TEST_F(FakeClock, LongPauseAcrossTheWrapIsOneElapsedValue) {
  fake_now = 0xFFFFFF00u;
  wait_frame(0.016f);
  fake_now = 0x00001000u;  // 0x100 + 0x1000 ms later
  EXPECT_FLOAT_EQ(wait_frame(0.016f), (0x100 + 0x1000) / 1000.0f);
  EXPECT_EQ(fake_sleeps, 0);
}

// ---- The real loop on SDL's clock -------------------------------------------------------------------

using PacingTest = WindowTest;

TEST_F(PacingTest, FirstFrameComesAtOnceWithTheMinimum) {
  win_window *w = make_window();
  ASSERT_NE(w, nullptr);
  last_frame_tick = -1;
  uint32_t start = SDL_GetTicks();
  ASSERT_EQ(run_loop(0.5f), 0);
  ASSERT_EQ(g_frames.size(), 1u);
  EXPECT_FLOAT_EQ(g_frames[0].seconds, 0.5f);
  EXPECT_LT(g_frames[0].tick - start, 250u) << "the first frame waited for the minimum";
}

TEST_F(PacingTest, MinimumOfZeroOrLessIsTenMilliseconds) {
  for (float minimum : {0.0f, -1.0f}) {
    last_frame_tick = -1;
    g_frames.clear();
    g_frame_answer = [](size_t i) { return i >= 4 ? WIN_QUIT : 0; };
    ASSERT_EQ(run_loop(minimum), 0);
    ASSERT_EQ(g_frames.size(), 5u);
    EXPECT_FLOAT_EQ(g_frames[0].seconds, 0.01f) << "minimum " << minimum;
    for (size_t i = 1; i < g_frames.size(); ++i) {
      EXPECT_GE(g_frames[i].seconds, 0.01f) << "minimum " << minimum << " frame " << i;
      EXPECT_GE(g_frames[i].tick - g_frames[i - 1].tick, 10u) << "minimum " << minimum;
    }
  }
}

TEST_F(PacingTest, FramesNeverComeSoonerThanTheMinimum) {
  win_window *w = make_window();
  ASSERT_NE(w, nullptr);
  g_frame_answer = [](size_t i) { return i >= 6 ? WIN_QUIT : 0; };
  ASSERT_EQ(run_loop(0.03f), 0);
  ASSERT_EQ(g_frames.size(), 7u);
  for (size_t i = 1; i < g_frames.size(); ++i) {
    EXPECT_GE(g_frames[i].seconds, 0.03f) << "frame " << i;
    EXPECT_GE(g_frames[i].tick - g_frames[i - 1].tick, 30u) << "frame " << i;
    // The value handed over is the time since the previous frame started.
    EXPECT_NEAR(g_frames[i].seconds, (g_frames[i].tick - g_frames[i - 1].tick) / 1000.0, 0.003)
        << "frame " << i;
  }
}

TEST_F(PacingTest, SlowFrameIsFollowedByOneLargeElapsedValue) {
  win_window *w = make_window();
  ASSERT_NE(w, nullptr);
  g_frame_answer = [](size_t i) {
    if (i == 1) SDL_Delay(100);
    return i >= 3 ? WIN_QUIT : 0;
  };
  ASSERT_EQ(run_loop(0.016f), 0);
  ASSERT_EQ(g_frames.size(), 4u);
  EXPECT_GE(g_frames[2].seconds, 0.1f);
  // No catch-up: the frame after the long one waits its full minimum again.
  EXPECT_GE(g_frames[3].seconds, 0.016f);
  EXPECT_LT(g_frames[3].seconds, 0.1f);
  EXPECT_GE(g_frames[3].tick - g_frames[2].tick, 16u);
}

// In wait mode only events that need a frame bring one; mouse motion does not unless its callback
// answers WIN_REDRAW. Each case: frame 0 answers WIN_WAIT, then the event under test arrives from
// another thread, then 200 ms later a key; frame 1 ends the run. Whether frame 1 came before the
// key tells whether the event under test brought it.
TEST_F(PacingTest, WaitModeRunsFramesOnlyForEventsThatNeedThem) {
  struct Case {
    const char *name;
    int event;  // 0 motion, 1 key down, 2 key up, 3 button down, 4 button up, 5 window moved, 6 user
    int motion_answer;
    bool brings_frame;
  };
  const Case cases[] = {
      {"mouse motion", 0, 0, false},
      {"mouse motion answered WIN_REDRAW", 0, WIN_REDRAW, true},
      {"key down", 1, 0, true},
      {"key up", 2, 0, true},
      {"mouse button down", 3, 0, true},
      {"mouse button up", 4, 0, true},
      {"window moved (no record dispatched)", 5, 0, true},
      {"user event", 6, 0, false},
  };
  win_window *w = make_window();
  ASSERT_NE(w, nullptr);
  settle();
  for (const Case &c : cases) {
    g_frames.clear();
    g_received.clear();
    g_answer_by_type[WIN_EV_MOUSE_MOVE] = c.motion_answer;
    std::atomic<uint32_t> key_tick{0};
    std::thread pusher;
    g_frame_answer = [&](size_t i) {
      if (i > 0) return WIN_QUIT;
      pusher = std::thread([&, w] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        switch (c.event) {
          case 0: push_motion(w, 4, 4); break;
          case 1: push_key(w, SDL_KEYDOWN, SDLK_LSHIFT); break;
          case 2: push_key(w, SDL_KEYUP, SDLK_LSHIFT); break;
          case 3: push_button(w, SDL_MOUSEBUTTONDOWN, 1, 4, 4); break;
          case 4: push_button(w, SDL_MOUSEBUTTONUP, 1, 4, 4); break;
          case 5: push_window_event(w, SDL_WINDOWEVENT_MOVED, 1, 1); break;
          case 6: {
            SDL_Event e{};
            e.type = SDL_USEREVENT;
            SDL_PushEvent(&e);
            break;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        key_tick = SDL_GetTicks();
        push_key(w, SDL_KEYDOWN, SDLK_k);
      });
      return WIN_WAIT;
    };
    ASSERT_EQ(run_loop(0.01f), 0);
    pusher.join();
    ASSERT_EQ(g_frames.size(), 2u) << c.name;
    bool before_key = g_frames[1].tick < key_tick.load();
    EXPECT_EQ(before_key, c.brings_frame) << c.name;
  }
  g_answer_by_type[WIN_EV_MOUSE_MOVE] = 0;
}

// Any answer other than WIN_WAIT (and WIN_QUIT) keeps or brings back continuous frames.
TEST_F(PacingTest, AnswersOtherThanWaitKeepFramesComing) {
  win_window *w = make_window();
  ASSERT_NE(w, nullptr);
  settle();
  const int answers[] = {0, WIN_UNHANDLED, WIN_REDRAW, WIN_NO_SHOW, 12345};
  for (int answer : answers) {
    g_frames.clear();
    g_frame_answer = [answer](size_t i) { return i >= 3 ? WIN_QUIT : answer; };
    ASSERT_EQ(run_loop(0.01f), 0);
    EXPECT_EQ(g_frames.size(), 4u) << "answer 0x" << std::hex << answer;
  }
}

}  // namespace
