#pragma once
// Loads the sprite atlas, its palette, and the title and logo pictures as textures.
void load_sprites();
