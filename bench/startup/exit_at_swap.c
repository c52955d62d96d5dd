/* exit_at_swap: preloaded into the game (LD_PRELOAD) to time its start-up. The process shows its
 * first frame and ends right there, status 0, with nothing torn down (as the game ends anyway). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

typedef struct SDL_Window SDL_Window;
typedef void (*swap_fn)(SDL_Window *);

void SDL_GL_SwapWindow(SDL_Window *window) {
  swap_fn real = (swap_fn)dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
  if (!real) {
    fprintf(stderr, "exit_at_swap: SDL_GL_SwapWindow not found\n");
    abort();
  }
  real(window);
  _exit(0);
}
