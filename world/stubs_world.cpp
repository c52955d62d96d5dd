// Skeleton stand-ins until the world lands; the world's own sources replace this file.
#include "world/timed.h"
#include "world/world.h"
void new_game() {}
void update_world(int) {}
