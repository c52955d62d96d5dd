// Windows, their GL contexts, the cursor requests and the layer's warnings.
#include "window/window.h"

#include <SDL.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int opt_windowed = 0;
int opt_fullscreen = 0;
win_window *primary_window = nullptr;

namespace {

// The key under which each SDL window carries its record.
const char kRecordKey[] = "vekptr";

int send(win_window *window, win_event *event) {
  if (window->event_callback == nullptr) return 0;
  return window->event_callback(window->user_data, event);
}

// The layer's one report of a window that could not be made: a line on standard error and, where
// one can be shown (it cannot without a display), an error box. Both carry SDL's reason.
// `what` completes "cannot ..." and is followed by the window's title in quotes.
void report_create_failure(const char *title, const char *what, const char *reason) {
  char failure[256];
  snprintf(failure, sizeof failure, "%s \"%s\"", what, title);
  win_warn("cannot %s: %s\n", failure, reason);
  win_message_box(nullptr, 0, title, "Cannot %s:\n%s", failure, reason);
}

// Without any display SDL falls back, unasked, to its offscreen driver: the window would exist but
// nobody could see it, and the program would run on invisibly. A user who names that driver in
// SDL_VIDEODRIVER gets it.
bool only_offscreen() {
  const char *driver = SDL_GetCurrentVideoDriver();
  const char *asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  return driver != nullptr && strcmp(driver, "offscreen") == 0 && (asked == nullptr || *asked == 0);
}

}  // namespace

win_window *win_create(int primary, win_event_callback callback, void *user_data, const char *title,
                       int width, int height, int fullscreen, int resizable) {
  if (title == nullptr) title = "sample";
  auto *window = static_cast<win_window *>(calloc(1, sizeof(win_window)));
  if (window == nullptr) {
    report_create_failure(title, "open window", "out of memory");
    return nullptr;
  }
  window->event_callback = callback;
  window->user_data = user_data;
  window->last_mouse_x = WIN_NO_MOUSE;
  window->last_mouse_y = 0;

  if (primary) {
    if (opt_windowed) {
      fullscreen = 0;
    } else if (opt_fullscreen) {
      fullscreen = 1;
    }
  }
  Uint32 flags = SDL_WINDOW_OPENGL;
  if (resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (fullscreen) flags |= resizable ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_FULLSCREEN;

  // Without a display or GL, SDL answers null here; the program cannot go on without both, so the
  // caller gets null with nothing half-made left behind.
  window->sdl_window =
      SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
  if (window->sdl_window == nullptr) {
    report_create_failure(title, "open window", SDL_GetError());
    free(window);
    return nullptr;
  }
  if (only_offscreen()) {
    report_create_failure(title, "open window",
                          "no display (SDL found only its offscreen video driver)");
    SDL_DestroyWindow(window->sdl_window);
    free(window);
    return nullptr;
  }
  SDL_SetWindowData(window->sdl_window, kRecordKey, window);
  window->gl_context = SDL_GL_CreateContext(window->sdl_window);
  if (window->gl_context == nullptr) {
    report_create_failure(title, "create an OpenGL context for window", SDL_GetError());
    SDL_DestroyWindow(window->sdl_window);
    free(window);
    return nullptr;
  }

  if (primary) {
    if (primary_window != nullptr) win_destroy(primary_window);
    primary_window = window;
  }

  win_event created{};
  created.type = WIN_EV_CREATED;
  created.window = window;
  if (send(window, &created) != WIN_NO_SHOW) win_show(window);

  if (window->event_callback != nullptr) {
    win_event size{};
    size.type = WIN_EV_SIZE;
    size.width = width;
    size.height = height;
    size.window = window;
    send(window, &size);
  }
  return window;
}

void win_destroy(win_window *window) {
  SDL_DestroyWindow(window->sdl_window);
  if (primary_window == window) primary_window = nullptr;
  free(window);
}

void win_show(win_window *window) {
  SDL_ShowWindow(window->sdl_window);
  win_event shown{};
  shown.type = WIN_EV_SHOWN;
  shown.window = window;
  send(window, &shown);
}

void win_make_current(win_window *window) {
  if (window == nullptr) return;
  SDL_GL_MakeCurrent(window->sdl_window, window->gl_context);
}

void win_swap(win_window *window) {
  if (window == nullptr) window = primary_window;
  SDL_GL_SwapWindow(window->sdl_window);
}

void win_show_cursor(win_window *window, int show) {
  if (window == nullptr) window = primary_window;
  int hide = show == 0 ? 1 : 0;
  if (hide == window->cursor_hidden) return;
  window->cursor_hidden = hide;
  if (!hide) {
    SDL_ShowCursor(1);
  } else if (window->active == 1) {
    SDL_ShowCursor(0);
  }
}

void win_set_active(win_window *window, int active) {
  if (window->active == active) return;
  window->active = active;
  if (window->cursor_hidden == 1) SDL_ShowCursor(active ? 0 : 1);
}

win_window *win_create_simple(win_event_callback callback, int width, int height) {
  return win_create(1, callback, nullptr, nullptr, width, height, 0, 1);
}

win_window *win_create_display(win_event_callback callback, int fullscreen, int width, int height,
                               int full_width, int full_height) {
  if (fullscreen) {
    if (full_width != 0) width = full_width;
    if (full_height != 0) height = full_height;
  }
  return win_create(1, callback, nullptr, nullptr, width, height, fullscreen, 1);
}

void win_set_option(int) {}

void win_warn(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

void win_message_box(SDL_Window *parent, int, const char *title, const char *format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts a longer text at 1023 characters and always terminates it.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, parent);
}

void win_make_fonts(...) { win_warn("WARNING: MakeFonts not supported in SDL2\n"); }
