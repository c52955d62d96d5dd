// Run where SDL cannot give a visible window with GL (see CMakeLists.txt for the two environments):
// win_create must answer null with SDL's reason on one line of standard error, send no event and
// leave no window behind.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "window/window.h"

namespace {

int events_seen = 0;
int count_event(void *, win_event *) { return ++events_seen, 0; }

TEST(NoDisplay, CreateReturnsNullWithOneLineOfReason) {
  const char *expect = getenv("ZK_EXPECT_REASON");
  ASSERT_NE(expect, nullptr) << "run through ctest, which sets the environment";
  for (int primary : {1, 0}) {
    testing::internal::CaptureStderr();
    win_window *w = win_create(primary, count_event, nullptr, "ZANDROKE2", 1024, 768, 0, 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(events_seen, 0);
    EXPECT_EQ(primary_window, nullptr);
    // Libraries under SDL may print their own lines; ours is the one naming the window.
    size_t at = err.find("cannot open window \"ZANDROKE2\": ");
    if (at == std::string::npos)
      at = err.find("cannot create an OpenGL context for window \"ZANDROKE2\": ");
    ASSERT_NE(at, std::string::npos) << "stderr: " << err;
    std::string line = err.substr(at, err.find('\n', at) - at);
    EXPECT_NE(line.find(expect), std::string::npos) << "line: " << line;
    EXPECT_EQ(err.back(), '\n');
    // Nothing half-made stays behind: no SDL window exists.
    for (Uint32 id = 1; id < 16; ++id)
      EXPECT_EQ(SDL_GetWindowFromID(id), nullptr) << "window " << id;
  }
}

}  // namespace
