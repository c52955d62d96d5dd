#pragma once
// The screens other than play: the intro (the logo fading in over flickering copies of itself), the
// menu (the title over a background of random atlas pieces, the items below) and the credits.
// The background draws from the unseeded rand() every frame, so a run shows the same sequence as any
// other run that draws the same number of frames.
#include <cstdint>

// Draws the intro, menu or credits for the current screen_state (0, 1 or 2) at game time now, with
// that time's flicker value. Called by the shell's frame outside play.
void draw_title_screens(uint32_t now);

// The x where a menu item starts: centred on 400 by a fixed estimate of 6 units per character at
// scale 5 (selected) or 4.
int menu_item_x(const char *text, bool selected);

// One entry of the credits: palette index, size and text (null for a spacer).
struct credits_entry {
  int colour;
  float size;
  const char *text;
};
constexpr int credits_count = 22;
extern const credits_entry credits_table[credits_count];

// The y at which credits entry i (0-21) is drawn.
int credits_entry_y(int i);

// The credits entry highlighted at game time t_ms (the highlight moves every 500 ms).
int credits_highlight(uint32_t t_ms);

// The intro: opacity of the logo (0 to 1) and the alpha byte and scale factor (1 + c) of the copies
// behind it, all from intro_timer_ms.
float intro_logo_alpha(int intro_timer_ms);
int intro_copy_alpha(int intro_timer_ms);
float intro_copy_spread(int intro_timer_ms);
