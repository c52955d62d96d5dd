// Skeleton stand-in until the screens land.
#include "game/screens.h"
void screen_update(float) {}
