// Skeleton stand-in until the atlas lands.
#include "render/atlas.h"
void load_sprites() {}
