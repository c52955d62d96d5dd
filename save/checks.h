#pragma once
// The checks a save's records pass before any of their bytes reach the world. Pure functions: a
// record's bytes in, null (sound) or one of the reasons below out. They read nothing but the record
// and the built-in map, so judging a file never disturbs the game in memory.
#include <cstdint>

// ---- The reasons: a closed set, returned by these very pointers --------------------------------
// Range checks: a value that would index a grid or a table outside its size.
inline constexpr char SAVE_BAD_SAVED_COLUMN[] = "saved column out of range";
inline constexpr char SAVE_BAD_SAVED_ROW[] = "saved row out of range";
inline constexpr char SAVE_BAD_SAVED_PLANE[] = "saved plane out of range";
inline constexpr char SAVE_BAD_TERRAIN_CODE[] = "terrain code out of range";
inline constexpr char SAVE_BAD_OBJECT_KIND[] = "object kind out of range";
inline constexpr char SAVE_BAD_ROOM_COLUMN[] = "room column out of range";
inline constexpr char SAVE_BAD_ROOM_ROW[] = "room row out of range";
inline constexpr char SAVE_BAD_ROOM_PLANE[] = "room plane out of range";
// Crawlers never leave their room: a room holds exactly the map's number of them.
inline constexpr char SAVE_NO_FEEDING_CRAWLER[] = "no crawler in the feeding room";
inline constexpr char SAVE_STRAY_CRAWLER[] = "a crawler outside its room";
// The map's facts that no rule changes.
inline constexpr char SAVE_TERRAIN_OFF_MAP[] = "terrain off the map";
inline constexpr char SAVE_EMITTER_MISSING[] = "an emitter is missing";
inline constexpr char SAVE_EMITTER_COLOUR[] = "an emitter changed colour";
inline constexpr char SAVE_EXTRA_EMITTER[] = "an emitter where the map has none";
inline constexpr char SAVE_BREAKABLE_MOVED[] = "a breakable off its cell";
inline constexpr char SAVE_BLOCK_MISPLACED[] = "a block off the map's blocks and sockets";
inline constexpr char SAVE_WAND_MOVED[] = "the wand off its cell";
inline constexpr char SAVE_MIRROR_WITHOUT_MIRRORS[] = "a mirror in a world without mirrors";
// Progress values the rules never produce.
inline constexpr char SAVE_BAD_WAND_FLAG[] = "wand flag out of range";
inline constexpr char SAVE_BAD_ABILITY[] = "ability of no colour used";
inline constexpr char SAVE_MIRRORS_CARRIED[] = "mirrors carried in a world without mirrors";
inline constexpr char SAVE_BAD_FED_COUNT[] = "fed count out of range";
inline constexpr char SAVE_EARLY_WIN_TIMER[] = "win timer running with fewer than 30 fed";
inline constexpr char SAVE_WIN_TIMER_PAST_END[] = "win timer past the end";
// An undo record's own facts.
inline constexpr char SAVE_PLANE_NOT_RETURN[] = "room plane is not the return plane";
inline constexpr char SAVE_DOOR_OFF_MAP[] = "door where the map has none";
inline constexpr char SAVE_BANDS_DISAGREE[] = "the two bands disagree";

// ---- Range checks over raw records, before anything of them is used ------------------------------
// Every value that later indexes a grid or a table is checked: the saved cell and plane, every
// terrain code, every object kind, and an undo record's room and plane.
const char *check_state_record(const uint8_t *record);
const char *check_undo_record(const uint8_t *record);
// SAVE_NO_FEEDING_CRAWLER unless plane 0's feeding room of a state record holds a crawler.
const char *check_feeding_room(const uint8_t *state);

// ---- The rules' checks: the range checks above, then every fact the game's rules keep true --------
// A record that passes is one the rules could have made.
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
