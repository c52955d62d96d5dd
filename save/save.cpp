#include "save/save.h"

#include <SDL.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

int game_in_progress = 0;

namespace {

// Offsets inside the records that the checks read.
constexpr size_t STATE_TERRAIN = 0;
constexpr size_t STATE_OBJECTS = 1152;
constexpr size_t STATE_PROGRESS = 2304;
constexpr size_t GRID_BYTES = 2 * 24 * 24;
constexpr size_t UNDO_PROGRESS = 8;
constexpr size_t UNDO_ROOM_X = 28;
constexpr size_t UNDO_ROOM_Y = 29;
constexpr size_t UNDO_PLANE = 30;
constexpr size_t UNDO_BANDS = 37;  // row band then column band, object bytes
constexpr size_t UNDO_BAND_BYTES = 2 * 144;
constexpr size_t PROGRESS_SAVED_X = 0;
constexpr size_t PROGRESS_SAVED_Y = 1;
constexpr size_t PROGRESS_SAVED_PLANE = 2;
static_assert(STATE_PROGRESS + 20 == SAVE_STATE_BYTES);
static_assert(UNDO_BANDS + UNDO_BAND_BYTES + 3 == SAVE_UNDO_BYTES);

// Largest values the world's tables accept.
constexpr int TERRAIN_CODES = 20;  // drawing table holds codes 0-19
constexpr int OBJ_KIND_MAX = 6;    // kind 7 is never produced
constexpr int CELLS = 24;
constexpr int ROOMS = 4;
constexpr int PLANE_MAX = 1;

// Resolved once per run; empty until the first save_file_path().
std::string save_path;
bool save_path_known = false;

const char* check_progress(const uint8_t* p) {
  if (p[PROGRESS_SAVED_X] >= CELLS) return "saved column out of range";
  if (p[PROGRESS_SAVED_Y] >= CELLS) return "saved row out of range";
  if (p[PROGRESS_SAVED_PLANE] > PLANE_MAX) return "saved plane out of range";
  return nullptr;
}

const char* check_objects(const uint8_t* objects, size_t n) {
  for (size_t i = 0; i < n; i++)
    if ((objects[i] & 7) > OBJ_KIND_MAX) return "object kind out of range";
  return nullptr;
}

}  // namespace

std::string save_path_for(const char* xdg_data_home, const char* home, bool* from_env) {
  *from_env = true;
  if (xdg_data_home) return std::string(xdg_data_home) + "/Zandroke2/save.dat";
  if (home) return std::string(home) + "/.local/share/Zandroke2/save.dat";
  *from_env = false;
  return "data2/save.dat";
}

void make_save_dirs(const std::string& path) {
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0700);
}

const char* save_file_path() {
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

const char* check_state_record(const uint8_t* record) {
  for (size_t i = 0; i < GRID_BYTES; i++)
    if (record[STATE_TERRAIN + i] >= TERRAIN_CODES) return "terrain code out of range";
  if (const char* why = check_objects(record + STATE_OBJECTS, GRID_BYTES)) return why;
  return check_progress(record + STATE_PROGRESS);
}

const char* check_undo_record(const uint8_t* record) {
  if (const char* why = check_progress(record + UNDO_PROGRESS)) return why;
  if (record[UNDO_ROOM_X] >= ROOMS) return "room column out of range";
  if (record[UNDO_ROOM_Y] >= ROOMS) return "room row out of range";
  if (record[UNDO_PLANE] > PLANE_MAX) return "room plane out of range";
  return check_objects(record + UNDO_BANDS, UNDO_BAND_BYTES);
}

bool write_file_replacing(const std::string& path, const uint8_t* data, size_t size,
                          std::string* error) {
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    *error = std::string("cannot create a temporary file beside it: ") + strerror(errno);
    return false;
  }
  const char* step = nullptr;
  int err = 0;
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

void load_saved_game() {}
void save_game() {}
