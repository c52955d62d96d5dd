#include "save/save.h"

#include <SDL.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "world/history.h"
#include "world/world.h"

int game_in_progress = 0;

namespace {

// Largest values the world's tables accept.
constexpr int OBJ_KIND_MAX = OBJ_CRAWLER;  // kind 7 is never produced
constexpr int GRID_BYTES = PLANE_COUNT * PLANE_CELLS;
constexpr int UNDO_BAND_BYTES = UNDO_FILLER - UNDO_ROW_BAND;  // row band, then column band
constexpr size_t HEADER_BYTES = 2 * STATE_RECORD_SIZE;

// fed_count: -1 after a new game, +1 per block eaten. The crawlers stop once 30 are fed, except for
// the steps inside the window of the last meal; from the socket of the feeding room a crawler that
// turned back onto it can come round to it once more inside that window (one more meal), and no path
// gives a second one. So the count never passes 31.
constexpr int FED_MIN = -1;
constexpr int FED_MAX = FED_GOAL + 1;
// The win timer grows only while 30 or more are fed, and the play screen ends the program once it
// passes 22000 ms; one more world step (at most 250 ms) can be added by a frame that went to the menu
// instead of drawing the ending.
constexpr int WIN_TIMER_MAX = 22000 + 250;
// abilities_used: bit c set once the ability of colour c was used; only the five emitter colours.
constexpr int ABILITY_BITS = 1 << COLOUR_RED | 1 << COLOUR_GREEN | 1 << COLOUR_ORANGE |
                             1 << COLOUR_YELLOW | 1 << COLOUR_PURPLE;

// Resolved once per run; empty until the first save_file_path().
std::string save_path;
bool save_path_known = false;

// Set when the save could not be read and could not be kept aside either: it must not be replaced.
std::string blocked_path;
std::string blocked_reason;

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
constexpr int FEED_X0 = FEEDING_ROOM_X * ROOM_SIZE;
constexpr int FEED_Y0 = FEEDING_ROOM_Y * ROOM_SIZE;
const char *const NO_FEEDING_CRAWLER = "no crawler in the feeding room";
const char *const STRAY_CRAWLER = "a crawler outside its room";

// Looks for a crawler among the 6 x 6 cells that start at `first`, one row every `stride` bytes.
bool room_has_crawler(const uint8_t *first, int stride) {
  for (int r = 0; r < ROOM_SIZE; r++)
    for (int c = 0; c < ROOM_SIZE; c++)
      if (obj_kind(first[r * stride + c]) == OBJ_CRAWLER) return true;
  return false;
}

bool all_zero(const uint8_t *bytes, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (bytes[i]) return false;
  return true;
}

// ---- The built-in map as the rules start from it ----

struct map_facts {
  uint8_t terrain[PLANE_COUNT][MAP_SIZE][MAP_SIZE];
  uint8_t objects[PLANE_COUNT][MAP_SIZE][MAP_SIZE];
  uint8_t crawlers[PLANE_COUNT][ROOM_COUNT];  // crawlers per room
  bool has_mirror;
};

// Built by the world's own init_game, so that the checks can never disagree with the map the game
// plays. init_game writes the world's globals: the world is put back exactly as it was.
const map_facts &built_in_map() {
  static map_facts m;
  static bool made = false;
  if (made) return m;
  static uint8_t keep_terrain[sizeof terrain], keep_objects[sizeof objects];
  memcpy(keep_terrain, terrain, sizeof terrain);
  memcpy(keep_objects, objects, sizeof objects);
  const int32_t keep[4] = {player_x, player_y, player_plane, player_facing};
  memset(objects, 0, sizeof objects);
  init_game();
  memcpy(m.terrain, terrain, sizeof terrain);
  memcpy(m.objects, objects, sizeof objects);
  memcpy(terrain, keep_terrain, sizeof terrain);
  memcpy(objects, keep_objects, sizeof objects);
  player_x = keep[0];
  player_y = keep[1];
  player_plane = keep[2];
  player_facing = keep[3];
  memset(m.crawlers, 0, sizeof m.crawlers);
  m.has_mirror = false;
  for (int p = 0; p < PLANE_COUNT; p++)
    for (int y = 0; y < MAP_SIZE; y++)
      for (int x = 0; x < MAP_SIZE; x++) {
        int k = obj_kind(m.objects[p][y][x]);
        if (k == OBJ_CRAWLER) m.crawlers[p][room_index(x / ROOM_SIZE, y / ROOM_SIZE)]++;
        if (k == OBJ_MIRROR) m.has_mirror = true;
      }
  made = true;
  return m;
}

// Terrain changes only where a door opens (and closes again through undo).
bool terrain_allowed(const map_facts &m, int p, int x, int y, uint8_t t) {
  uint8_t want = m.terrain[p][y][x];
  return t == want || (want == TERRAIN_DOOR && t == TERRAIN_OPEN_DOOR);
}

// What may lie on one cell. Crawlers are counted per room by the caller.
const char *object_allowed(const map_facts &m, int p, int x, int y, uint8_t b) {
  const uint8_t was = m.objects[p][y][x];
  const int kind = obj_kind(b), map_kind = obj_kind(was);
  if (map_kind == OBJ_EMITTER) {
    if (kind != OBJ_EMITTER) return "an emitter is missing";
    if (obj_colour(b) != obj_colour(was)) return "an emitter changed colour";
    return nullptr;
  }
  switch (kind) {
    case OBJ_NONE:
    case OBJ_CRAWLER: return nullptr;
    case OBJ_BREAKABLE: return map_kind == OBJ_BREAKABLE ? nullptr : "a breakable off its cell";
    case OBJ_BLOCK:
      return map_kind == OBJ_BLOCK || m.terrain[p][y][x] == TERRAIN_SOCKET
                 ? nullptr
                 : "a block off the map's blocks and sockets";
    case OBJ_EMITTER: return "an emitter where the map has none";
    case OBJ_WAND: return map_kind == OBJ_WAND ? nullptr : "the wand off its cell";
    case OBJ_MIRROR: return m.has_mirror ? nullptr : "a mirror in a world without mirrors";
    default: return "object kind out of range";
  }
}

const char *crawler_count_rule(int have, int want) {
  if (have < want) return NO_FEEDING_CRAWLER;
  if (have > want) return STRAY_CRAWLER;
  return nullptr;
}

int16_t read_s16(const uint8_t *b) { return int16_t(b[0] | b[1] << 8); }
int read_u16(const uint8_t *b) { return b[0] | b[1] << 8; }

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
  blocked_path.clear();
  blocked_reason.clear();
}

