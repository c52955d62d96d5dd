#pragma once
// The game's virtual screen: every screen but the room view is drawn in this many units, whatever
// the window's size (the letterbox scales it to the 4:3 area of the window).
constexpr int VIRTUAL_W = 800;
constexpr int VIRTUAL_H = 600;
