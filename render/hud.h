#pragma once
// What the play screen draws over the room: the feeding room's progress message, the interface panel
// on the right (key help, abilities, map of visited rooms), the "CHECKPOINT" / "SAVED" message and the
// win overlay. Called by draw_world in this order, each once per frame; nothing is stored between
// frames.
#include <cstddef>
#include <cstdint>

#include "world/world.h"

// In the room projection (140 x 104): the picture or count text beside the feeding room's crawler,
// at game time now.
void draw_progress_message(uint32_t now);
// Sets the 800 x 600 projection and draws the panel, then the checkpoint message in that projection.
void draw_interface_panel(float flicker, uint32_t now);
// The fade to purple and white, "YOU WIN", the zap count.
void draw_win_overlay();

// The win sequence, in milliseconds of win_timer: the fade to purple and "WELL NOW" from 8000,
// "YOU WIN" from 14000, the zap count from 17000 (fully shown 2000 ms later), over after
// WIN_OVER_AFTER_MS (world/world.h), when the game is over.
constexpr int WIN_FADE_FROM_MS = 8000;
constexpr int WIN_TEXT_FROM_MS = 14000;
constexpr int WIN_ZAPS_FROM_MS = 17000;
constexpr int WIN_ZAPS_RISE_MS = 2000;
static_assert(WIN_ZAPS_FROM_MS + WIN_ZAPS_RISE_MS < WIN_OVER_AFTER_MS);

// What the progress message shows this frame.
enum progress_kind {
  PROGRESS_NONE,      // nothing (outside the feeding room, before the wand, or not due)
  PROGRESS_PICTURE,   // the 32 x 16 picture beside the crawler that has not eaten yet
  PROGRESS_WELL_NOW,  // "WELL NOW", white, from win_timer 8000 on
  PROGRESS_COUNT,     // the count text of progress_text
};
// The choice, from fed_count, win_timer, game time and fed_timer (where the player stands is checked
// by the caller).
progress_kind progress_message_kind(int fed_count, int win_timer, uint32_t t_ms, int fed_timer);
// The count text for fed_count: "NEED MORE" for 1 to 12, "<n> TO GO" when fed_count mod 7 is 3,
// otherwise "<n> MORE", n = 30 - fed_count. Returns out.
const char *progress_text(int fed_count, char *out, size_t size);

// Where the count text of the given width (text_width, spacing 1, scale 1) starts, in the room
// projection, beside the crawler in room column s: to its right as long as the text stays inside the
// room (x 4 to 100); otherwise ending left of the crawler's cell. When neither side holds it, it is
// kept inside the room against the edge of the wider side.
int progress_text_x(int s, int width);

struct rgba_f {
  float r, g, b, a;
};

// The colour of a block on the map: a hue cycle, faster and flickering for blocks the player put down.
rgba_f map_block_colour(bool put_down, uint32_t t_ms, float flicker, float alpha);

// The map colour of cell (x, y) of the player's plane, from the world state, the game time and the
// frame's flicker. Emitters come as exact bytes (their alpha says whether their room is on), every
// other cell as floats.
struct map_colour {
  bool is_bytes;
  uint8_t bytes[4];
  rgba_f f;
};
map_colour map_cell_colour(int x, int y, uint32_t t_ms, float flicker);

// The win overlay's fade colour (bytes R, G, B, A) at win_timer T, starting from the palette's purple;
// false when nothing is drawn (T <= 8000).
bool win_fade_colour(int win_timer, const uint8_t purple[4], uint8_t out[4]);

// Opacity of "USED %d ZAPS" at win_timer T: 0 until 17000, rising to 1 at 19000.
float zaps_text_alpha(int win_timer);

// The green channel of a lit "Z TO FIRE": 1 at the start of every 4000 ms, 0 in the middle.
float fire_hint_pulse(uint32_t t_ms);

// The y of "CHECKPOINT" (word 0) and "SAVED" (word 1) in the 800 x 600 projection.
int checkpoint_word_y(int checkpoint_timer, int word);

// The abilities panel, top to bottom: colour index, colour word, ability word, text colour.
struct ability_row {
  int colour;
  const char *colour_name;
  const char *ability_name;
  float r, g, b;
};
extern const ability_row ability_rows[5];

// The alpha of an ability row's word and pattern while the player is not in its beam: dimmed, yet at
// least 3:1 in contrast against the black panel for every row's colour.
constexpr float ABILITY_DIM_ALPHA = 0.75f;

// The panel's count of blocks fed, "FED <n>/30", n at least 0 (the count is -1 before the wand).
const char *fed_panel_text(int fed_count, char *out, size_t size);

// The contrast ratio of two colours (channels 0 to 1, sRGB), as the web's accessibility guidelines
// define it: (L1 + 0.05) / (L2 + 0.05) of their relative luminances, the lighter over the darker; 1
// to 21.
double contrast_ratio(const float a[3], const float b[3]);
