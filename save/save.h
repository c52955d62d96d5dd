#pragma once
// The save file: what loading decides to take of a file and what saving writes. The checks of a
// record's bytes are in save/checks.h, the handling of the files themselves in save/files.h.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "world/history.h"

// ---- The file ------------------------------------------------------------------------------------
// The current state_record, the wand checkpoint, then every undo record, newest first. No header, no
// version: a file written by one build loads in any other, byte for byte. Nothing else names these
// offsets: the reader, the writer, the test fixtures and the tests all use the names below.
//
//   offset 0     2324 bytes  state_record of the world at the moment of saving
//   offset 2324  2324 bytes  state_record of the wand checkpoint (zero bytes if none was ever taken)
//   offset 4648  328 bytes   per undo record, newest first; link and filler bytes carry nothing
constexpr size_t SAVE_STATE_AT = 0;
constexpr size_t SAVE_CHECKPOINT_AT = SAVE_STATE_AT + STATE_RECORD_SIZE;
constexpr size_t SAVE_RECORDS_AT = SAVE_CHECKPOINT_AT + STATE_RECORD_SIZE;
constexpr size_t SAVE_RECORD_SIZE = UNDO_RECORD_SIZE;
static_assert(SAVE_CHECKPOINT_AT == 2324 && SAVE_RECORDS_AT == 4648 && SAVE_RECORD_SIZE == 328);
// Where undo record n (1 = the newest) starts.
constexpr size_t save_record_at(int n) {
  return SAVE_RECORDS_AT + size_t(n - 1) * SAVE_RECORD_SIZE;
}
// Where a progress field (PROGRESS_*) of the current state lies; the player's cell and plane are
// the three bytes from save_progress_at(PROGRESS_SAVED_X).
constexpr size_t save_progress_at(int field) { return SAVE_STATE_AT + STATE_PROGRESS + field; }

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

// Forgets the resolved path (and any refusal to write over an unreadable file) so that the next
// save_file_path() resolves it again (tests only: the game resolves it once per run).
void save_forget_path();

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
