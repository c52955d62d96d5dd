// ZANDROKE2: the process entry. The display options go to the window layer, then the game runs until
// its main loop ends.
#include <cstdio>
#include <cstring>

#include "game/settings.h"
#include "game/shell.h"

#ifndef ZK_VERSION
#define ZK_VERSION "unknown"
#endif

namespace {

const char help_text[] =
    "usage: zandroke2 [-window | -windowed] [-full | -fullscreen] [-nosound] [-nopatterns]\n"
    "                 [-nopause]\n"
    "       zandroke2 --help | --version\n"
    "A top-down puzzle adventure played with the keyboard or a gamepad.\n"
    "  -window, -windowed    play in a 1024 x 768 window (the default)\n"
    "  -full, -fullscreen    play in desktop full screen (the window option wins)\n"
    "  -nosound              play without sound (no audio device is opened)\n"
    "  -nopatterns           beams without their patterns, told apart by colour alone\n"
    "  -nopause              keep playing when the window loses the focus or the last\n"
    "                        gamepad is unplugged (by default the menu comes up)\n"
    "  --help                print this help and exit\n"
    "  --version             print the version and exit\n"
    "Keys (gamepad): arrows or WASD (D-pad, left stick) move; X (A) takes or puts a block;\n"
    "C (X) takes, turns or puts a mirror; Z (Y) fires the wand; Backspace (Back) undoes the\n"
    "room; Escape (B, Start) opens the menu; Return or Space (A) chooses in the menu;\n"
    "M mutes and unmutes; P switches the beam patterns; F11 or Alt+Return switches full screen;\n"
    "F1 (right stick press) shows the help screen.\n"
    "The pictures and sounds are read from $ZANDROKE2_DATA when it is set, else from data2/ in\n"
    "the working directory, else from the installed share/zandroke2/data2/.\n"
    "Full screen, mute and beam patterns are remembered in $XDG_CONFIG_HOME/Zandroke2/settings\n"
    "(~/.config/Zandroke2/settings); options given here count for this run only.\n"
    "SIGTERM, SIGINT and SIGHUP save a game in progress, as closing the window does.\n";

}  // namespace

int main(int argc, char **argv) {
  // The first of the two information options answers; every other argument is left to the game.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) return std::fputs(help_text, stdout) < 0;
    if (std::strcmp(argv[i], "--version") == 0) {
      return std::printf("zandroke2 %s\n", ZK_VERSION) < 0;
    }
  }
  // The settings first, so that the command line wins for this run.
  load_game_settings();
  read_display_options(argc, argv);
  game_main();
  return 0;
}