bool wand_checkpoint_usable() { return !all_zero(wand_checkpoint.bytes, STATE_RECORD_SIZE); }

// ---- Checks ----

const char *check_state_record(const uint8_t *record) {
  for (int i = 0; i < GRID_BYTES; i++)
    if (record[STATE_TERRAIN + i] >= TERRAIN_CODE_COUNT) return "terrain code out of range";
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

const char *check_progress_rules(const uint8_t *p) {
  if (const char *why = check_progress(p)) return why;
  if (p[PROGRESS_HAS_WAND] > 1) return "wand flag out of range";
  if (p[PROGRESS_ABILITIES_USED] & ~ABILITY_BITS) return "ability of no colour used";
  if (p[PROGRESS_MIRRORS_CARRIED] != 0 && !built_in_map().has_mirror)
    return "mirrors carried in a world without mirrors";
  const int fed = read_s16(p + PROGRESS_FED_COUNT);
  if (fed < FED_MIN || fed > FED_MAX) return "fed count out of range";
  const int win = read_u16(p + PROGRESS_WIN_TIMER);
  if (win > 0 && fed < FED_GOAL) return "win timer running with fewer than 30 fed";
  if (win > WIN_TIMER_MAX) return "win timer past the end";
  return nullptr;
}

const char *check_state_rules(const uint8_t *record) {
  if (const char *why = check_state_record(record)) return why;
  const map_facts &m = built_in_map();
  for (int p = 0; p < PLANE_COUNT; p++) {
    uint8_t crawlers[ROOM_COUNT] = {};
    for (int y = 0; y < MAP_SIZE; y++)
      for (int x = 0; x < MAP_SIZE; x++) {
        const int i = p * PLANE_CELLS + y * MAP_SIZE + x;
        if (!terrain_allowed(m, p, x, y, record[STATE_TERRAIN + i])) return "terrain off the map";
        const uint8_t b = record[STATE_OBJECTS + i];
        if (const char *why = object_allowed(m, p, x, y, b)) return why;
        if (obj_kind(b) == OBJ_CRAWLER) crawlers[room_index(x / ROOM_SIZE, y / ROOM_SIZE)]++;
      }
    for (int r = 0; r < ROOM_COUNT; r++)
      if (const char *why = crawler_count_rule(crawlers[r], m.crawlers[p][r])) return why;
  }
  return check_progress_rules(record + STATE_PROGRESS);
}

const char *check_undo_rules(const uint8_t *record) {
  if (const char *why = check_undo_record(record)) return why;
  const int rx = record[UNDO_ROOM_X], ry = record[UNDO_ROOM_Y], p = record[UNDO_PLANE];
  const uint8_t *row = record + UNDO_ROW_BAND, *col = record + UNDO_COLUMN_BAND;
  // The record is taken on the plane the player steps from, with that cell as the return cell.
  if (record[UNDO_PROGRESS + PROGRESS_SAVED_PLANE] != p)
    return "room plane is not the return plane";
  const map_facts &m = built_in_map();
  for (int i = 0; i < ROOM_SIZE; i++)
    for (int j = 0; j < ROOM_SIZE; j++)
      if ((record[UNDO_DOORS + i] >> j & 1) &&
          m.terrain[p][ry * ROOM_SIZE + i][rx * ROOM_SIZE + j] != TERRAIN_DOOR)
        return "door where the map has none";
  // Both bands are copies of the same plane: the room's own cells must read the same in each.
  for (int i = 0; i < ROOM_SIZE; i++)
    for (int j = 0; j < ROOM_SIZE; j++)
      if (row[i * MAP_SIZE + rx * ROOM_SIZE + j] != col[(ry * ROOM_SIZE + i) * ROOM_SIZE + j])
        return "the two bands disagree";
  // Each band is a line of whole rooms: every cell by the map, every room with its crawlers.
  uint8_t row_crawlers[ROOMS_PER_SIDE] = {}, col_crawlers[ROOMS_PER_SIDE] = {};
  for (int i = 0; i < ROOM_SIZE; i++)
    for (int x = 0; x < MAP_SIZE; x++) {
      const uint8_t b = row[i * MAP_SIZE + x];
      if (const char *why = object_allowed(m, p, x, ry * ROOM_SIZE + i, b)) return why;
      if (obj_kind(b) == OBJ_CRAWLER) row_crawlers[x / ROOM_SIZE]++;
    }
  for (int y = 0; y < MAP_SIZE; y++)
    for (int j = 0; j < ROOM_SIZE; j++) {
      const uint8_t b = col[y * ROOM_SIZE + j];
      if (const char *why = object_allowed(m, p, rx * ROOM_SIZE + j, y, b)) return why;
      if (obj_kind(b) == OBJ_CRAWLER) col_crawlers[y / ROOM_SIZE]++;
    }
  for (int r = 0; r < ROOMS_PER_SIDE; r++) {
    if (const char *why = crawler_count_rule(row_crawlers[r], m.crawlers[p][room_index(r, ry)]))
      return why;
    if (const char *why = crawler_count_rule(col_crawlers[r], m.crawlers[p][room_index(rx, r)]))
      return why;
  }
  return check_progress_rules(record + UNDO_PROGRESS);
}

// ---- Judging a file ----

namespace {

// Reads a save piece by piece; a source is either an open file or bytes in memory.
struct save_source {
  FILE *file = nullptr;
  const uint8_t *data = nullptr;
  size_t size = 0, at = 0;
  // Bytes read into dst, at most n.
  size_t read(uint8_t *dst, size_t n) {
    if (file) return fread(dst, 1, n, file);
    size_t k = size - at < n ? size - at : n;
    if (k) memcpy(dst, data + at, k);  // an empty buffer may have no address at all
    at += k;
    return k;
  }
};

// The result of reading a save. The history is built as a chain of records, newest first, owned here
// until it is handed to the world.
struct parsed_save {
  enum { EMPTY, CUT_STATE, BAD_STATE, LOADED } outcome = EMPTY;
  state_record state;
  state_record checkpoint;  // all zero when none or dropped
  bool checkpoint_dropped = false;
  undo_record *head = nullptr, *tail = nullptr;
  int records = 0;       // kept
  int records_read = 0;  // every whole record of the file
  int bad_record = 0;    // 1-based index of the first bad record, 0 when none
  bool out_of_memory = false;
  std::string why;  // the reason for everything dropped, one line's worth

  ~parsed_save() { free_chain(); }
  void free_chain() {
    while (head) {
      undo_record *next = undo_next(head);
      free_undo_record(head);
      head = next;
    }
    tail = nullptr;
  }
};

void add_reason(std::string &why, const std::string &part) {
  if (!why.empty()) why += "; ";
  why += part;
}

// Reads and checks everything before any of it reaches the world. keep_records false counts the
// records without keeping them (for judging bytes only).
void parse_save(save_source &src, parsed_save &out, bool keep_records) {
  size_t got = src.read(out.state.bytes, STATE_RECORD_SIZE);
  if (got == 0) return;
  if (got < STATE_RECORD_SIZE) {
    out.outcome = parsed_save::CUT_STATE;
    out.why = "current state cut short";
    return;
  }
  if (const char *why = check_state_rules(out.state.bytes)) {
    out.outcome = parsed_save::BAD_STATE;
    out.why = std::string("current state: ") + why;
    return;
  }
  out.outcome = parsed_save::LOADED;
  got = src.read(out.checkpoint.bytes, STATE_RECORD_SIZE);
  if (got < STATE_RECORD_SIZE) {
    // A file written by the game always holds it whole: the rest of the file is gone too.
    out.checkpoint_dropped = true;
    add_reason(out.why, "wand checkpoint cut short, dropped");
  } else if (!all_zero(out.checkpoint.bytes, STATE_RECORD_SIZE)) {
    if (const char *why = check_state_rules(out.checkpoint.bytes)) {
      out.checkpoint_dropped = true;
      add_reason(out.why, std::string("wand checkpoint: ") + why + ", dropped");
    }
  }
  if (out.checkpoint_dropped) {
    memset(out.checkpoint.bytes, 0, STATE_RECORD_SIZE);
    if (got < STATE_RECORD_SIZE) return;
  }
  undo_record rec;
  // A cut-off last record is not a record: it is ignored.
  while (src.read(rec.bytes, UNDO_RECORD_SIZE) == UNDO_RECORD_SIZE) {
    const int index = ++out.records_read;
    if (out.bad_record) continue;  // only counting the older ones that go with it
    if (const char *why = check_undo_rules(rec.bytes)) {
      out.bad_record = index;
      add_reason(out.why, "undo record " + std::to_string(index) + ": " + why);
      continue;
    }
    if (!keep_records) {
      out.records++;
      continue;
    }
    if (out.out_of_memory) continue;
    undo_record *mem = alloc_undo_record();
    if (!mem) {
      out.out_of_memory = true;  // keep the newest records that fit, drop the older ones
      continue;
    }
    memcpy(mem->bytes, rec.bytes, UNDO_RECORD_SIZE);
    set_undo_next(mem, nullptr);
    if (out.tail)
      set_undo_next(out.tail, mem);
    else
      out.head = mem;
    out.tail = mem;
    out.records++;
  }
}

// Number of records from the first bad one to the oldest.
int records_dropped(const parsed_save &s) {
  return s.bad_record ? s.records_read - s.bad_record + 1 : 0;
}

}  // namespace

save_verdict judge_save_bytes(const uint8_t *data, size_t size) {
  save_source src;
  src.data = data;
  src.size = size;
  parsed_save s;
  parse_save(src, s, false);
  save_verdict v;
  v.state_ok = s.outcome == parsed_save::LOADED;
  v.checkpoint_dropped = s.checkpoint_dropped;
  v.records_kept = s.records;
  v.records_dropped = records_dropped(s);
  v.why = s.why;
  return v;
}

// ---- Files beside the save ----

std::string resolve_save_target(const std::string &path, int *err) {
  std::string p = path;
  for (int hops = 0; hops < 40; hops++) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::vector<char> buf(size_t(st.st_size > 0 ? st.st_size : 255) + 2);
    ssize_t n = readlink(p.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) {
      *err = errno;
      return {};
    }
    if (size_t(n) >= buf.size() - 1) {  // grew meanwhile; take it as unreadable
      *err = ENAMETOOLONG;
      return {};
    }
    std::string target(buf.data(), size_t(n));
    if (target.empty()) {
      *err = ENOENT;
      return {};
    }
    if (target[0] != '/') {
      size_t slash = p.rfind('/');
      if (slash != std::string::npos) target = p.substr(0, slash + 1) + target;
    }
    p = target;
  }
  *err = ELOOP;
  return {};
}

