#include "save/save.h"

#include <SDL.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "world/history.h"
#include "world/world.h"

int game_in_progress = 0;

namespace {

// Largest values the world's tables accept.
constexpr int TERRAIN_CODES = 20;          // the tile table holds codes 0-19
constexpr int OBJ_KIND_MAX = OBJ_CRAWLER;  // kind 7 is never produced
constexpr int GRID_BYTES = PLANE_COUNT * PLANE_CELLS;
constexpr int UNDO_BAND_BYTES = UNDO_FILLER - UNDO_ROW_BAND;  // row band, then column band

// Resolved once per run; empty until the first save_file_path().
std::string save_path;
bool save_path_known = false;

const char *check_progress(const uint8_t *p) {
  if (p[PROGRESS_SAVED_X] >= MAP_SIZE) return "saved column out of range";
  if (p[PROGRESS_SAVED_Y] >= MAP_SIZE) return "saved row out of range";
  if (p[PROGRESS_SAVED_PLANE] >= PLANE_COUNT) return "saved plane out of range";
  return nullptr;
}

const char *check_objects(const uint8_t *bytes, int n) {
  for (int i = 0; i < n; i++)
    if (obj_kind(bytes[i]) > OBJ_KIND_MAX) return "object kind out of range";
  return nullptr;
}

// The feeding room, room (2, 3) of plane 0, always holds its crawler: crawlers never leave their room,
// and the play screen's progress message looks for it there, stopping the game as an internal error
// when it is missing. Only a damaged file can take it away, so a file is checked for it.
constexpr int FEED_X0 = 2 * ROOM_SIZE;
constexpr int FEED_Y0 = 3 * ROOM_SIZE;
const char *const NO_FEEDING_CRAWLER = "no crawler in the feeding room";

// Looks for a crawler among the 6 x 6 cells that start at `first`, one row every `stride` bytes.
bool room_has_crawler(const uint8_t *first, int stride) {
  for (int r = 0; r < ROOM_SIZE; r++)
    for (int c = 0; c < ROOM_SIZE; c++)
      if (obj_kind(first[r * stride + c]) == OBJ_CRAWLER) return true;
  return false;
}

bool all_zero(const uint8_t *bytes, int n) {
  for (int i = 0; i < n; i++)
    if (bytes[i]) return false;
  return true;
}

}  // namespace

const char *check_feeding_room(const uint8_t *state) {
  const uint8_t *room = state + STATE_OBJECTS + FEED_Y0 * MAP_SIZE + FEED_X0;  // plane 0
  return room_has_crawler(room, MAP_SIZE) ? nullptr : NO_FEEDING_CRAWLER;
}

std::string save_path_for(const char *xdg_data_home, const char *home, bool *from_env) {
  *from_env = true;
  if (xdg_data_home) return std::string(xdg_data_home) + "/Zandroke2/save.dat";
  if (home) return std::string(home) + "/.local/share/Zandroke2/save.dat";
  *from_env = false;
  return "data2/save.dat";
}

void make_save_dirs(const std::string &path) {
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0700);
}

const char *save_file_path() {
  if (!save_path_known) {
    bool from_env;
    save_path = save_path_for(SDL_getenv("XDG_DATA_HOME"), SDL_getenv("HOME"), &from_env);
    if (from_env) make_save_dirs(save_path);
    save_path_known = true;
  }
  return save_path.c_str();
}

void save_forget_path() {
  save_path.clear();
  save_path_known = false;
}

const char *check_state_record(const uint8_t *record) {
  for (int i = 0; i < GRID_BYTES; i++)
    if (record[STATE_TERRAIN + i] >= TERRAIN_CODES) return "terrain code out of range";
  if (const char *why = check_objects(record + STATE_OBJECTS, GRID_BYTES)) return why;
  return check_progress(record + STATE_PROGRESS);
}

