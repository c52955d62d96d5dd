#pragma once
// The game's sound effects, one table for everything that knows them: the game plays them, the
// generator tools/make_sounds designs and writes them, and the sound tests measure the files. Plain
// data only (no SDL), so the tool and the tests use it as it is.

enum sound_effect : int {
  SFX_STEP,
  SFX_BUMP,
  SFX_TAKE,
  SFX_PUT,
  SFX_POWER,
  SFX_DOOR,
  SFX_SMASH,
  SFX_PORTAL,
  SFX_WAND,
  SFX_FIRE,
  SFX_TURN,
  SFX_UNDO,
  SFX_EAT,
  SFX_EAT_LAST,
  SFX_WIN,
  SFX_MENU_MOVE,
  SFX_MENU_CHOOSE,
  SFX_COUNT,
};

// Samples per second of every effect file; the game opens the device at this rate, so nothing is
// resampled on load.
constexpr int SOUND_RATE = 44100;

struct sound_effect_file {
  const char *name;  // the file is data2/sfx_<name>.wav
  int designed_ms;   // its length as designed, the room's tail included
  int volume;        // the game's playing volume, of MIX_MAX_VOLUME (128): the files are equally
                     // loud, the game is not
};

// By sound_effect. Steps and menu ticks come often and stay in the background; what the player
// achieves comes forward.
inline constexpr sound_effect_file SOUND_EFFECTS[] = {
    {"step", 120, 56},        {"bump", 220, 80},       {"take", 300, 100},  {"put", 300, 100},
    {"power", 900, 112},      {"door", 600, 104},      {"smash", 550, 104}, {"portal", 800, 104},
    {"wand", 1100, 120},      {"fire", 300, 96},       {"turn", 400, 104},  {"undo", 400, 96},
    {"eat", 400, 104},        {"eat_last", 1400, 120}, {"win", 2600, 120},  {"menu_move", 120, 64},
    {"menu_choose", 350, 88},
};
static_assert(sizeof SOUND_EFFECTS / sizeof SOUND_EFFECTS[0] == SFX_COUNT,
              "one row per sound effect");
