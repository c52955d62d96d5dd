#pragma once
// Where the game's pictures are. A directory named by ZANDROKE2_DATA (when set and not empty) is
// the only place looked at; otherwise "data2" under the working directory comes first (so a source
// checkout plays its own pictures), then the installed data directory beside the executable's bin/
// (found through /proc/self/exe, so a moved prefix still works).
#include <string>
#include <vector>

struct data_place {
  std::string dir;    // as it is opened: "data2" for the working directory, else absolute
  std::string label;  // how the error line names it
};

// The places in the order they are tried. env_dir is ZANDROKE2_DATA (null when unset); exe_path is
// the executable's absolute path (empty when unknown: the installed place is then left out);
// from_bin is the installed data directory relative to the executable's directory.
std::vector<data_place> data_places(const char *env_dir, const std::string &exe_path,
                                    const char *from_bin);

// The first of places holding the regular file dir/file_name; null when none does.
const data_place *find_data_place(const std::vector<data_place> &places, const char *file_name);

// "cannot find FILE; looked in A (why), B (why)": the error text when no place holds the file.
std::string data_places_failure(const std::vector<data_place> &places, const char *file_name);

// The directory holding the game's pictures: the first place of data_places (for this process's
// environment and executable) that holds file_name; empty when none does, with *failure set to
// the text of data_places_failure.
std::string game_data_dir(const char *file_name, std::string *failure);