const char *check_undo_record(const uint8_t *record) {
  if (const char *why = check_progress(record + UNDO_PROGRESS)) return why;
  if (record[UNDO_ROOM_X] >= ROOMS_PER_SIDE) return "room column out of range";
  if (record[UNDO_ROOM_Y] >= ROOMS_PER_SIDE) return "room row out of range";
  if (record[UNDO_PLANE] >= PLANE_COUNT) return "room plane out of range";
  if (const char *why = check_objects(record + UNDO_ROW_BAND, UNDO_BAND_BYTES)) return why;
  // Undoing writes both bands back over the plane; a band that covers the feeding room must bring
  // its crawler along.
  if (record[UNDO_PLANE] == 0) {
    if (record[UNDO_ROOM_Y] * ROOM_SIZE == FEED_Y0 &&
        !room_has_crawler(record + UNDO_ROW_BAND + FEED_X0, MAP_SIZE))
      return NO_FEEDING_CRAWLER;
    if (record[UNDO_ROOM_X] * ROOM_SIZE == FEED_X0 &&
        !room_has_crawler(record + UNDO_COLUMN_BAND + FEED_Y0 * ROOM_SIZE, ROOM_SIZE))
      return NO_FEEDING_CRAWLER;
  }
  return nullptr;
}

bool write_file_replacing(const std::string &path, const uint8_t *data, size_t size,
                          std::string *error) {
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    *error = std::string("cannot create a temporary file beside it: ") + strerror(errno);
    return false;
  }
  const char *step = nullptr;
  int err = 0;
  // mkstemp makes the file 0600; give it the mode a plain fopen("wb") would have given it.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  for (size_t done = 0; done < size;) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      step = "cannot write";
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    done += (size_t)n;
  }
  if (!step && fsync(fd) != 0) {
    step = "cannot flush to disk";
    err = errno;
  }
  if (close(fd) != 0 && !step) {
    step = "cannot close";
    err = errno;
  }
  if (!step && rename(temp.c_str(), path.c_str()) != 0) {
    step = "cannot replace it";
    err = errno;
  }
  if (step) {
    unlink(temp.c_str());
    *error = std::string(step) + ": " + strerror(err);
    return false;
  }
  // Make the rename itself durable; the new file is complete either way, so failure is harmless.
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

namespace {

bool read_whole(FILE *f, uint8_t *dst, size_t n) { return fread(dst, 1, n, f) == n; }

// Moves a rejected file to the first free name of "<path>.bad", "<path>.1.bad", ... so that an older
// rejected file is never replaced. Returns the new name, or empty with *err set when it stays put.
std::string move_aside(const std::string &path, int *err) {
  for (int i = 0; i < 1000; i++) {
    std::string bad = i == 0 ? path + ".bad" : path + "." + std::to_string(i) + ".bad";
    struct stat st;
    if (lstat(bad.c_str(), &st) == 0) continue;
    if (errno != ENOENT) {
      *err = errno;
      return {};
    }
    if (rename(path.c_str(), bad.c_str()) == 0) return bad;
    *err = errno;
    return {};
  }
  *err = EEXIST;
  return {};
}

void reject_file(const std::string &path, const std::string &part, const char *reason) {
  int err = 0;
  std::string bad = move_aside(path, &err);
  if (!bad.empty())
    fprintf(stderr,
            "zandroke2: save file %s is damaged (%s: %s); moved to %s, starting a new game\n",
            path.c_str(), part.c_str(), reason, bad.c_str());
  else
    fprintf(
        stderr,
        "zandroke2: save file %s is damaged (%s: %s) and cannot be moved aside (%s); starting a "
        "new game\n",
        path.c_str(), part.c_str(), reason, strerror(err));
}

}  // namespace