std::string save_temp_name(const std::string &path, long pid) {
  return path + ".tmp." + std::to_string(pid);
}

namespace {

std::string dir_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Ignores SIGXFSZ while it lives: a file size limit then fails the write with EFBIG.
struct ignore_file_size_signal {
  struct sigaction old;
  ignore_file_size_signal() {
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGXFSZ, &ign, &old);
  }
  ~ignore_file_size_signal() { sigaction(SIGXFSZ, &old, nullptr); }
};

bool write_all_fd(int fd, const uint8_t *data, size_t size, int *err) {
  for (size_t done = 0; done < size;) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *err = n < 0 ? errno : ENOSPC;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// Creates our temporary file for path, locked while we write it. A file of that name can only be a
// leftover of an earlier process that had our pid: it is replaced.
int create_temp(const std::string &temp) {
  for (int attempt = 0; attempt < 2; attempt++) {
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      flock(fd, LOCK_EX | LOCK_NB);
      return fd;
    }
    if (errno != EEXIST || attempt > 0) return -1;
    unlink(temp.c_str());
  }
  return -1;
}

void sync_dir(const std::string &path) {
  int dfd = open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
}

// The name "<path>.bad" for i == 0, else "<path>.<i>.bad".
std::string bad_name(const std::string &path, int i) {
  return i == 0 ? path + ".bad" : path + "." + std::to_string(i) + ".bad";
}
constexpr int BAD_NAMES = 1000;

