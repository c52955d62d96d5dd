#pragma once
// Draws the intro, menu or credits screen for the current screen_state.
void draw_title_screens(float flicker);
