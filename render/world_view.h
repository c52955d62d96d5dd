#pragma once
// The play screen: one room of the player's plane with a one-cell margin of its neighbours, the glows
// of emitters, beams and the player, and the black strip the panel is drawn on. Outside play it hands
// over to the title screens.
//
// Everything here is recomputed each frame from the world and game_time_ms; nothing is kept between
// calls. The arithmetic behind the animation is exposed as pure functions so tests can check it.
#include <cstdint>

// Draws one frame (called by render_frame after clear_letterbox). It reads the world and changes
// nothing in it; the frame has re-traced the beams before (refresh_play_beams in world/life_cycle.h).
// At the end of the win sequence it ends the process (see hud.h).
void draw_world();

// Brightness modulation of the glows, the checkpoint message and the menu highlight at game time
// t_ms: a pulsing sine with occasional spikes and dips, always within [0.2, 1].
float flicker(uint32_t t_ms);

struct rgb_f {
  float r, g, b;
};

// A colour cycling through the hues at game time t_ms; strength k in [0, 1] scales how saturated it
// is and how much it pulses. k = 0 gives white.
rgb_f glow_colour_at(float k, uint32_t t_ms);
// The same at the current game_time_ms.
rgb_f glow_colour(float k);

// Tint of a beam-lit cell: white and the palette colour of every beam slot that holds one (slot value
// not -1), averaged with truncation; alpha 255. pal is the 8-entry RGBA palette.
void lit_tint(const int8_t slots[4], const uint8_t pal[8][4], uint8_t out[4]);

// One axis of the player's slide into its new cell: the offset in room units for a step component
// step_d (-1, 0 or 1) with move_lock milliseconds left of the 80 ms step. 0 when move_lock <= 0.
int player_slide(int move_lock, int step_d);

// One axis of a crawler's slide from its previous cell during the first 158 ms of its 630 ms period,
// or 0 once crawler_timer is 472 or less.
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
