#pragma once
// The settings file: what the player chose last time (full screen, mute, ...), one "name=value"
// line per setting in $XDG_CONFIG_HOME/Zandroke2/settings. The game's own table says which names it
// knows and what they mean (game/settings.h); here are the file's text and the file itself.
// Nothing here prints.
#include <cstddef>
#include <string>
#include <vector>

// A larger file is no settings file of ours: it is treated as damaged as a whole.
constexpr size_t SETTINGS_MAX_BYTES = 64 * 1024;

// The path for the given environment values (null or empty = unset): XDG_CONFIG_HOME +
// "/Zandroke2/settings", else HOME + "/.config/Zandroke2/settings", else empty (nowhere to keep
// settings: they last for the run only).
std::string settings_path_for(const char *xdg_config_home, const char *home);

// What a settings text said, for the n names the caller knows.
struct settings_reading {
  // Lines to keep when the file is rewritten, in their order: "name=value" lines of names we do
  // not know (a newer or older game's) and comment lines starting with '#'.
  std::vector<std::string> kept;
  // Lines that could not be understood: no "=", an empty name, or a known name whose value is not
  // 0 or 1. The first one is described in `first_damage`, e.g. line 2 "fullscreen=yes": the value
  // is not 0 or 1. Damaged lines are dropped when the file is rewritten.
  int damaged_lines = 0;
  std::string first_damage;
};

// Reads text: values[i] becomes 0 or 1 for each line "names[i]=0" or "names[i]=1" (the last such
// line wins); values of names the text does not set, or sets to something else, stay as they were.
// Spaces around the name and the value are ignored, as is a carriage return at the end of a line.
// A text holding a zero byte or longer than SETTINGS_MAX_BYTES is not read at all: every value
// stays, nothing is kept, and it counts as one damaged line.
settings_reading parse_settings(const std::string &text, const char *const names[], int values[],
                                int n);

// The text of the file: each of the n names with its value ("fullscreen=1"), one line each, in
// table order, then the kept lines.
std::string format_settings(const char *const names[], const int values[], int n,
                            const std::vector<std::string> &kept);

// What reading the file found.
enum settings_read_result {
  SETTINGS_MISSING,     // no file (or no path): the defaults, said nowhere
  SETTINGS_READ,        // *text holds the file's bytes (reading stops past SETTINGS_MAX_BYTES)
  SETTINGS_UNREADABLE,  // something is there that cannot be read; *reason says why
};
// Reads path without ever blocking on it (a FIFO or a device is refused).
settings_read_result read_settings_file(const std::string &path, std::string *text,
                                        std::string *reason);

// Writes text to path beside and renamed over, as the save is; a symbolic link at path is followed
// and the file it leads to replaced. The directories on the way are made (mode 0700). False with
// the failed step and the system's reason in *error.
bool write_settings_file(const std::string &path, const std::string &text, std::string *error);
