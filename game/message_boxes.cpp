/*
 * Puts a failed save or a failed start in a message box over the primary window, or one with a
 * null parent while that window does not exist.
 */
#include "game/message_boxes.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "window/window.h"

void report_save_failure(const std::string &why, bool ending) {
  win_message_box(
      primary_window ? primary_window->sdl_window : nullptr, 0, "ZANDROKE2: the game was not saved",
      "Cannot save the game to %s.\n\n%s", why.c_str(),
      ending ? "The game ends without saving."
             : "Make room or fix the file, then choose SAVE AND QUIT again; closing the "
               "window ends the game without saving.");
}

void stop_start_up(std::string what) {
  std::fprintf(stderr, "zandroke2: %s\n", what.c_str());
  std::fflush(stderr);
  // Standard error has already had the lower-case text; an empty one has no first character to
  // raise.
  if (!what.empty()) what[0] = (char)std::toupper((unsigned char)what[0]);
  win_message_box(primary_window ? primary_window->sdl_window : nullptr, 0, "ZANDROKE2", "%s",
                  what.c_str());
  std::exit(1);
}
