#pragma once
// The error message boxes the game shows over its window. The shell and the screens both report
// through here, so neither calls into the other.
#include <string>

// Shows the reason a save failed (why: "<file>: <reason>") in an error message box over the window;
// `ending` tells whether the game ends now without saving. Returns when the box is dismissed.
void report_save_failure(const std::string &why, bool ending);

// Start-up cannot go on (what: a lower-case sentence, e.g. "cannot load data2/sprites.png: ..."):
// "zandroke2: <what>" as one line on standard error, the same text with a capital letter in an error
// message box where one can be shown, then exit status 1.
[[noreturn]] void stop_start_up(std::string what);
