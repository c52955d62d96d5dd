// The built game as a process under X (Xvfb in the test run): the window it opens for each set of
// options, keys typed through XTEST, the ways it ends, and start-up without any display.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Status, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::this_thread::sleep_for;

constexpr int kStartMs = 20000;  // generous: the sanitizer build with a software GL starts slowly

std::string run_capture(const std::string &command) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

std::string read_file(const fs::path &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The game's exit status (128 + signal when a signal ended it), or -1 while it runs on past the
// timeout.
int wait_exit(pid_t pid, int timeout_ms) {
  for (int waited = 0; waited <= timeout_ms; waited += 20) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    }
    sleep_for(milliseconds(20));
  }
  return -1;
}

class GameProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    scratch_ = fs::path(E2E_SCRATCH_DIR) / info->name();
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
    // Short: a Unix socket path inside it must stay under 108 bytes.
    char runtime[] = "/tmp/zk-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(runtime), nullptr);
    runtime_ = runtime;
    ASSERT_TRUE(fs::exists("data2")) << "run from the repository root";
  }

  void TearDown() override {
    if (pid_ > 0) {
      // Still running after a failed check: end it, it is ours.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (display_ != nullptr) XCloseDisplay(display_);
    if (!runtime_.empty()) fs::remove_all(runtime_);
  }

  // Starts the game with these arguments; its save file and its settings go to the scratch
  // directory (HOME, with XDG_CONFIG_HOME unset: the user's own never count). Without a
  // display the X, Wayland and SDL driver variables are removed.
  void start(const std::vector<std::string> &args, bool with_display = true) {
    std::vector<std::string> env;
    const char *const dropped[] = {
        "ASAN_OPTIONS=",    "XDG_DATA_HOME=",   "XDG_CONFIG_HOME=", "HOME=",           "DISPLAY=",
        "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=", "XDG_RUNTIME_DIR=", "SDL_AUDIODRIVER="};
    for (char **e = environ; *e != nullptr; ++e) {
      bool drop = false;
      for (const char *name : dropped) drop = drop || strncmp(*e, name, strlen(name)) == 0;
      if (!drop) env.emplace_back(*e);
    }
    // The game never tears down on its way out, by design.
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    // No sound card on the test machines: the dummy audio driver keeps the game's "no sound" line
    // out of the checks of standard error.
    env.push_back("SDL_AUDIODRIVER=dummy");
    env.push_back("XDG_DATA_HOME=" + (scratch_ / "data").string());
    env.push_back("HOME=" + scratch_.string());
    // A runtime directory of its own keeps the Wayland client quiet when it finds no compositor.
    env.push_back("XDG_RUNTIME_DIR=" + runtime_.string());
    if (with_display) {
      const char *display = getenv("DISPLAY");
      ASSERT_NE(display, nullptr) << "the test needs an X display";
      env.push_back(std::string("DISPLAY=") + display);
    }
    std::vector<std::string> argv_s = {ZANDROKE2_PATH};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv, envp;
    for (std::string &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    stderr_path_ = scratch_ / "stderr.txt";

    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      int fd = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) dup2(fd, 2);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }

  // The game's visible window, found by its process id; 0 if none appeared in time.
  unsigned long find_window() {
    for (int waited = 0; waited < kStartMs; waited += 100) {
      std::string ids = run_capture("xdotool search --onlyvisible --pid " + std::to_string(pid_) +
                                    " 2>/dev/null");
      if (!ids.empty()) return std::stoul(ids);
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        ADD_FAILURE() << "the game ended before its window appeared; stderr: " << game_stderr();
        return 0;
      }
      sleep_for(milliseconds(100));
    }
    ADD_FAILURE() << "no window within " << kStartMs << " ms";
    return 0;
  }

  // Sends SIGTERM and returns the exit status (-1: still running after 10 s).
  int terminate() {
    kill(pid_, SIGTERM);
    int status = wait_exit(pid_, 10000);
    if (status >= 0) pid_ = -1;
    return status;
  }

  int wait(int timeout_ms) {
    int status = wait_exit(pid_, timeout_ms);
    if (status >= 0) pid_ = -1;
    return status;
  }

  std::string game_stderr() { return read_file(stderr_path_); }

  Display *display() {
    if (display_ == nullptr) display_ = XOpenDisplay(nullptr);
    return display_;
  }

  // Waits until the window shows something other than black: start-up is complete and frames are
  // being drawn (keys sent before that would be queued and all but the last one lost).
  bool wait_for_picture(unsigned long window) {
    if (display() == nullptr) return false;
    for (int waited = 0; waited < kStartMs; waited += 100) {
      XImage *image = XGetImage(display(), window, 0, 0, 1024, 768, AllPlanes, ZPixmap);
      bool lit = false;
      if (image != nullptr) {
        for (int y = 0; y < 768 && !lit; y += 4) {
          for (int x = 0; x < 1024 && !lit; x += 4) lit = (XGetPixel(image, x, y) & 0xFFFFFF) != 0;
        }
        XDestroyImage(image);
      }
      if (lit) return true;
      sleep_for(milliseconds(100));
    }
    return false;
  }

  fs::path scratch_;
  fs::path runtime_;
  fs::path stderr_path_;
  pid_t pid_ = -1;
  Display *display_ = nullptr;
};

struct Geometry {
  int width = 0, height = 0;
};

