#pragma once
// Key codes, as the window layer hands them on and as the shell, the screens and the rules read
// them. They are SDL's keycodes (the window layer checks each against SDL's own name), kept here so
// that everything above the window layer reads keys without SDL.
#include <cstdint>

// Keys that type a character: the character's code.
constexpr int32_t KEY_BACKSPACE = 8;
constexpr int32_t KEY_LINE_FEED = 10;
constexpr int32_t KEY_RETURN = 13;
constexpr int32_t KEY_ESCAPE = 27;
constexpr int32_t KEY_SPACE = 32;
// The highest code of a key that types a character; codes above it (bit 30 set, made from the key's
// scancode) name keys without one, and those send no WIN_EV_CHAR.
constexpr int32_t KEY_LAST_CHAR = 0x3FFFFFFF;
constexpr int32_t KEY_F1 = 0x4000003A;
constexpr int32_t KEY_F11 = 0x40000044;
constexpr int32_t KEY_RIGHT_ARROW = 0x4000004F;
constexpr int32_t KEY_LEFT_ARROW = 0x40000050;
constexpr int32_t KEY_DOWN_ARROW = 0x40000051;
constexpr int32_t KEY_UP_ARROW = 0x40000052;

// The letters the game is played with. The shell turns each arrow key into the letter of its
// direction, so the rules and the menu see only these.
constexpr int32_t KEY_GO_RIGHT = 'd';
constexpr int32_t KEY_GO_LEFT = 'a';
constexpr int32_t KEY_GO_DOWN = 's';
constexpr int32_t KEY_GO_UP = 'w';
constexpr int32_t KEY_BLOCK = 'x';   // take or put down a block
constexpr int32_t KEY_MIRROR = 'c';  // take, turn or put down a mirror
constexpr int32_t KEY_FIRE = 'z';
// Mutes and unmutes the sound on every screen; the shell keeps it from the screens and the rules.
constexpr int32_t KEY_MUTE = 'm';
// Beam patterns on and off, during play; the shell keeps it from the rules.
constexpr int32_t KEY_PATTERNS = 'p';
