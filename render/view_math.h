#pragma once
// The arithmetic behind the play screen's animation and colours (view_math.cpp): pure functions of
// their arguments, shared by the world view and the panel, and checked by tests against known
// figures.
#include <cstdint>

// Brightness modulation of the glows, the checkpoint message and the menu highlight at game time
// t_ms: a pulsing sine with occasional spikes and dips, always within [0.2, 1].
float flicker(uint32_t t_ms);

struct rgb_f {
  float r, g, b;
};

// A colour cycling through the hues at game time t_ms; strength k in [0, 1] scales how saturated it
// is and how much it pulses. k = 0 gives white.
rgb_f glow_colour(float k, uint32_t t_ms);

// Tint of a beam-lit cell: white and the palette colour of every beam slot that holds one (slot value
// not -1), averaged with truncation; alpha 255. pal is the 8-entry RGBA palette.
void lit_tint(const int8_t slots[4], const uint8_t pal[8][4], uint8_t out[4]);

// One axis of the player's slide into its new cell: the offset in room units for a step component
// step_d (-1, 0 or 1) with move_lock milliseconds left of the 80 ms step. 0 when move_lock <= 0.
int player_slide(int move_lock, int step_d);

// One axis of a crawler's slide from its previous cell during the first 158 ms of its
// CRAWLER_STEP_MS period (crawler_timer above 472), or 0 once the slide is over.
int crawler_slide(int crawler_timer, int step_d);

// The crawler's walk frame (0 or 1): alternating every 256 ms of game time while it slides, otherwise
// given by the parity of its cell, so a resting crawler's frame changes with every step.
int crawler_frame(int crawler_timer, uint32_t t_ms, int cell_x, int cell_y);

// The atlas tile (column, row) of a terrain code; walls alternate with the parity of the player's room
// (room_x + room_y). Codes outside the table draw as a wall.
struct tile_pos {
  int tx, ty;
};
tile_pos terrain_tile(int code, int room_parity);

// The crawler's picture during the win sequence at win_timer T (T > 0).
struct win_crawler {
  bool tinted;  // T <= 3000: the plain crawler tile in a lightened glow colour at cell size
  bool grown;   // otherwise: true for the grown picture, false for the plain crawler tile
  float size;   // edge length in room units when not tinted (16 to 32)
};
win_crawler win_crawler_effect(int win_timer);
