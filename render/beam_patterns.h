#pragma once
// Whether the beams carry their patterns as well as their colours.

// 1 (the default) while each beam colour is drawn with its own pattern; 0 for colour alone.
// Remembered between runs (game/settings.h); "-nopatterns" turns it off for one run.
extern int beam_patterns;
