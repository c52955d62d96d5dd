#pragma once
// The game's application icon at the sizes a desktop asks for.
#include <cstdint>
#include <string>
#include <vector>

// The icon sizes in pixels, each written as icon_<size>.png.
extern const int icon_sizes[5];

// RGBA pixels of the icon at size x size pixels, rows top first.
std::vector<uint8_t> draw_icon(int size);

// Writes icon_<size>.png for every size into dir; false (after a line on stderr) when one fails.
bool save_icons(const std::string &dir);