void load_saved_game() {
  std::string path = save_file_path();
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return;
  state_record state;
  if (!read_whole(f, state.bytes, STATE_RECORD_SIZE)) {
    // Shorter than one record: nothing to load, but a game may be continued (the fresh one).
    fclose(f);
    game_in_progress = 1;
    return;
  }
  // Everything is read and checked before any of it reaches the world.
  const char *why = check_state_record(state.bytes);
  if (!why) why = check_feeding_room(state.bytes);
  std::string part = "current state";
  state_record checkpoint;
  bool have_checkpoint = !why && read_whole(f, checkpoint.bytes, STATE_RECORD_SIZE);
  // All zero bytes stand for "no checkpoint taken"; such a record holds no world to check, but then
  // no record may claim the wand, or the menu would offer to restore an empty world.
  bool empty_checkpoint = have_checkpoint && all_zero(checkpoint.bytes, STATE_RECORD_SIZE);
  const char *const WAND_WITHOUT_CHECKPOINT = "wand taken but no checkpoint";
  if (have_checkpoint) {
    part = "wand checkpoint";
    if (empty_checkpoint)
      why = state.bytes[STATE_PROGRESS + PROGRESS_HAS_WAND] ? WAND_WITHOUT_CHECKPOINT : nullptr;
    else if (!(why = check_state_record(checkpoint.bytes)))
      why = check_feeding_room(checkpoint.bytes);
  }
  std::vector<undo_record> history;
  undo_record rec;
  while (have_checkpoint && !why && read_whole(f, rec.bytes, UNDO_RECORD_SIZE)) {
    why = check_undo_record(rec.bytes);
    if (!why && empty_checkpoint && rec.bytes[UNDO_PROGRESS + PROGRESS_HAS_WAND])
      why = WAND_WITHOUT_CHECKPOINT;
    if (why)
      part = "undo record " + std::to_string(history.size() + 1);
    else
      history.push_back(rec);
  }
  fclose(f);
  if (why) {
    reject_file(path, part, why);
    return;
  }

  load_state(state);
  // A checkpoint cut short is dropped: the one in memory (zero bytes at start) stays.
  if (have_checkpoint) wand_checkpoint = checkpoint;
  clear_undo();
  // The file lists the newest record first; each one read is linked in behind the one before, so the
  // order is kept. The tail is held here, because finding it again for every record would make a
  // long history cost its length squared to load.
  undo_record *tail = nullptr;
  for (const undo_record &r : history) {
    undo_record *mem = alloc_undo_record();
    if (!mem) break;  // out of memory: keep the newest records that fit, drop the older ones
    memcpy(mem->bytes, r.bytes, UNDO_RECORD_SIZE);
    set_undo_next(mem, nullptr);
    if (tail)
      set_undo_next(tail, mem);
    else
      append_undo_record(mem);  // the first one, onto the stack that clear_undo() emptied
    tail = mem;
  }
  game_in_progress = 1;
}

void save_game() {
  if (!game_in_progress) return;
  std::string path = save_file_path();
  std::vector<uint8_t> file;
  file.reserve(2 * STATE_RECORD_SIZE + (size_t)undo_depth() * UNDO_RECORD_SIZE);
  state_record now;
  save_state(now);
  file.insert(file.end(), now.bytes, now.bytes + STATE_RECORD_SIZE);
  file.insert(file.end(), wand_checkpoint.bytes, wand_checkpoint.bytes + STATE_RECORD_SIZE);
  for (const undo_record *r = undo_stack; r; r = undo_next(r)) {
    size_t at = file.size();
    file.insert(file.end(), r->bytes, r->bytes + UNDO_RECORD_SIZE);
    // The link is a memory address and the filler is meaningless: write zeros, not stray bytes.
    memset(&file[at + UNDO_LINK], 0, UNDO_LINK_SIZE);
    memset(&file[at + UNDO_FILLER], 0, UNDO_RECORD_SIZE - UNDO_FILLER);
  }
  std::string error;
  if (!write_file_replacing(path, file.data(), file.size(), &error))
    fprintf(stderr, "zandroke2: cannot save the game to %s (%s); the previous save is kept\n",
            path.c_str(), error.c_str());
}
