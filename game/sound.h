#pragma once
// The game's sound: the effects of data2/sfx_*.wav (made by tools/make_sounds) played through
// SDL2_mixer, one mixer channel per effect, so that a run of steps cuts off only the previous step
// and never the win. World sounds come from the world's list of what happened (world/happenings.h),
// read after each frame; the menu plays its own.
//
// Sound is never needed to play: without "-nosound" the game opens the default audio device, and when
// there is none, it cannot be opened or an effect file is missing, one line on standard error says so
// and the game goes on silent.
#include <string>

#include "game/sound_effects.h"

// 1 after "-nosound": no audio device is opened at all. Read once, by sound_start.
extern int opt_nosound;
// 1 while muted: nothing plays, and what played stopped when muting. Toggled by the M key.
extern int sound_muted;

// Opens the audio device and loads the effects, unless opt_nosound. Returns 1 when sound is on;
// 0 for a silent game (after one line on standard error, unless -nosound asked for it).
int sound_start();

// Plays the effect on its channel, replacing what that channel played; nothing while muted or silent.
void sound_play(sound_effect effect);

// Plays the sound of everything in the world's list of what happened, then empties the list.
void sound_play_happenings();

// Mutes or unmutes (M, on every screen). Muting stops what is playing.
void sound_toggle_mute();

// The effect's file name in the data directory ("sfx_step.wav").
std::string sound_file_name(sound_effect effect);

// Back to program start: not muted, no -nosound; an open device stays open. For tests.
void reset_sound_globals();
