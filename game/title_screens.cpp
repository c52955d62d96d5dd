// Skeleton stand-in until the title screens land.
#include "game/title_screens.h"
void draw_title_screens(float) {}
