#pragma once
// Shared by the window layer tests: a recording event callback, SDL events pushed into the real
// queue, and runs of the real main loop with a scripted frame callback.
#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "window/window.h"

// Every record any test window received, in order, with the user data it came with.
struct received {
  win_event event;
  void *user_data;
};
extern std::vector<received> g_received;
// What the recording callback answers, by event type (0 when unset).
extern int g_answer_by_type[32];
// Runs inside the recording callback after the record is stored (may be empty).
extern std::function<void(const win_event &)> g_on_event;

int record_event(void *user_data, win_event *event);

// The records of the given types only, in order.
std::vector<win_event> received_of(std::initializer_list<int> types);

// One frame of a scripted run: its elapsed argument and the tick it started at.
struct frame_call {
  float seconds;
  uint32_t tick;
  int hidden, active;
};
extern std::vector<frame_call> g_frames;
// Decides each frame's answer from its index (0-based); default: WIN_QUIT at once.
extern std::function<int(size_t index)> g_frame_answer;

int record_frame(int hidden, int active, float seconds);

// Runs win_main_loop until it returns, with record_frame as the frame callback; returns its value.
int run_loop(float min_seconds);
// Runs `frames` continuous frames, for X's own events about a new window to come and go.
void settle(int frames = 15);

void push_key(win_window *window, Uint32 type, SDL_Keycode key);
void push_motion(win_window *window, int x, int y);
void push_button(win_window *window, Uint32 type, Uint8 button, int x, int y);
void push_window_event(win_window *window, Uint8 event, int data1 = 0, int data2 = 0);
void push_quit();

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;
  // A window with the recording callback; primary unless told otherwise. Destroyed after the test.
  win_window *make_window(int primary = 1, void *user_data = nullptr, const char *title = "test",
                          int width = 320, int height = 240);
  // Every window a test made (through the layer or SDL directly), destroyed after it.
  std::vector<Uint32> window_ids_;
};
