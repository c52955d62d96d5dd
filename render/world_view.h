#pragma once
// Draws the play screen, or hands over to the title screens outside play.
void draw_world();
