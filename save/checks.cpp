// The save's checks: pure functions of a record's bytes and the built-in map.
#include "save/checks.h"

#include <cstring>

#include "world/history.h"
#include "world/timed.h"
#include "world/world.h"

namespace {

// Largest values the world's tables accept.
constexpr int OBJ_KIND_MAX = OBJ_CRAWLER;  // kind 7 is never produced
constexpr int GRID_BYTES = PLANE_COUNT * PLANE_CELLS;
constexpr int UNDO_BAND_BYTES = UNDO_FILLER - UNDO_ROW_BAND;  // row band, then column band

// fed_count: -1 after a new game, +1 per block eaten. The crawlers stop once 30 are fed, except for
// the steps inside the window of the last meal; from the socket of the feeding room a crawler that
// turned back onto it can come round to it once more inside that window (one more meal), and no path
// gives a second one. So the count never passes 31.
constexpr int FED_MIN = -1;
constexpr int FED_MAX = FED_GOAL + 1;
// The win timer grows only while 30 or more are fed, and the shell ends the program on the first
// frame it draws once the game is over; one more world step can be added by a frame that went to the
// menu instead of drawing the ending.
constexpr int WIN_TIMER_MAX = WIN_OVER_AFTER_MS + WORLD_STEP_MAX_MS;
// abilities_used: bit c set once the ability of colour c was used; only the five emitter colours.
constexpr int ABILITY_BITS = 1 << COLOUR_RED | 1 << COLOUR_GREEN | 1 << COLOUR_ORANGE |
                             1 << COLOUR_YELLOW | 1 << COLOUR_PURPLE;

const char *check_progress(const uint8_t *p) {
  if (p[PROGRESS_SAVED_X] >= MAP_SIZE) return SAVE_BAD_SAVED_COLUMN;
  if (p[PROGRESS_SAVED_Y] >= MAP_SIZE) return SAVE_BAD_SAVED_ROW;
  if (p[PROGRESS_SAVED_PLANE] >= PLANE_COUNT) return SAVE_BAD_SAVED_PLANE;
  return nullptr;
}

const char *check_objects(const uint8_t *bytes, int n) {
  for (int i = 0; i < n; i++)
    if (obj_kind(bytes[i]) > OBJ_KIND_MAX) return SAVE_BAD_OBJECT_KIND;
  return nullptr;
}

// The feeding room, room (2, 3) of plane 0, always holds its crawler: crawlers never leave their room,
// and the play screen's progress message looks for it there, stopping the game as an internal error
// when it is missing. Only a damaged file can take it away, so a file is checked for it.
constexpr int FEED_X0 = FEEDING_ROOM_X * ROOM_SIZE;
constexpr int FEED_Y0 = FEEDING_ROOM_Y * ROOM_SIZE;

// Looks for a crawler among the 6 x 6 cells that start at `first`, one row every `stride` bytes.
bool room_has_crawler(const uint8_t *first, int stride) {
  for (int r = 0; r < ROOM_SIZE; r++)
    for (int c = 0; c < ROOM_SIZE; c++)
      if (obj_kind(first[r * stride + c]) == OBJ_CRAWLER) return true;
  return false;
}

// ---- The built-in map as the rules start from it ----

struct map_facts {
  uint8_t terrain[PLANE_COUNT][MAP_SIZE][MAP_SIZE];
  uint8_t objects[PLANE_COUNT][MAP_SIZE][MAP_SIZE];
  uint8_t crawlers[PLANE_COUNT][ROOM_COUNT];  // crawlers per room
  bool has_mirror;
};

// Built from the world's own map by the world's own builder, so that the checks can never disagree
// with the map the game plays; the live world is not touched.
const map_facts &built_in_map() {
  static map_facts m;
  static bool made = false;
  if (made) return m;
  memset(&m, 0, sizeof m);
  map_start start;
  build_map(map_rows, m.terrain, m.objects, &start);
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
    if (kind != OBJ_EMITTER) return SAVE_EMITTER_MISSING;
    if (obj_colour(b) != obj_colour(was)) return SAVE_EMITTER_COLOUR;
    return nullptr;
  }
  switch (kind) {
    case OBJ_NONE:
    case OBJ_CRAWLER: return nullptr;
    case OBJ_BREAKABLE: return map_kind == OBJ_BREAKABLE ? nullptr : SAVE_BREAKABLE_MOVED;
    case OBJ_BLOCK:
      return map_kind == OBJ_BLOCK || m.terrain[p][y][x] == TERRAIN_SOCKET ? nullptr
                                                                           : SAVE_BLOCK_MISPLACED;
    case OBJ_EMITTER: return SAVE_EXTRA_EMITTER;
    case OBJ_WAND: return map_kind == OBJ_WAND ? nullptr : SAVE_WAND_MOVED;
    case OBJ_MIRROR: return m.has_mirror ? nullptr : SAVE_MIRROR_WITHOUT_MIRRORS;
    default: return SAVE_BAD_OBJECT_KIND;
  }
}