// Moves a file (of any type) to the first free ".bad" name, so that an older rejected file is never
// replaced. Returns the new name, or empty with *err set when it stays put.
std::string move_aside(const std::string &path, int *err) {
  for (int i = 0; i < BAD_NAMES; i++) {
    std::string bad = bad_name(path, i);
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

bool same_bytes(int fd_a, int fd_b, off_t size) {
  uint8_t a[65536], b[65536];
  for (off_t at = 0; at < size;) {
    size_t n = size - at < off_t(sizeof a) ? size_t(size - at) : sizeof a;
    if (pread(fd_a, a, n, at) != ssize_t(n) || pread(fd_b, b, n, at) != ssize_t(n)) return false;
    if (memcmp(a, b, n) != 0) return false;
    at += off_t(n);
  }
  return true;
}

// Keeps a byte-for-byte copy of the open file fd (named path) under a free ".bad" name beside it,
// unless one with the same bytes is there already. Returns that name, or empty with *err set.
std::string keep_copy(int fd, const std::string &path, int *err) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *err = errno;
    return {};
  }
  int first_free = -1;
  for (int i = 0; i < BAD_NAMES && first_free < 0; i++) {
    std::string bad = bad_name(path, i);
    struct stat bst;
    if (lstat(bad.c_str(), &bst) != 0) {
      if (errno == ENOENT) first_free = i;
      continue;
    }
    if (!S_ISREG(bst.st_mode) || bst.st_size != st.st_size) continue;
    int bfd = open(bad.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (bfd < 0) continue;
    bool same = same_bytes(fd, bfd, st.st_size);
    close(bfd);
    if (same) return bad;
  }
  if (first_free < 0) {
    *err = EEXIST;
    return {};
  }
  ignore_file_size_signal guard;
  std::string temp = save_temp_name(path, long(getpid()));
  int out = create_temp(temp);
  if (out < 0) {
    *err = errno;
    return {};
  }
  bool ok = true;
  uint8_t buf[65536];
  for (off_t at = 0; ok && at < st.st_size;) {
    ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *err = n < 0 ? errno : EIO;
      ok = false;
      break;
    }
    ok = write_all_fd(out, buf, size_t(n), err);
    at += n;
  }
  if (ok && fsync(out) != 0) {
    *err = errno;
    ok = false;
  }
  if (close(out) != 0 && ok) {
    *err = errno;
    ok = false;
  }
  std::string kept;
  // link() never replaces a name that appeared meanwhile; try the next one then.
  for (int i = first_free; ok && i < BAD_NAMES; i++) {
    if (link(temp.c_str(), bad_name(path, i).c_str()) == 0) {
      kept = bad_name(path, i);
      break;
    }
    if (errno != EEXIST) {
      *err = errno;
      ok = false;
    }
  }
  if (ok && kept.empty()) *err = EEXIST;
  unlink(temp.c_str());
  if (!kept.empty()) sync_dir(path);
  return kept;
}

