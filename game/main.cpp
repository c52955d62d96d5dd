// ZANDROKE2: the process entry. The display options go to the window layer, then the game runs until
// its main loop ends.
#include <cstdio>
#include <cstring>

#include "game/shell.h"

#ifndef ZK_VERSION
#define ZK_VERSION "unknown"
#endif

namespace {

const char help_text[] =
    "usage: zandroke2 [-window | -windowed] [-full | -fullscreen]\n"
    "       zandroke2 --help | --version\n"
    "A top-down puzzle adventure played with the keyboard.\n"
    "  -window, -windowed    play in a 1024 x 768 window (the default)\n"
    "  -full, -fullscreen    play in desktop full screen (the window option wins)\n"
    "  --help                print this help and exit\n"
    "  --version             print the version and exit\n"
    "The pictures are read from $ZANDROKE2_DATA when it is set, else from data2/ in the working\n"
    "directory, else from the installed share/zandroke2/data2/.\n";

}  // namespace

int main(int argc, char **argv) {
  // The first of the two information options answers; every other argument is left to the game.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) return std::fputs(help_text, stdout) < 0;
    if (std::strcmp(argv[i], "--version") == 0) {
      return std::printf("zandroke2 %s\n", ZK_VERSION) < 0;
    }
  }
  read_display_options(argc, argv);
  game_main();
  return 0;
}
