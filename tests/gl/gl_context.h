#pragma once
// A real OpenGL context for tests: a hidden SDL window on the X display named by DISPLAY.
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>

struct TestGlContext {
  SDL_Window *window = nullptr;
  SDL_GLContext context = nullptr;
  bool open(int w = 256, int h = 256) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
      std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
      return false;
    }
    window = SDL_CreateWindow("gl test", 0, 0, w, h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) {
      std::fprintf(stderr, "SDL_CreateWindow: %s\n", SDL_GetError());
      return false;
    }
    context = SDL_GL_CreateContext(window);
    if (!context) {
      std::fprintf(stderr, "SDL_GL_CreateContext: %s\n", SDL_GetError());
      return false;
    }
    return SDL_GL_MakeCurrent(window, context) == 0;
  }
};
