// The arithmetic of the panel and messages, kept apart from the GL calls so tests can check it.
#include <cmath>
#include <cstdio>
#include <utility>

#include "render/hud.h"
#include "world/world.h"

namespace {

// The picture beside the hungry crawler shows for 2000 ms of every 15000; the count text for 2000 ms
// of every 45000 and whenever a meal was just eaten.
constexpr uint32_t picture_period_ms = 15000;
constexpr uint32_t count_period_ms = 45000;
constexpr uint32_t shown_ms = 2000;

// The room's cells run from x 4 to 100 of the 140 x 104 room projection; the panel starts at 104.
constexpr int room_left = 4;
constexpr int room_right = 100;

double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

}  // namespace

const ability_row ability_rows[5] = {
    {0, "RED", "OPEN", 1.0f, 0.25f, 0.25f},        {1, "GREEN", "THROUGH", 0.25f, 1.0f, 0.25f},
    {4, "YELLOW", "SMASH", 1.0f, 1.0f, 0.25f},     {3, "ORANGE", "DOUBLE", 1.0f, 0.5f, 0.15f},
    {5, "PURPLE", "ENDPOINT", 0.75f, 0.25f, 1.0f},
};

progress_kind progress_message_kind(int fed_count, int win_timer, uint32_t t_ms, int fed_timer) {
  if (fed_count < 0) return PROGRESS_NONE;  // the wand has not been taken yet
  if (fed_count == 0) return t_ms % picture_period_ms < shown_ms ? PROGRESS_PICTURE : PROGRESS_NONE;
  if (win_timer >= WIN_FADE_FROM_MS) return PROGRESS_WELL_NOW;
  if (t_ms % count_period_ms < shown_ms || fed_timer > 0) return PROGRESS_COUNT;
  return PROGRESS_NONE;
}

const char *progress_text(int fed_count, char *out, size_t size) {
  // The last rule that applies wins: the early range beats the mod-7 variation.
  if (fed_count >= 1 && fed_count <= 12)
    std::snprintf(out, size, "NEED MORE");
  else if (fed_count % 7 == 3)
    std::snprintf(out, size, "%d TO GO", FED_GOAL - fed_count);
  else
    std::snprintf(out, size, "%d MORE", FED_GOAL - fed_count);
  return out;
}

int progress_text_x(int s, int width) {
  int cell_left = 16 * s + 4, cell_right = cell_left + 16;
  int right_side = 16 * s + 16;
  if (right_side + width <= room_right) return right_side;
  int left_side = cell_left - width;
  if (left_side >= room_left) return left_side;
  return cell_left - room_left >= room_right - cell_right ? room_left : room_right - width;
}

rgba_f map_block_colour(bool put_down, uint32_t t_ms, float flicker, float alpha) {
  double h, v;
  if (put_down) {
    h = std::fmod(t_ms / 350.0, 6.0);
    v = (2 + flicker) / 3.0;
  } else {
    h = std::fmod(t_ms / 450.0, 6.0);
    v = 1;
  }
  double r0 = clamp01(2 - std::fabs(h - 2));
  double g0 = clamp01(2 - std::fabs(h - 4));
  double b0 = 1 + clamp01(2 - std::fabs(h - 6)) - clamp01(h - 1);
  // Blue hues are paled so that blocks stay visible against the dark map.
  double l = clamp01(b0 - r0 - g0);
  double s = 1 - 0.3 * l;
  return rgba_f{static_cast<float>(((r0 - 1) * s + 1) * v),
                static_cast<float>(((g0 - 1) * s + 1) * v),
                static_cast<float>(((b0 - 1) * s + 1) * v), alpha};
}

bool win_fade_colour(int win_timer, const uint8_t purple[4], uint8_t out[4]) {
  if (win_timer <= WIN_FADE_FROM_MS) return false;
  int k = (win_timer - WIN_FADE_FROM_MS) / 16;
  // From k = 128 on the channels climb past purple toward white while the alpha stays capped.
  int add = k > 127 ? k - 128 : 0;
  for (int i = 0; i < 3; i++) {
    int c = purple[i] + add;
    out[i] = static_cast<uint8_t>(c > 255 ? 255 : c);
  }
  out[3] = static_cast<uint8_t>(k > 255 ? 255 : k);
  return true;
}

float zaps_text_alpha(int win_timer) {
  if (win_timer <= WIN_ZAPS_FROM_MS) return 0;
  double f = (win_timer - WIN_ZAPS_FROM_MS) / static_cast<double>(WIN_ZAPS_RISE_MS);
  return static_cast<float>(f > 1 ? 1 : f);
}

float fire_hint_pulse(uint32_t t_ms) {
  return static_cast<float>(std::fabs((t_ms % 4000) / 2000.0 - 1));
}

int checkpoint_word_y(int checkpoint_timer, int word) {
  return checkpoint_timer / 2 - (word == 0 ? 120 : 40);
}

const char *fed_panel_text(int fed_count, char *out, size_t size) {
  std::snprintf(out, size, "FED %d/%d", fed_count < 0 ? 0 : fed_count, FED_GOAL);
  return out;
}

namespace {
double linear_channel(double c) {
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double relative_luminance(const float c[3]) {
  return 0.2126 * linear_channel(c[0]) + 0.7152 * linear_channel(c[1]) +
         0.0722 * linear_channel(c[2]);
}
}  // namespace

double contrast_ratio(const float a[3], const float b[3]) {
  double la = relative_luminance(a), lb = relative_luminance(b);
  if (la < lb) std::swap(la, lb);
  return (la + 0.05) / (lb + 0.05);
}
