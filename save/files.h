#pragma once
// The save's files: where the save lives, opening it without blocking, writing beside and renaming,
// moving a bad file aside or keeping a copy of it, and the temporary files of earlier runs. POSIX
// calls only; nothing here knows what the bytes mean or prints anything.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The path for the given environment values (null or, for XDG_DATA_HOME, empty = unset):
// XDG_DATA_HOME + "/Zandroke2/save.dat", else HOME + "/.local/share/Zandroke2/save.dat", else "data2/save.dat".
// from_env tells whether the path was built from an environment value (only those get directories).
std::string save_path_for(const char *xdg_data_home, const char *home, bool *from_env);

// Creates, mode 0700, the directory named by the text before every "/" of path, first to last;
// failures (already there, no permission, the empty name before a leading "/") are ignored.
void make_save_dirs(const std::string &path);

// The file a path leads to through symbolic links (relative targets are taken from the link's
// directory). It need not exist. Empty with *err set when the links cannot be followed (a loop).
std::string resolve_save_target(const std::string &path, int *err);

// What opening a save for reading found.
enum save_open_result {
  SAVE_OPEN_MISSING,     // nothing there (or a path through a non-directory): no save yet
  SAVE_OPEN_DONE,        // *file is the regular file, open for blocking reads; the caller closes it
  SAVE_OPEN_UNREADABLE,  // something is there that cannot be read; *reason says why
};
// Opens path for reading. A FIFO, a directory or a device is refused without waiting on it: the open
// never blocks, whatever the path names.
save_open_result open_save_for_reading(const std::string &path, FILE **file, std::string *reason);

// The temporary file of a save to path written by process pid: "<path>.tmp.<pid>".
std::string save_temp_name(const std::string &path, long pid);
// Removes every "<path>.tmp.<pid>" whose process is gone (or is this one) and that no writer holds
// locked. Returns how many were removed.
int remove_stale_temps(const std::string &path);

// Writes size bytes to path through a temporary file in the same directory: write, fsync, rename.
// Returns true on success. On failure the temporary file is removed, path is untouched, and *error
// says which step failed and why (the system's reason). SIGXFSZ is ignored meanwhile, so a file size
// limit makes the write fail instead of ending the program.
bool write_file_replacing(const std::string &path, const uint8_t *data, size_t size,
                          std::string *error);

// Moves whatever is at path (a file of any type) to the first free name "<path>.bad",
// "<path>.1.bad", ... so that an older rejected file is never replaced. Returns the new name, or
// empty with *err set when it stays put.
std::string move_save_aside(const std::string &path, int *err);

// Keeps a byte-for-byte copy of the open file fd (named path) under the first free ".bad" name
// beside it, unless one with the same bytes is there already. Returns that name, or empty with *err
// set when no copy can be kept.
std::string keep_save_copy(int fd, const std::string &path, int *err);
