// The arithmetic behind the play screen's animation and colours, kept apart from the GL calls so that
// tests can check it against known figures.
#include <cmath>
#include <cstdlib>

#include "render/view_math.h"
#include "world/movement.h"
#include "world/timed.h"
#include "world/world.h"

namespace {

// A multiple of any of these (in 10 ms units) changes the flicker for that one 10 ms slot: spikes,
// mild dips and deep dips, chosen so their coincidences are rare.
constexpr unsigned flicker_spikes[] = {130, 217, 252};
constexpr unsigned flicker_dips[] = {103, 117, 501};
constexpr unsigned flicker_deep_dips[] = {88, 281};

bool multiple_of_any(unsigned t10, const unsigned *divisors, int n) {
  for (int i = 0; i < n; i++)
    if (t10 % divisors[i] == 0) return true;
  return false;
}

// A step moves the player 16 units over the move lock. A crawler slides during the first 158 ms of
// its step period (crawler_timer from CRAWLER_STEP_MS down to 473) and covers its 16 units in the
// 157 ms after the first millisecond of the slide.
constexpr int cell_units = 16;
constexpr int crawler_slide_ms = 158;
constexpr int crawler_rest_ms = CRAWLER_STEP_MS - crawler_slide_ms;
constexpr int crawler_slide_span = crawler_slide_ms - 1;

}  // namespace

float flicker(uint32_t t_ms) {
  unsigned t10 = t_ms / 10;
  double f = std::fabs(std::sin(t_ms / 100.0)) * 0.5 + 0.5;
  if (multiple_of_any(t10, flicker_spikes, 3)) f += 0.5;
  if (multiple_of_any(t10, flicker_dips, 3)) f *= 0.7;
  if (multiple_of_any(t10, flicker_deep_dips, 2)) f *= 0.5;
  if (f > 1) f = 1;
  if (f < 0.2) f = 0.2;
  return static_cast<float>(f);
}

rgb_f glow_colour(float k, uint32_t t_ms) {
  double t = t_ms;
  double h = std::fmod(t / 77.0, 3.0);
  double sat = k * (0.5 + 0.4 * (std::sin(t / 120.0) / 2 + 0.5));
  double v = (std::sin(t / 33.0) / 2 + 0.5) / 2 + 0.5;
  v = (v - 1) * k + 1;
  double r0 = std::fmax(0.0, 1 - std::fabs(h - 1));
  double g0 = std::fmax(0.0, 1 - std::fabs(h - 2));
  double b0 = std::fmax(0.0, 1 - h) + std::fmax(0.0, h - 2);
  // Green follows v fully; red and blue only halfway, which keeps the pulse from going dark.
  double half = v / 2 + 0.5;
  return rgb_f{static_cast<float>(half * ((r0 - 1) * sat + 1)),
               static_cast<float>(v * ((g0 - 1) * sat + 1)),
               static_cast<float>(half * ((b0 - 1) * sat + 1))};
}

void lit_tint(const int8_t slots[4], const uint8_t pal[8][4], uint8_t out[4]) {
  // White always counts as one of the mixed colours, so a lit cell never gets darker than its beams.
  int r = 255, g = 255, b = 255, n = 1;
  for (int d = 0; d < 4; d++) {
    int c = slots[d];
    if (c < 0) continue;
    c &= 7;
    r += pal[c][0];
    g += pal[c][1];
    b += pal[c][2];
    n++;
  }
  out[0] = static_cast<uint8_t>(r / n);
  out[1] = static_cast<uint8_t>(g / n);
  out[2] = static_cast<uint8_t>(b / n);
  out[3] = 255;
}

int player_slide(int lock_left, int step_d) {
  if (lock_left <= 0) return 0;
  return -(step_d * cell_units * lock_left) / MOVE_LOCK_MS;
}

int crawler_slide(int to_step, int step_d) {
  if (to_step <= crawler_rest_ms) return 0;
  int m = to_step - crawler_rest_ms;
  return -(step_d * cell_units * m) / crawler_slide_span;
}

int crawler_frame(int to_step, uint32_t t_ms, int cell_x, int cell_y) {
  if (to_step > crawler_rest_ms) return static_cast<int>((t_ms >> 8) & 1);
  return (cell_x ^ cell_y) & 1;
}

tile_pos terrain_tile(int code, int room_parity) {
  // Indexed by terrain code. The codes no map character or rule produces keep tiles of their own so
  // that a world from elsewhere still draws something recognisable.
  static const tile_pos tiles[TERRAIN_CODE_COUNT] = {
      {0, 0},                          // 0 wall (the odd-room wall is chosen below)
      {6, 0},                          // 1 door
      {5, 0},                          // 2 open door
      {0, 3},                          // 3 floor
      {1, 4},                          // 4 socket
      {6, 2},                          // 5 unused
      {0, 3}, {0, 3}, {0, 3}, {0, 3},  // 6-9 arrows look like floor: the crawler's path is hidden
      {1, 3},                          // 10 portal
      {5, 3}, {6, 3}, {7, 3},          // 11-13 unused
      {3, 1}, {4, 1}, {5, 1},          // 14-16 nest left, middle, right
      {6, 5}, {6, 6}, {0, 0},          // 17-19 unused
  };
  if (code < 0 || code >= TERRAIN_CODE_COUNT)
    code = 0;  // a code no rule produces (only a damaged save can hold one) draws as a wall
  if (code == 0) return (room_parity & 1) ? tile_pos{7, 0} : tile_pos{0, 0};
  return tiles[code];
}

win_crawler win_crawler_effect(int win_timer) {
  int t = win_timer;
  if (t <= 3000) return win_crawler{true, false, 16};
  double grow = (t - 3000) / 3000.0;
  if (grow > 1) grow = 1;
  double q = grow / 2 + 0.5;
  // The grown picture shows in a growing share of every 200 ms until it stays from 6000 on.
  bool grown = (t % 200) < (t - 3000) / 20 || t > 6000;
  return win_crawler{false, grown, static_cast<float>(32 * q)};
}
