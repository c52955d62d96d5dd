/*
 * Holds the shell's starting state: no key queued, intro screen, item 2.
 */
#include "world/shell_state.h"

int pending_key = 0;
int screen_state = 0;
int menu_selection = 2;
