// Skeleton stand-in until the play screen lands.
#include "render/world_view.h"
void draw_world() {}
