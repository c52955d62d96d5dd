// ZANDROKE2: the process entry. The display options go to the window layer, then the game runs until
// its main loop ends.
#include "game/shell.h"

int main(int argc, char **argv) {
  read_display_options(argc, argv);
  game_main();
  return 0;
}
