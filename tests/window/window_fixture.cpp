/*
 * Turns the window layer's callbacks into data that a test can inspect. A test pushes made-up
 * events into SDL's queue and calls run_loop; the layer then calls record_event and record_frame,
 * which store what they get in globals and answer from the scripts the test set. Because that
 * state is global, SetUp resets it before each test, while settle throws away what window creation
 * leaves behind. Windows are tracked by SDL id, so TearDown can tell which of them still exist.
 */
#include "window_fixture.h"

std::vector<received> g_received;
int g_answer_by_type[32];
std::function<void(const win_event &)> g_on_event;
std::vector<frame_call> g_frames;
std::function<int(size_t)> g_frame_answer;

// The record is stored before the hook runs, so a hook that calls received_of finds the current
// event in the list too.
int record_event(void *user_data, win_event *event) {
  g_received.push_back({*event, user_data});
  if (g_on_event) g_on_event(*event);
  // The answer table has 32 entries; a type outside 0 to 31 is answered with 0 instead of indexing
  // past it.
  if (event->type >= 0 && event->type < 32) return g_answer_by_type[event->type];
  return 0;
}

std::vector<win_event> received_of(std::initializer_list<int> types) {
  std::vector<win_event> out;
  for (const received &r : g_received) {
    for (int t : types) {
      if (r.event.type == t) out.push_back(r.event);
    }
  }
  return out;
}

int record_frame(int hidden, int active, float seconds) {
  g_frames.push_back({seconds, SDL_GetTicks(), hidden, active});
  // The frame was just appended, so size minus one is its 0-based index; the count restarts only
  // when g_frames is cleared.
  return g_frame_answer ? g_frame_answer(g_frames.size() - 1) : WIN_QUIT;
}

int run_loop(float min_seconds) { return win_main_loop(record_frame, min_seconds); }

// With 15 frames, index 14 is the first to satisfy i + 1 >= 15 and quits. The caller's script is
// put back afterwards, but g_on_event stays active during these frames.
void settle(int frames) {
  auto answer = g_frame_answer;
  g_frame_answer = [frames](size_t i) { return static_cast<int>(i) + 1 >= frames ? WIN_QUIT : 0; };
  run_loop(0.01f);
  g_frame_answer = answer;
  g_frames.clear();
  g_received.clear();
}

namespace {
// SDL numbers its windows from 1, so 0 stands for no window.
Uint32 id_of(win_window *window) { return window ? SDL_GetWindowID(window->sdl_window) : 0; }
}  // namespace

// Only queues the event: SDL's own keyboard state is untouched and keysym.mod stays 0, so tests
// that need modifiers set them with SDL_SetModState.
void push_key(win_window *window, Uint32 type, SDL_Keycode key) {
  SDL_Event e{};
  e.type = type;
  e.key.windowID = id_of(window);
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.sym = key;
  e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

void push_motion(win_window *window, int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = id_of(window);
  e.motion.x = x;
  e.motion.y = y;
  ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

void push_button(win_window *window, Uint32 type, Uint8 button, int x, int y) {
  SDL_Event e{};
  e.type = type;
  e.button.windowID = id_of(window);
  e.button.button = button;
  e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.button.x = x;
  e.button.y = y;
  ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

void push_window_event(win_window *window, Uint8 event, int data1, int data2) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = id_of(window);
  e.window.event = event;
  e.window.data1 = data1;
  e.window.data2 = data2;
  ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

void push_quit() {
  SDL_Event e{};
  e.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

void WindowTest::SetUpTestSuite() {
  // The layer brings video up with its first window; the tests need it earlier, to move the pointer
  // to the screen's corner, away from every centred window, so that X reports no pointer crossings.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_WarpMouseGlobal(0, 0);
}

void WindowTest::SetUp() {
  g_received.clear();
  g_frames.clear();
  g_frame_answer = nullptr;
  g_on_event = nullptr;
  for (int &a : g_answer_by_type) a = 0;
  opt_windowed = 0;
  opt_fullscreen = 0;
  last_frame_tick = -1;
  SDL_SetModState(KMOD_NONE);
}

void WindowTest::TearDown() {
  // A window replaced as primary was destroyed by the layer already: only windows that SDL still
  // knows are left to destroy, through their record when they have one.
  for (Uint32 id : window_ids_) {
    SDL_Window *w = SDL_GetWindowFromID(id);
    if (w == nullptr) continue;
    auto *record = static_cast<win_window *>(SDL_GetWindowData(w, "vekptr"));
    if (record != nullptr) {
      win_destroy(record);
    } else {
      SDL_DestroyWindow(w);
    }
  }
  window_ids_.clear();
  // Some tests end with events still queued on purpose; without the flush the next test's loop
  // would receive them.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  SDL_SetModState(KMOD_NONE);
}

win_window *WindowTest::make_window(int primary, void *user_data, const char *title, int width,
                                    int height) {
  win_window *w = win_create(primary, record_event, user_data, title, width, height, 0, 1);
  EXPECT_NE(w, nullptr);
  // EXPECT_NE does not stop the function, so a null window must be skipped here; callers check the
  // result themselves.
  if (w) window_ids_.push_back(SDL_GetWindowID(w->sdl_window));
  return w;
}