Geometry window_geometry(unsigned long window) {
  Geometry g;
  std::string out = run_capture("xdotool getwindowgeometry " + std::to_string(window));
  size_t at = out.find("Geometry: ");
  if (at != std::string::npos) sscanf(out.c_str() + at, "Geometry: %dx%d", &g.width, &g.height);
  return g;
}

Geometry display_geometry() {
  Geometry g;
  std::string out = run_capture("xdotool getdisplaygeometry");
  sscanf(out.c_str(), "%d %d", &g.width, &g.height);
  return g;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Without a window manager X keeps the window at the size it was made; what tells a full-screen
// window apart is where SDL asked for it to be: the display's origin instead of centred.
TEST_F(GameProcess, OptionsChooseWindowOrFullScreen) {
  struct Case {
    std::vector<std::string> args;
    bool fullscreen;
  };
  const Case cases[] = {
      {{}, false},
      {{"-window"}, false},
      {{"-windowed"}, false},
      {{"-fullscreen"}, true},
      {{"-full"}, true},
      {{"-window", "-fullscreen"}, false},  // the window option wins
      {{"-full", "-windowed"}, false},
      {{"--fullscreen", "-Full", "x"}, false},  // other arguments are ignored
  };
  Geometry screen = display_geometry();
  ASSERT_GT(screen.width, 1024);
  ASSERT_GT(screen.height, 768);
  for (const Case &c : cases) {
    std::string name;
    for (const std::string &a : c.args) name += a + " ";
    SCOPED_TRACE("arguments: " + name);
    start(c.args);
    unsigned long window = find_window();
    ASSERT_NE(window, 0ul);
    EXPECT_EQ(trimmed(run_capture("xdotool getwindowname " + std::to_string(window))), "ZANDROKE2");
    Geometry g = window_geometry(window);
    EXPECT_EQ(g.width, 1024);
    EXPECT_EQ(g.height, 768);
    ASSERT_NE(display(), nullptr);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(display(), window, &hints, &supplied));
    ASSERT_TRUE(hints.flags & USPosition);
    if (c.fullscreen) {
      EXPECT_EQ(hints.x, 0);
      EXPECT_EQ(hints.y, 0);
    } else {
      EXPECT_EQ(hints.x, (screen.width - 1024) / 2);
      EXPECT_EQ(hints.y, (screen.height - 768) / 2);
    }
    EXPECT_EQ(terminate(), 0) << "stderr: " << game_stderr();
  }
}

// A termination signal ends the main loop as closing the window does (no game is in progress
// here, so nothing is saved): the program ends with status 0, however many keys it was given
// before. Focus is set by hand, so the game runs with -nopause.
TEST_F(GameProcess, KeysThenSigtermEndsWithStatusZero) {
  start({"-nopause"});
  unsigned long window = find_window();
  ASSERT_NE(window, 0ul);
  std::string id = std::to_string(window);
  run_capture("xdotool windowfocus --sync " + id + " 2>&1");
  run_capture("xdotool key --delay 40 a Left Right Down x 2>&1");
  sleep_for(milliseconds(300));
  EXPECT_EQ(wait_exit(pid_, 0), -1) << "the game ended on its own; stderr: " << game_stderr();
  EXPECT_EQ(terminate(), 0) << "stderr: " << game_stderr();
}

// Keys reach the game through both roads: Escape as a character brings up the menu, the up arrow
// as 'w' moves the selection from "START NEW GAME" past the two disabled items to "SAVE AND QUIT",
// Return chooses it, and the game ends by itself with status 0.
TEST_F(GameProcess, KeysReachTheMenu) {
  start({"-nopause"});
  unsigned long window = find_window();
  ASSERT_NE(window, 0ul);
  std::string id = std::to_string(window);
  ASSERT_TRUE(wait_for_picture(window)) << "the game drew nothing; stderr: " << game_stderr();
  run_capture("xdotool windowfocus --sync " + id + " 2>&1");
  // One pending key a frame: keys closer than a frame replace each other, and a sanitized game
  // under software GL on a busy machine can take longer than 300 ms for a frame.
  run_capture("xdotool key --delay 1000 Escape Up Return 2>&1");
  EXPECT_EQ(wait(10000), 0) << "the game did not quit from its menu; stderr: " << game_stderr();
}

// The close request of a window manager: WM_DELETE_WINDOW, as a close button sends it.
TEST_F(GameProcess, ClosingTheWindowEndsWithStatusZero) {
  start({});
  unsigned long window = find_window();
  ASSERT_NE(window, 0ul);
  ASSERT_NE(display(), nullptr);
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = window;
  close.xclient.message_type = XInternAtom(display(), "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display(), "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  ASSERT_TRUE(XSendEvent(display(), window, False, NoEventMask, &close));
  XSync(display(), False);
  EXPECT_EQ(wait(10000), 0) << "stderr: " << game_stderr();
}

TEST_F(GameProcess, NoDisplayEndsStartUpWithStatusOneAndOneLine) {
  start({}, /*with_display=*/false);
  EXPECT_EQ(wait(20000), 1);
  std::string err = game_stderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "stderr: " << err;
  EXPECT_EQ(err.rfind("cannot open window \"ZANDROKE2\": ", 0), 0u) << "stderr: " << err;
  EXPECT_NE(err.find("display"), std::string::npos) << "stderr: " << err;
}

}  // namespace
