// Skeleton stand-in until the save file lands.
#include "save/save.h"
int game_in_progress = 0;
void load_saved_game() {}
void save_game() {}