// Refuses every later save over what could not be read or kept.
void block_saving(const std::string &path, const std::string &reason) {
  blocked_path = path;
  blocked_reason = reason;
}

// Something exists at the save path that cannot be read: it is moved aside, or left alone and never
// replaced. One line either way.
void unreadable_save(const std::string &path, const std::string &reason) {
  int err = 0;
  std::string bad = move_aside(path, &err);
  if (!bad.empty()) {
    fprintf(stderr,
            "zandroke2: save file %s cannot be read (%s); moved to %s, starting a new game\n",
            path.c_str(), reason.c_str(), bad.c_str());
    return;
  }
  fprintf(stderr,
          "zandroke2: save file %s cannot be read (%s) nor moved aside (%s); it is left alone and "
          "will not be saved over, starting a new game\n",
          path.c_str(), reason.c_str(), strerror(err));
  block_saving(path, "the save file there cannot be read (" + reason + ") and is left alone");
}

}  // namespace

int remove_stale_temps(const std::string &path) {
  const std::string dir = dir_of(path), prefix = base_of(path) + ".tmp.";
  DIR *d = opendir(dir.c_str());
  if (!d) return 0;
  int removed = 0;
  while (struct dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::stol(digits);
    // Only a file whose writer is gone is stale: our own pid (we are not writing now) or a process
    // that no longer exists. A live process keeps its file, whatever it is doing.
    if (pid != long(getpid()) && !(pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH)) continue;
    const std::string full = dir + "/" + name;
    int fd = open(full.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    // A writer holds its file locked; a lock we cannot take means someone writes it after all.
    struct stat st;
    bool stale = flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (stale && unlink(full.c_str()) == 0) removed++;
    close(fd);
  }
  closedir(d);
  return removed;
}

bool write_file_replacing(const std::string &path, const uint8_t *data, size_t size,
                          std::string *error) {
  ignore_file_size_signal guard;
  const std::string temp = save_temp_name(path, long(getpid()));
  int fd = create_temp(temp);
  if (fd < 0) {
    *error = std::string("cannot create a temporary file beside it: ") + strerror(errno);
    return false;
  }
  const char *step = nullptr;
  int err = 0;
  if (!write_all_fd(fd, data, size, &err)) step = "cannot write";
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
  sync_dir(path);
  return true;
}

void load_saved_game() {
  const std::string path = save_file_path();
  blocked_path.clear();
  blocked_reason.clear();
  int err = 0;
  const std::string target = resolve_save_target(path, &err);
  if (target.empty()) {
    unreadable_save(path, std::string("its links cannot be followed: ") + strerror(err));
    return;
  }
  remove_stale_temps(target);
  if (target != path) remove_stale_temps(path);

  // Without O_NONBLOCK a FIFO would hold the start until something writes into it.
  int fd = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return;  // no save yet
    unreadable_save(target, strerror(errno));
    return;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    unreadable_save(target, "not a regular file");
    return;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE *f = fdopen(fd, "rb");
  if (!f) {
    close(fd);
    unreadable_save(target, strerror(errno));
    return;
  }
  save_source src;
  src.file = f;
  parsed_save s;
  parse_save(src, s, true);

  if (s.outcome == parsed_save::EMPTY) {
    fclose(f);
    game_in_progress = 1;  // nothing to load, but a game may be continued (the fresh one)
    return;
  }
  if (s.outcome != parsed_save::LOADED) {
    // Nothing of the file can be used: it goes aside whole and the game starts new.
    fclose(f);
    err = 0;
    std::string bad = move_aside(target, &err);
    if (!bad.empty()) {
      fprintf(stderr, "zandroke2: save file %s is damaged (%s); moved to %s, starting a new game\n",
              target.c_str(), s.why.c_str(), bad.c_str());
    } else {
      fprintf(stderr,
              "zandroke2: save file %s is damaged (%s) and cannot be moved aside (%s); it is left "
              "alone and will not be saved over, starting a new game\n",
              target.c_str(), s.why.c_str(), strerror(err));
      block_saving(target, "the damaged save file there could not be kept aside");
    }
    // A file too short to hold a state still lets the fresh game be continued.
    if (s.outcome == parsed_save::CUT_STATE) game_in_progress = 1;
    return;
  }

  if (!s.why.empty()) {
    // Something is dropped: the file as it is stays beside the save before anything else happens.
    const int dropped = records_dropped(s);
    std::string what = s.why;
    if (dropped > 0)
      what += dropped == 1 ? ", dropped"
                           : ", dropped with the " + std::to_string(dropped - 1) +
                                 (dropped == 2 ? " older one" : " older ones");
    err = 0;
    std::string kept = keep_copy(fileno(f), target, &err);
    if (!kept.empty()) {
      fprintf(stderr,
              "zandroke2: save file %s is damaged (%s); the rest is loaded, the file as it was is "
              "kept as %s\n",
              target.c_str(), what.c_str(), kept.c_str());
    } else {
      fprintf(stderr,
              "zandroke2: save file %s is damaged (%s); the rest is loaded, but the file as it was "
              "cannot be kept (%s), so it will not be saved over\n",
              target.c_str(), what.c_str(), strerror(err));
      block_saving(target, "the damaged save file there could not be kept aside");
    }
  }
  fclose(f);

  load_state(s.state);
  wand_checkpoint = s.checkpoint;
  clear_undo();
  // The chain is already newest first; the stack takes it over whole.
  undo_stack = s.head;
  s.head = s.tail = nullptr;
  game_in_progress = 1;
}

std::vector<uint8_t> saved_game_bytes() {
  std::vector<uint8_t> file;
  file.reserve(HEADER_BYTES + size_t(undo_depth()) * UNDO_RECORD_SIZE);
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
  return file;
}

bool try_save_game(std::string *why) {
  if (!game_in_progress) return true;
  const std::string path = save_file_path();
  std::string file_name = path, error;
  if (!blocked_path.empty()) {
    // What could not be read is never replaced; once it is gone, saving works again.
    struct stat st;
    if (lstat(blocked_path.c_str(), &st) != 0 && errno == ENOENT) {
      blocked_path.clear();
      blocked_reason.clear();
    } else {
      file_name = blocked_path;
      error = blocked_reason;
    }
  }
  if (error.empty()) {
    int err = 0;
    std::string target = resolve_save_target(path, &err);
    if (target.empty()) {
      error = std::string("cannot follow its links: ") + strerror(err);
    } else {
      file_name = target;
      std::vector<uint8_t> file = saved_game_bytes();
      if (write_file_replacing(target, file.data(), file.size(), &error)) return true;
    }
  }
  fprintf(stderr, "zandroke2: cannot save the game to %s (%s); the previous save is kept\n",
          file_name.c_str(), error.c_str());
  if (why) *why = file_name + ": " + error;
  return false;
}

void save_game() { try_save_game(nullptr); }
