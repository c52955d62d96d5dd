#pragma once
// The save file: the current state_record, the wand checkpoint, then every undo record, newest first.
// No header, no version: a file written by one build loads in any other, byte for byte.
//
//   offset 0     2324 bytes  state_record of the world at the moment of saving
//   offset 2324  2324 bytes  state_record of the wand checkpoint (zero bytes if none was ever taken)
//   offset 4648  328 bytes   per undo record, newest first; link and filler bytes carry nothing
#include <cstddef>
#include <cstdint>
#include <string>

// 1 while a game exists that may be continued and saved. 0 at program start; set by
// load_saved_game() whenever the file could be opened (and passed the checks), and by the menu's
// "CONTINUE GAME", "RESTORE FROM WAND GET" and "START NEW GAME". Never cleared.
extern int game_in_progress;

// The save file's path, resolved at the first call from "XDG_DATA_HOME" and "HOME" (read through
// SDL_getenv) and then fixed for the run. Resolving creates the directories on the way, mode 0700.
// The text is never truncated; a path the system refuses makes the open fail.
const char *save_file_path();

// Called once at start, right after new_game(). No file: nothing happens. A file shorter than one
// state_record loads nothing but sets game_in_progress. A file that fails the range checks is moved
// aside to a name ending in ".bad" (never deleted), one warning goes to stderr, and the game starts
// as if there were no file. Otherwise the world, the wand checkpoint and the undo stack are replaced
// and game_in_progress is set; a cut-off last record is dropped.
void load_saved_game();

// Writes the save file when game_in_progress is set, else does nothing. The new file is written
// beside the old one, flushed to disk and renamed over it, so a failure at any point leaves the
// previous save untouched; the temporary file is removed and one warning line goes to stderr.
void save_game();

// ---- Pieces of the above, exposed for the tests ----

// The path for the given environment values (null = unset): XDG_DATA_HOME (even empty) +
// "/Zandroke2/save.dat", else HOME + "/.local/share/Zandroke2/save.dat", else "data2/save.dat".
// from_env tells whether the path was built from an environment value (only those get directories).
std::string save_path_for(const char *xdg_data_home, const char *home, bool *from_env);

// Creates, mode 0700, the directory named by the text before every "/" of path, first to last;
// failures (already there, no permission, the empty name before a leading "/") are ignored.
void make_save_dirs(const std::string &path);

// Forgets the resolved path so that the next save_file_path() resolves it again (tests only: the
// game resolves it once per run).
void save_forget_path();

// Range checks over raw records, before anything of them is used. Every value that later indexes a
// grid or a table is checked: the saved cell and plane, every terrain code, every object kind, and
// an undo record's room and plane. Return null when the record is sound, else a short reason.
const char *check_state_record(const uint8_t *record);
const char *check_undo_record(const uint8_t *record);
// Null when plane 0's feeding room of a state record holds a crawler, otherwise the reason.
const char *check_feeding_room(const uint8_t *state);

// Writes size bytes to path through a temporary file in the same directory: write, fsync, rename.
// Returns true on success. On failure the temporary file is removed, path is untouched, and *error
// says which step failed and why (the system's reason).
bool write_file_replacing(const std::string &path, const uint8_t *data, size_t size,
                          std::string *error);
