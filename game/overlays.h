#pragma once
// What the shell draws over every screen: a short notice (what M or P just switched) and the help
// screen of F1. Both are drawn by render_frame after the screen itself, in the 800 x 600 projection.
#include <cstdint>

// ---- Notice ------------------------------------------------------------------------------------
// How long a notice shows, in milliseconds of frame time.
constexpr int NOTICE_MS = 1500;
// Shows text (a constant string of the font's characters) for NOTICE_MS, replacing any notice.
void show_notice(const char *text);
// Counts the notice down by a frame of ms milliseconds.
void notice_tick(uint32_t ms);
// The notice showing now, or null.
const char *current_notice();

// ---- Help screen -------------------------------------------------------------------------------
// 1 while the help screen shows: opened by F1 (a gamepad's right stick press) on every screen,
// closed by the next key. While it shows the frames draw but nothing advances: neither the game's
// clock, nor the screens, nor the world.
extern int help_showing;

// Draws the help screen over the frame already drawn.
void draw_help_screen();
// Draws the notice, if any, over the frame already drawn.
void draw_notice();

// Back to program start: no notice, no help. For tests.
void reset_overlay_globals();