const char *crawler_count_rule(int have, int want) {
  if (have < want) return SAVE_NO_FEEDING_CRAWLER;
  if (have > want) return SAVE_STRAY_CRAWLER;
  return nullptr;
}

int16_t read_s16(const uint8_t *b) { return int16_t(b[0] | b[1] << 8); }
int read_u16(const uint8_t *b) { return b[0] | b[1] << 8; }

}  // namespace

const char *check_feeding_room(const uint8_t *state) {
  const uint8_t *room = state + STATE_OBJECTS + FEED_Y0 * MAP_SIZE + FEED_X0;  // plane 0
  return room_has_crawler(room, MAP_SIZE) ? nullptr : SAVE_NO_FEEDING_CRAWLER;
}

// ---- Checks ----

const char *check_state_record(const uint8_t *record) {
  for (int i = 0; i < GRID_BYTES; i++)
    if (record[STATE_TERRAIN + i] >= TERRAIN_CODE_COUNT) return SAVE_BAD_TERRAIN_CODE;
  if (const char *why = check_objects(record + STATE_OBJECTS, GRID_BYTES)) return why;
  return check_progress(record + STATE_PROGRESS);
}

const char *check_undo_record(const uint8_t *record) {
  if (const char *why = check_progress(record + UNDO_PROGRESS)) return why;
  if (record[UNDO_ROOM_X] >= ROOMS_PER_SIDE) return SAVE_BAD_ROOM_COLUMN;
  if (record[UNDO_ROOM_Y] >= ROOMS_PER_SIDE) return SAVE_BAD_ROOM_ROW;
  if (record[UNDO_PLANE] >= PLANE_COUNT) return SAVE_BAD_ROOM_PLANE;
  if (const char *why = check_objects(record + UNDO_ROW_BAND, UNDO_BAND_BYTES)) return why;
  // Undoing writes both bands back over the plane; a band that covers the feeding room must bring
  // its crawler along.
  if (record[UNDO_PLANE] == 0) {
    if (record[UNDO_ROOM_Y] * ROOM_SIZE == FEED_Y0 &&
        !room_has_crawler(record + UNDO_ROW_BAND + FEED_X0, MAP_SIZE))
      return SAVE_NO_FEEDING_CRAWLER;
    if (record[UNDO_ROOM_X] * ROOM_SIZE == FEED_X0 &&
        !room_has_crawler(record + UNDO_COLUMN_BAND + FEED_Y0 * ROOM_SIZE, ROOM_SIZE))
      return SAVE_NO_FEEDING_CRAWLER;
  }
  return nullptr;
}

const char *check_progress_rules(const uint8_t *p) {
  if (const char *why = check_progress(p)) return why;
  if (p[PROGRESS_HAS_WAND] > 1) return SAVE_BAD_WAND_FLAG;
  if (p[PROGRESS_ABILITIES_USED] & ~ABILITY_BITS) return SAVE_BAD_ABILITY;
  if (p[PROGRESS_MIRRORS_CARRIED] != 0 && !built_in_map().has_mirror) return SAVE_MIRRORS_CARRIED;
  const int fed = read_s16(p + PROGRESS_FED_COUNT);
  if (fed < FED_MIN || fed > FED_MAX) return SAVE_BAD_FED_COUNT;
  const int win = read_u16(p + PROGRESS_WIN_TIMER);
  if (win > 0 && fed < FED_GOAL) return SAVE_EARLY_WIN_TIMER;
  if (win > WIN_TIMER_MAX) return SAVE_WIN_TIMER_PAST_END;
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
        if (!terrain_allowed(m, p, x, y, record[STATE_TERRAIN + i])) return SAVE_TERRAIN_OFF_MAP;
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
  if (record[UNDO_PROGRESS + PROGRESS_SAVED_PLANE] != p) return SAVE_PLANE_NOT_RETURN;
  const map_facts &m = built_in_map();
  for (int i = 0; i < ROOM_SIZE; i++)
    for (int j = 0; j < ROOM_SIZE; j++)
      if ((record[UNDO_DOORS + i] >> j & 1) &&
          m.terrain[p][ry * ROOM_SIZE + i][rx * ROOM_SIZE + j] != TERRAIN_DOOR)
        return SAVE_DOOR_OFF_MAP;
  // Both bands are copies of the same plane: the room's own cells must read the same in each.
  for (int i = 0; i < ROOM_SIZE; i++)
    for (int j = 0; j < ROOM_SIZE; j++)
      if (row[i * MAP_SIZE + rx * ROOM_SIZE + j] != col[(ry * ROOM_SIZE + i) * ROOM_SIZE + j])
        return SAVE_BANDS_DISAGREE;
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
