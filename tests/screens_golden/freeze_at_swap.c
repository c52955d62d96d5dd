/* freeze_at_swap: preloaded into the game by the screenshot tests (LD_PRELOAD) to catch one exact
 * frame. With ZK_FREEZE_BEFORE_SWAP=N in the environment, the process stops itself (SIGSTOP) on
 * entering its Nth buffer swap, before that frame is shown: the window then holds frame N - 1 for
 * as long as the test needs, whatever the machine's load. Without the variable nothing changes.
 *
 * The frame shown is complete on the X server: after a swap the main loop drains the event queue,
 * which flushes the connection, before it draws and swaps the next frame.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

typedef struct SDL_Window SDL_Window;
typedef void (*swap_fn)(SDL_Window *);

void SDL_GL_SwapWindow(SDL_Window *window) {
  static swap_fn real;
  static long swaps;
  static long freeze_at = -2;
  if (freeze_at == -2) {
    const char *s = getenv("ZK_FREEZE_BEFORE_SWAP");
    freeze_at = s ? strtol(s, NULL, 10) : -1;
  }
  if (!real) {
    real = (swap_fn)dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
    if (!real) {
      fprintf(stderr, "freeze_at_swap: SDL_GL_SwapWindow not found\n");
      abort();
    }
  }
  if (++swaps == freeze_at) raise(SIGSTOP);
  real(window);
}
