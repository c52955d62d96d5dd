#pragma once
// The settings that last between runs: full screen, mute and beam patterns, kept in the settings
// file (save/settings.h) whenever the player changes one. Command-line options win for their run
// and are never written back: only a change the player makes in the game is.

// Reads the settings file into the game's options: opt_fullscreen, sound_muted, beam_patterns.
// Called by main before it reads the command line, so that the command line wins. A missing file
// leaves the defaults silently; an unreadable or damaged one leaves the defaults for what it could
// not say, after one line on standard error. Never fails the start.
void load_game_settings();

// Notes the values the run starts with, once the window exists (a -window or -full of the command
// line is then what the run plays with, and is no change of the player's).
void settings_note_start();

// To be called after the player changed a setting (M, F11, P): every setting whose value in play
// differs from the one noted last is taken over and the file is rewritten, keeping the lines it held
// that this game does not know. A failed write says so on one line of standard error. Does nothing
// before load_game_settings (the tests that run the game in-process leave the file alone).
void settings_changed();

// 1 while the window is in full screen, as the window layer last reported it.
extern int display_fullscreen;

// Back to program start (nothing loaded). For tests.
void reset_settings_globals();
