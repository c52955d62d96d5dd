/* bare_window: the yardstick for the game's start-up: the least an SDL program showing a frame does.
 * A 1024 x 768 resizable OpenGL window, centred, one cleared frame swapped, then the end. */
#include <SDL.h>
#include <SDL_opengl.h>

int main(int argc, char **argv) {
  (void)argc;
  (void)argv;
  SDL_Window *window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        1024, 768, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
  if (window == NULL || SDL_GL_CreateContext(window) == NULL) {
    SDL_Log("bare_window: %s", SDL_GetError());
    return 1;
  }
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  SDL_GL_SwapWindow(window);
  return 0;
}
