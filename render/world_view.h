#pragma once
// The play screen: one room of the player's plane with a one-cell margin of its neighbours, the glows
// of emitters, beams and the player, and the black strip the panel is drawn on, then the panel and
// messages of hud.h.
//
// Everything here is recomputed each frame from the world and the frame's time; nothing is kept
// between calls. The arithmetic behind the animation is in view_math.h.
#include <cstdint>

#include "render/view_math.h"

// 1 (the default) while every beam colour carries its own pattern along the beam, on the emitters
// and in the panel's ability rows, so that beams are told apart without their hue; 0 after
// "-nopatterns" or the P key in play, when every beam shows the same plain core. Process-wide; the
// drawing reads it every frame.
extern int beam_patterns;

// Draws the play screen at game time now (called by the shell's frame after clear_letterbox, during
// play). It reads the world and changes nothing in it; the frame has re-traced the beams before
// (refresh_play_beams in world/life_cycle.h).
void draw_world(uint32_t now);
