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
#include <vector>

// 1 while a game exists that may be continued and saved. 0 at program start; set by
// load_saved_game() whenever the file could be opened (and its current state passed the checks),
// and by the menu's "CONTINUE GAME", "RESTORE FROM WAND GET" and "START NEW GAME". Never cleared.
extern int game_in_progress;

// The save file's path, resolved at the first call from "XDG_DATA_HOME" and "HOME" (read through
// SDL_getenv) and then fixed for the run. Resolving creates the directories on the way, mode 0700.
// The text is never truncated; a path the system refuses makes the open fail.
const char *save_file_path();

// Called once at start, right after new_game(). A save may be a symbolic link: the file it leads to
// is the save. Stale temporary files of our own earlier runs are removed first.
//
// A save never costs more than its damage:
// - No file: nothing happens. An empty file: game_in_progress is set, nothing else.
// - Something that exists but cannot be read (no permission, a directory, a FIFO, a link loop) is
//   moved aside to a free ".bad" name; when even that fails it is left alone and save_game() refuses
//   to replace it. Either way one line goes to stderr and the game starts new.
// - A current state that is cut short or breaks a rule: the file is moved aside, the game starts
//   new (game_in_progress stays 0 unless the file was merely too short to hold a state).
// - A wand checkpoint that is cut short or breaks a rule is dropped (it becomes all zero, which is
//   never restored); the state and the history load.
// - The first undo record that breaks a rule is dropped with every older one; the state, the
//   checkpoint and the newer records load. A cut-off last record is ignored, as always.
// Whenever something is dropped, a byte-for-byte copy of the file is kept under a free ".bad" name
// beside it first (unless an identical copy is already there) and one line says what was dropped
// and why. When no copy can be kept, save_game() refuses to replace the file.
void load_saved_game();

// Writes the save file when game_in_progress is set; returns true when written or when there was
// nothing to write. The new file is written beside the old one (beside a link's target), flushed and
// renamed over it, so a failure at any point leaves the previous save untouched. On failure the
// temporary file is removed, one line goes to stderr, false is returned and *why (when given)
// names the file and the reason.
bool try_save_game(std::string *why);
// try_save_game without the result.
void save_game();

// Whether the wand checkpoint holds a world that may be restored: all zero bytes stand for "none".
bool wand_checkpoint_usable();

// ---- Pieces of the above, exposed for the tests ----

// The path for the given environment values (null = unset): XDG_DATA_HOME (even empty) +
// "/Zandroke2/save.dat", else HOME + "/.local/share/Zandroke2/save.dat", else "data2/save.dat".
// from_env tells whether the path was built from an environment value (only those get directories).
std::string save_path_for(const char *xdg_data_home, const char *home, bool *from_env);

// Creates, mode 0700, the directory named by the text before every "/" of path, first to last;
// failures (already there, no permission, the empty name before a leading "/") are ignored.
void make_save_dirs(const std::string &path);

// Forgets the resolved path (and any refusal to write over an unreadable file) so that the next
// save_file_path() resolves it again (tests only: the game resolves it once per run).
void save_forget_path();

// Range checks over raw records, before anything of them is used. Every value that later indexes a
// grid or a table is checked: the saved cell and plane, every terrain code, every object kind, and
// an undo record's room and plane. Return null when the record is sound, else a short reason.
const char *check_state_record(const uint8_t *record);
const char *check_undo_record(const uint8_t *record);
// Null when plane 0's feeding room of a state record holds a crawler, otherwise the reason.
const char *check_feeding_room(const uint8_t *state);

// The rules' checks: the range checks above, then every fact the game's rules keep true, so that a
// record that passes is one the rules could have made. Null when it passes, else a short reason.
//   Terrain is the built-in map's, except that a door may stand open.
//   Emitters keep their cells and colours (only their direction turns); nothing else becomes one.
//   Every room holds as many crawlers as the map gives it (crawlers never leave their room).
//   A breakable or the wand lies only where the map has it; a block only on a map block's cell or a
//   socket; no mirror exists and none is carried when the map has none.
//   Progress: has_wand 0 or 1; abilities only of the five colours; fed_count -1 to 31; a win timer
//   above 0 only with 30 or more fed, and never past the end of the ending.
//   An undo record in addition: its plane is the plane stepped from, its doors are map doors, its
//   two bands agree on the room's own cells and follow the rules above.
const char *check_state_rules(const uint8_t *record);
const char *check_undo_rules(const uint8_t *record);
const char *check_progress_rules(const uint8_t *progress);

// The save file's bytes for the game in memory, exactly as save_game() writes them.
std::vector<uint8_t> saved_game_bytes();

// What a file would load as, without touching the world: whether its current state is taken, how
// many bytes of checkpoint and how many undo records, and the reasons for what is dropped.
struct save_verdict {
  bool state_ok = false;  // false: the game starts new (or the file was empty)
  bool checkpoint_dropped = false;
  int records_kept = 0;
  int records_dropped = 0;  // the first bad record and every older one
  std::string why;          // empty when nothing is dropped
};
save_verdict judge_save_bytes(const uint8_t *data, size_t size);

// The file a path leads to through symbolic links (relative targets are taken from the link's
// directory). It need not exist. Empty with *err set when the links cannot be followed (a loop).
std::string resolve_save_target(const std::string &path, int *err);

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
