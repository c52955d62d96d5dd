/* swap_hook: preloaded into the game by the tests that play it (LD_PRELOAD), around its buffer swap.
 * Without the variables below nothing changes.
 *
 * ZK_SWAP_COUNT_FILE=PATH: after each swap, the number of swaps so far is written over the start of
 * PATH (20 digits and a newline), so that a test can wait for frames rather than guess at their
 * length: a key that arrives while one frame is drawn is taken from the event queue, and handed to
 * the world, before the next frame but one is shown.
 *
 * ZK_FREEZE_BEFORE_SWAP=N: the process stops itself (SIGSTOP) on entering its Nth buffer swap,
 * before that frame is shown: the window then holds frame N - 1 for as long as the test needs,
 * whatever the machine's load. The frame shown is complete on the X server: after a swap the main
 * loop drains the event queue, which flushes the connection, before it draws and swaps the next
 * frame.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

typedef struct SDL_Window SDL_Window;
typedef void (*swap_fn)(SDL_Window *);

void SDL_GL_SwapWindow(SDL_Window *window) {
  static swap_fn real;
  static long swaps;
  static long freeze_at = -2;
  static int count_fd = -2;
  if (freeze_at == -2) {
    const char *s = getenv("ZK_FREEZE_BEFORE_SWAP");
    freeze_at = s ? strtol(s, NULL, 10) : -1;
    const char *path = getenv("ZK_SWAP_COUNT_FILE");
    count_fd = path ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
  }
  if (!real) {
    real = (swap_fn)dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
    if (!real) {
      fprintf(stderr, "swap_hook: SDL_GL_SwapWindow not found\n");
      abort();
    }
  }
  if (++swaps == freeze_at) raise(SIGSTOP);
  real(window);
  if (count_fd >= 0) {
    char text[32];
    int n = snprintf(text, sizeof text, "%020ld\n", swaps);
    if (pwrite(count_fd, text, (size_t)n, 0) != n) {
      close(count_fd);
      count_fd = -1;
    }
  }
}
