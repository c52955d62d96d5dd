// The save file against the real world: what is written, what comes back, what is refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "game/shell.h"
#include "save/checks.h"
#include "save/save.h"
#include "save_fixture.h"
#include "world/actions.h"
#include "world/history.h"
#include "world/life_cycle.h"
#include "world/shell_state.h"
#include "world/timed.h"
#include "world/world.h"

namespace fs = std::filesystem;

namespace {

// The first byte of a whole grid, as a pointer that may walk all of it.
template <typename Grid>
const uint8_t *grid_begin(const Grid &g) {
  return reinterpret_cast<const uint8_t *>(&g);
}

// Everything the file carries, taken from the live world.
struct WorldCopy {
  std::vector<uint8_t> terrain_bytes, object_bytes, progress_bytes, checkpoint;
  std::vector<std::vector<uint8_t>> undo;  // newest first, link and filler left out
  int x, y, plane;

  static WorldCopy take() {
    WorldCopy w;
    w.terrain_bytes.assign(grid_begin(terrain), grid_begin(terrain) + sizeof terrain);
    w.object_bytes.assign(grid_begin(objects), grid_begin(objects) + sizeof objects);
    w.progress_bytes.assign(progress, progress + PROGRESS_SIZE);
    w.checkpoint.assign(wand_checkpoint.bytes, wand_checkpoint.bytes + STATE_RECORD_SIZE);
    for (const undo_record *r = undo_stack; r; r = undo_next(r))
      w.undo.emplace_back(r->bytes + UNDO_PROGRESS, r->bytes + UNDO_FILLER);
    w.x = player_x;
    w.y = player_y;
    w.plane = player_plane;
    return w;
  }
};

void expect_same(const WorldCopy &have, const WorldCopy &want, const char *what) {
  EXPECT_TRUE(have.terrain_bytes == want.terrain_bytes) << what << ": terrain differs";
  EXPECT_TRUE(have.object_bytes == want.object_bytes) << what << ": objects differ";
  EXPECT_EQ(have.progress_bytes, want.progress_bytes) << what << ": progress differs";
  EXPECT_TRUE(have.checkpoint == want.checkpoint) << what << ": wand checkpoint differs";
  EXPECT_EQ(have.undo.size(), want.undo.size()) << what;
  EXPECT_TRUE(have.undo == want.undo) << what << ": undo records differ";
  EXPECT_EQ(have.x, want.x) << what;
  EXPECT_EQ(have.y, want.y) << what;
  EXPECT_EQ(have.plane, want.plane) << what;
}

// The program's state at start: a new world, no history, no checkpoint, no game.
void fresh_start() {
  reset_game_globals();
  new_game();
}

// A change the rules could make inside room (rx, ry) of plane p: its first map block is taken, or,
// without one, a block is put on its first socket.
void change_room(int rx, int ry, int p) {
  for (int pass = 0; pass < 2; pass++)
    for (int y = ry * 6; y < ry * 6 + 6; y++)
      for (int x = rx * 6; x < rx * 6 + 6; x++) {
        uint8_t &o = objects[p][y][x];
        if (pass == 0 && obj_kind(o) == OBJ_BLOCK) {
          o = obj_with_kind(o, OBJ_NONE);
          return;
        }
        if (pass == 1 && terrain[p][y][x] == TERRAIN_SOCKET && obj_kind(o) == OBJ_NONE) {
          o = obj_with_dir(obj_with_kind(o, OBJ_BLOCK), 1);
          return;
        }
      }
}

// A game with three room changes behind it, a checkpoint, and progress values in every field the
// undo records and the state record carry.
void play_three_rooms() {
  fresh_start();
  game_in_progress = 1;
  save_state(wand_checkpoint);
  set_has_wand(1);
  set_zap_count(513);
  set_blocks_carried(2);
  player_facing = 0;
  const int rooms[3][3] = {{2, 2, 0}, {1, 2, 0}, {3, 1, 1}};
  for (const auto &r : rooms) {
    player_plane = r[2];  // a record is taken on the plane the player steps from
    set_saved_cell(player_x, player_y, player_plane);
    push_undo(r[0], r[1], r[2]);
    change_room(r[0], r[1], r[2]);
    set_zap_count(zap_count() + 1);
  }
  player_x = 7;
  player_y = 9;
  player_plane = 1;
}

// The world of play_three_rooms as saved into d's file, and the file's bytes.
struct SavedGame {
  WorldCopy saved;
  std::vector<uint8_t> file;
};
SavedGame save_three_rooms(const SaveDir &d) {
  play_three_rooms();
  save_game();
  return {WorldCopy::take(), read_file(d.file)};
}

}  // namespace

TEST(SaveRoundTrip, WorldProgressCheckpointAndHistoryComeBackInOrder) {
  SaveDir d;
  play_three_rooms();
  save_game();
  WorldCopy saved = WorldCopy::take();  // after save_game: progress holds the player's cell
  EXPECT_EQ(saved.progress_bytes[PROGRESS_SAVED_X], 7);
  EXPECT_EQ(saved.progress_bytes[PROGRESS_SAVED_Y], 9);
  EXPECT_EQ(saved.progress_bytes[PROGRESS_SAVED_PLANE], 1);
  ASSERT_EQ(fs::file_size(d.file), save_record_at(4));
  EXPECT_EQ(d.names(), std::vector<std::string>{"save.dat"});

  fresh_start();
  // Not saved: loading leaves the facing as it was. Left, not the down that new_game and undo set,
  // so a load that reset it would show.
  player_facing = DIR_LEFT;
  load_saved_game();
  EXPECT_EQ(game_in_progress, 1);
  expect_same(WorldCopy::take(), saved, "reloaded");
  EXPECT_EQ(player_facing, DIR_LEFT);
  EXPECT_EQ(room_x, 7 / 6);
  EXPECT_EQ(room_y, 9 / 6);
  // The newest record comes off first: room (3, 1) of plane 1.
  ASSERT_NE(undo_stack, nullptr);
  EXPECT_EQ(undo_stack->bytes[UNDO_ROOM_X], 3);
  EXPECT_EQ(undo_stack->bytes[UNDO_ROOM_Y], 1);
  EXPECT_EQ(undo_stack->bytes[UNDO_PLANE], 1);
  EXPECT_EQ(undo_depth(), 3);

  // Saving the reloaded game gives the same bytes again.
  std::vector<uint8_t> first = read_file(d.file);
  save_game();
  EXPECT_EQ(read_file(d.file), first);
}

TEST(SaveRoundTrip, LongHistoryKeepsItsOrder) {
  SaveDir d;
  fresh_start();
  game_in_progress = 1;
  save_game();
  std::vector<uint8_t> f = read_file(d.file);
  const int n = 3000;
  // One record of each room and plane, as the rules take it from the new world.
  std::vector<std::vector<uint8_t>> taken(32);
  for (int k = 0; k < 32; k++) {
    push_undo(k % 4, k / 4 % 4, k / 16 % 2);
    taken[k].assign(undo_stack->bytes, undo_stack->bytes + UNDO_RECORD_SIZE);
  }
  clear_undo();
  for (int i = 0; i < n; i++) {
    std::vector<uint8_t> rec = taken[i % 32];
    std::fill(rec.begin(), rec.begin() + UNDO_LINK_SIZE, 0);
    rec[UNDO_PROGRESS + PROGRESS_SAVED_X] = (uint8_t)(i % 24);
    rec[UNDO_PROGRESS + PROGRESS_SAVED_PLANE] = (uint8_t)(i / 16 % 2);
    rec[UNDO_PROGRESS + PROGRESS_ZAP_COUNT] = (uint8_t)i;
    rec[UNDO_PROGRESS + PROGRESS_ZAP_COUNT + 1] = (uint8_t)(i >> 8);
    ASSERT_EQ(rec[UNDO_ROOM_X], i % 4);
    ASSERT_EQ(rec[UNDO_ROOM_Y], i / 4 % 4);
    ASSERT_EQ(rec[UNDO_PLANE], i / 16 % 2);
    f.insert(f.end(), rec.begin(), rec.end());
  }
  write_file(d.file, f);
  fresh_start();
  load_saved_game();
  ASSERT_EQ(undo_depth(), n);
  int i = 0;
  for (const undo_record *r = undo_stack; r; r = undo_next(r), i++) {
    int zaps = r->bytes[UNDO_PROGRESS + PROGRESS_ZAP_COUNT] |
               r->bytes[UNDO_PROGRESS + PROGRESS_ZAP_COUNT + 1] << 8;
    ASSERT_EQ(zaps, i) << "record " << i << " out of order";
    ASSERT_EQ(r->bytes[UNDO_ROOM_X], i % 4);
    ASSERT_EQ(r->bytes[UNDO_PLANE], i / 16 % 2);
  }
  // Saved again, the file is the same bytes.
  save_game();
  EXPECT_TRUE(read_file(d.file) == f);
  // And Backspace takes them off newest first.
  undo_room();
  EXPECT_EQ(undo_depth(), n - 1);
  EXPECT_EQ(player_x, 0);
  undo_room();
  EXPECT_EQ(player_x, 1);
}

TEST(SaveRoundTrip, LinkAndFillerAreWrittenAsZeros) {
  SaveDir d;
  play_three_rooms();
  save_game();
  std::vector<uint8_t> f = read_file(d.file);
  ASSERT_EQ(f.size(), save_record_at(4));
  for (int i = 0; i < 3; i++) {
    size_t at = save_record_at(int(i) + 1);
    for (int b = 0; b < UNDO_LINK_SIZE; b++) EXPECT_EQ(f[at + b], 0) << "record " << i;
    for (int b = UNDO_FILLER; b < UNDO_RECORD_SIZE; b++) EXPECT_EQ(f[at + b], 0) << "record " << i;
  }
}

TEST(SaveRoundTrip, NoCheckpointIsWrittenAsZeroBytesAndLoadsAgain) {
  SaveDir d;
  fresh_start();
  game_in_progress = 1;
  save_game();
  std::vector<uint8_t> f = read_file(d.file);
  ASSERT_EQ(f.size(), SAVE_RECORDS_AT);
  EXPECT_TRUE(
      std::all_of(f.begin() + STATE_RECORD_SIZE, f.end(), [](uint8_t b) { return b == 0; }));
  fresh_start();
  std::string err = stderr_of(load_saved_game);
  EXPECT_EQ(err, "");
  EXPECT_EQ(game_in_progress, 1);
}

TEST(SaveRoundTrip, CutOffLastRecordIsDropped) {
  SaveDir d;
  auto [saved, f] = save_three_rooms(d);
  static const size_t cuts[] = {1, 100, UNDO_RECORD_SIZE - 1};
  for (size_t cut : cuts) {
    write_file(d.file, std::vector<uint8_t>(f.begin(), f.end() - (long)cut));
    fresh_start();
    load_saved_game();
    WorldCopy want = saved;
    want.undo.pop_back();  // the oldest record was the one cut
    expect_same(WorldCopy::take(), want, "cut");
    EXPECT_EQ(game_in_progress, 1);
    EXPECT_EQ(d.names(), std::vector<std::string>{"save.dat"}) << "a short file is not damaged";
  }
}

TEST(SaveRoundTrip, ShortFilesContinueTheFreshWorld) {
  SaveDir d;
  fresh_start();
  WorldCopy fresh = WorldCopy::take();
  static const size_t sizes[] = {0, 1, STATE_RECORD_SIZE - 1};
  for (size_t n : sizes) {
    write_file(d.file, std::vector<uint8_t>(n, 0xEE));  // bytes that would fail every check
    fresh_start();
    load_saved_game();
    EXPECT_EQ(game_in_progress, 1) << n << " bytes";
    expect_same(WorldCopy::take(), fresh, "short file");
  }
}

TEST(SaveRoundTrip, CheckpointCutShortKeepsTheOneInMemory) {
  SaveDir d;
  auto [saved, f] = save_three_rooms(d);
  write_file(d.file, std::vector<uint8_t>(f.begin(), f.begin() + STATE_RECORD_SIZE + 1000));
  fresh_start();
  load_saved_game();
  WorldCopy have = WorldCopy::take();
  EXPECT_EQ(game_in_progress, 1);
  EXPECT_TRUE(have.object_bytes == saved.object_bytes);
  EXPECT_EQ(have.progress_bytes, saved.progress_bytes);
  EXPECT_TRUE(std::all_of(have.checkpoint.begin(), have.checkpoint.end(),
                          [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(have.undo.empty());
}

TEST(SaveRoundTrip, NoFileLeavesTheNewGame) {
  SaveDir d;
  fresh_start();
  WorldCopy fresh = WorldCopy::take();
  load_saved_game();
  EXPECT_EQ(game_in_progress, 0);
  expect_same(WorldCopy::take(), fresh, "no file");
}

TEST(SaveRoundTrip, NothingWrittenWithoutAGame) {
  SaveDir d;
  fresh_start();
  save_game();
  EXPECT_TRUE(d.names().empty());
}

// Random play through the real rules; whatever state results, the file save_game writes passes
// the checks and loads back to the same world.
TEST(SaveRoundTrip, EveryWrittenFilePassesTheChecks) {
  SaveDir d;
  fresh_start();
  game_in_progress = 1;
  srand(7);
  static const int keys[] = {'a', 'd', 'w', 's', 'x', 'c', 'z', 8};
  int deepest = 0;
  for (int i = 0; i < 4000; i++) {
    pending_key = keys[rand() % 8];
    update_world(100);
    deepest = std::max(deepest, undo_depth());
    if (i % 500 == 499) {
      save_game();
      WorldCopy saved = WorldCopy::take();
      std::string err = stderr_of([] {
        clear_undo();
        new_game();
        load_saved_game();
      });
      EXPECT_EQ(err, "") << "after " << i << " keys";
      expect_same(WorldCopy::take(), saved, "random play");
      EXPECT_EQ(d.names(), std::vector<std::string>{"save.dat"});
    }
  }
  EXPECT_GT(deepest, 1) << "the walk never left the first room";
}

// ---- Damaged files ----

// What a damaged file of three rooms must load as: nothing (a bad current state), everything but the
// checkpoint, or the state, the checkpoint and the records newer than the first bad one.
constexpr int WHOLE_FILE = -1, CHECKPOINT = 0;  // else the 1-based index of the first bad record

// Loads the damaged file f of play_three_rooms (whose game before saving is `saved`) and checks the
// outcome: one line naming the part and the reason, nothing lost beyond the damage, and the file
// kept byte for byte beside the save. Returns the line.
std::string expect_salvage(const SaveDir &d, const std::vector<uint8_t> &f, const WorldCopy &saved,
                           int bad, const char *part, const char *reason) {
  write_file(d.file, f);
  fresh_start();
  WorldCopy fresh = WorldCopy::take();
  std::string err = stderr_of(load_saved_game);
  EXPECT_EQ(lines_in(err), 1) << err;
  EXPECT_NE(err.find(d.file), std::string::npos) << err;
  EXPECT_NE(err.find(d.file + ".bad"), std::string::npos) << err;
  EXPECT_NE(err.find(part), std::string::npos) << err;
  EXPECT_NE(err.find(reason), std::string::npos) << err;
  if (bad == WHOLE_FILE) {
    EXPECT_EQ(game_in_progress, 0);
    expect_same(WorldCopy::take(), fresh, part);
    EXPECT_EQ(d.names(), std::vector<std::string>{"save.dat.bad"});
    EXPECT_EQ(read_file(d.file + ".bad"), f) << "moved, not changed";
    return err;
  }
  WorldCopy want = saved;
  if (bad == CHECKPOINT)
    std::fill(want.checkpoint.begin(), want.checkpoint.end(), 0);
  else
    want.undo.resize(bad - 1);
  EXPECT_EQ(game_in_progress, 1);
  expect_same(WorldCopy::take(), want, part);
  EXPECT_FALSE(wand_checkpoint_usable() && bad == CHECKPOINT);
  EXPECT_EQ(d.names(), (std::vector<std::string>{"save.dat", "save.dat.bad"}));
  EXPECT_EQ(read_file(d.file + ".bad"), f) << "kept, not changed";
  EXPECT_EQ(read_file(d.file), f) << "the save itself is not touched until the next save";
  return err;
}

TEST(SaveDamaged, EachRuleDropsOnlyWhatItHitsWithOneWarning) {
  static const struct {
    const char *name;
    size_t offset;  // into the file
    uint8_t value;
    const char *part;
    const char *reason;
    int bad;
  } cases[] = {
      {"state saved_x", STATE_PROGRESS + PROGRESS_SAVED_X, 24, "current state", "saved column",
       WHOLE_FILE},
      {"state saved_y", STATE_PROGRESS + PROGRESS_SAVED_Y, 99, "current state", "saved row",
       WHOLE_FILE},
      {"state saved_plane", STATE_PROGRESS + PROGRESS_SAVED_PLANE, 2, "current state",
       "saved plane", WHOLE_FILE},
      {"state terrain", STATE_TERRAIN + 577, 20, "current state", "terrain code", WHOLE_FILE},
      {"state object kind", STATE_OBJECTS + 1151, 7, "current state", "object kind", WHOLE_FILE},
      {"checkpoint saved_x", SAVE_CHECKPOINT_AT + STATE_PROGRESS, 200, "wand checkpoint",
       "saved column", CHECKPOINT},
      {"checkpoint saved_plane", SAVE_CHECKPOINT_AT + STATE_PROGRESS + PROGRESS_SAVED_PLANE, 255,
       "wand checkpoint", "saved plane", CHECKPOINT},
      {"checkpoint terrain", SAVE_CHECKPOINT_AT + STATE_TERRAIN + 5, 255, "wand checkpoint",
       "terrain code", CHECKPOINT},
      {"checkpoint object kind", SAVE_CHECKPOINT_AT + STATE_OBJECTS, 0x0F, "wand checkpoint",
       "object kind", CHECKPOINT},
      {"undo 1 room column", save_record_at(1) + UNDO_ROOM_X, 4, "undo record 1", "room column", 1},
      {"undo 2 room row", save_record_at(2) + UNDO_ROOM_Y, 4, "undo record 2", "room row", 2},
      {"undo 3 plane", save_record_at(3) + UNDO_PLANE, 2, "undo record 3", "room plane", 3},
      {"undo 1 saved_x", save_record_at(1) + UNDO_PROGRESS + PROGRESS_SAVED_X, 24, "undo record 1",
       "saved column", 1},
      {"undo 2 saved_y", save_record_at(2) + UNDO_PROGRESS + PROGRESS_SAVED_Y, 24, "undo record 2",
       "saved row", 2},
      {"undo 3 saved_plane", save_record_at(3) + UNDO_PROGRESS + PROGRESS_SAVED_PLANE, 9,
       "undo record 3", "saved plane", 3},
      {"undo 1 row band", save_record_at(1) + UNDO_ROW_BAND, 7, "undo record 1", "object kind", 1},
      {"undo 3 column band", save_record_at(3) + UNDO_FILLER - 1, 0xFF, "undo record 3",
       "object kind", 3},
      // Values in range that the rules never make.
      {"state win timer before 30 fed", STATE_PROGRESS + PROGRESS_WIN_TIMER + 1, 0x80,
       "current state", SAVE_EARLY_WIN_TIMER, WHOLE_FILE},
      {"undo 1 win timer before 30 fed", save_record_at(1) + UNDO_PROGRESS + PROGRESS_WIN_TIMER + 1,
       0x80, "undo record 1", SAVE_EARLY_WIN_TIMER, 1},
      {"checkpoint terrain off the map", SAVE_CHECKPOINT_AT + STATE_TERRAIN + 700, 16,
       "wand checkpoint", SAVE_TERRAIN_OFF_MAP, CHECKPOINT},
      {"undo 3 room column", save_record_at(3) + UNDO_ROOM_X, 4, "undo record 3", "room column", 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SaveDir d;
    auto [saved, f] = save_three_rooms(d);
    f[c.offset] = c.value;
    expect_salvage(d, f, saved, c.bad, c.part, c.reason);
  }
}

// A zeroed undo record (a block of the file lost) goes with every older one, and the line says how
// many went with it: what Backspace can take back is only the newer records, never the zeros.
TEST(SaveDamaged, AZeroedRecordGoesWithTheOlderOnes) {
  static const struct {
    int record;
    const char *part, *dropped;
  } cases[] = {
      {1, "undo record 1", "dropped with the 2 older ones)"},
      {2, "undo record 2", "dropped with the 1 older one)"},
      {3, "undo record 3", ", dropped)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.part);
    SaveDir d;
    auto [saved, f] = save_three_rooms(d);
    std::fill_n(f.begin() + long(save_record_at(c.record)), UNDO_RECORD_SIZE, 0);
    std::string err = expect_salvage(d, f, saved, c.record, c.part, SAVE_EMITTER_MISSING);
    EXPECT_NE(err.find(c.dropped), std::string::npos) << err;
  }
}

// A file without the feeding room's crawler would stop the game on the play screen, which looks for
// it; such a record is damage like any other. Each case edits a saved file of three rooms, whose
// oldest undo record is room (2, 2) of plane 0 and so covers the feeding room in its column band.
TEST(SaveDamaged, FeedingRoomMustKeepItsCrawler) {
  auto clear_room = [](std::vector<uint8_t> &f, size_t first, size_t stride) {
    for (size_t r = 0; r < 6; r++)
      for (size_t c = 0; c < 6; c++) f[first + r * stride + c] = 0;
  };
  const size_t feed = STATE_OBJECTS + 18 * 24 + 12;  // plane 0, row 18, column 12
  const size_t oldest = save_record_at(3);
  static const struct {
    const char *name;
    const char *part;
    int bad;
  } cases[] = {
      {"current state", "current state", WHOLE_FILE},
      {"checkpoint", "wand checkpoint", CHECKPOINT},
      {"undo column band", "undo record 3", 3},
      {"undo row band", "undo record 3", 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SaveDir d;
    auto [saved, f] = save_three_rooms(d);
    ASSERT_EQ(f.size(), save_record_at(4));
    std::string which = c.name;
    if (which == "current state") {
      clear_room(f, feed, 24);
    } else if (which == "checkpoint") {
      clear_room(f, SAVE_CHECKPOINT_AT + feed, 24);
    } else if (which == "undo column band") {
      clear_room(f, oldest + UNDO_COLUMN_BAND + 18 * 6, 6);
    } else {
      // Room (2, 3) itself: both bands cover the feeding room; the row band loses its crawler.
      clear_room(f, oldest + UNDO_COLUMN_BAND + 18 * 6, 6);
      f[oldest + UNDO_ROOM_Y] = 3;
      clear_room(f, oldest + UNDO_ROW_BAND + 12, 24);
    }
    expect_salvage(d, f, saved, c.bad, c.part, "no crawler in the feeding room");
  }
}

// A game whose checkpoint was dropped holds the wand without a checkpoint: its next save must load
// again whole, with the restore not offered (an all-zero checkpoint is never restored).
TEST(SaveDamaged, WandWithoutACheckpointLoadsAgain) {
  SaveDir d;
  play_three_rooms();
  save_game();
  std::vector<uint8_t> f = read_file(d.file);
  f.resize(STATE_RECORD_SIZE + 1000);  // ends inside the checkpoint, with the wand taken
  write_file(d.file, f);
  fresh_start();
  std::string err = stderr_of(load_saved_game);
  EXPECT_NE(err.find("wand checkpoint cut short"), std::string::npos) << err;
  EXPECT_EQ(has_wand(), 1);
  EXPECT_FALSE(wand_checkpoint_usable());
  save_game();
  WorldCopy saved = WorldCopy::take();
  std::vector<uint8_t> again = read_file(d.file);
  fresh_start();
  err = stderr_of(load_saved_game);
  EXPECT_EQ(err, "");
  EXPECT_EQ(game_in_progress, 1);
  expect_same(WorldCopy::take(), saved, "saved again");
  EXPECT_EQ(d.names(), (std::vector<std::string>{"save.dat", "save.dat.bad"}));
  // Loading the damaged file twice keeps one copy: the same bytes are not kept again.
  write_file(d.file, f);
  stderr_of(load_saved_game);
  err = stderr_of(load_saved_game);
  EXPECT_NE(err.find(d.file + ".bad"), std::string::npos) << err;
  EXPECT_EQ(d.names(), (std::vector<std::string>{"save.dat", "save.dat.bad"}));
}

TEST(SaveDamaged, AnEarlierBadFileIsNeverReplaced) {
  SaveDir d;
  std::vector<uint8_t> junk(SAVE_RECORDS_AT, 0xFF);
  for (int round = 0; round < 3; round++) {
    junk[0] = (uint8_t)(100 + round);
    write_file(d.file, junk);
    fresh_start();
    stderr_of(load_saved_game);
  }
  EXPECT_EQ(d.names(),
            (std::vector<std::string>{"save.dat.1.bad", "save.dat.2.bad", "save.dat.bad"}));
  EXPECT_EQ(read_file(d.file + ".bad")[0], 100);
  EXPECT_EQ(read_file(d.file + ".1.bad")[0], 101);
  EXPECT_EQ(read_file(d.file + ".2.bad")[0], 102);
}

TEST(SaveDamaged, ANewGameAfterwardsSavesNormally) {
  SaveDir d;
  write_file(d.file, std::vector<uint8_t>(SAVE_RECORDS_AT + 10, 0xFF));
  fresh_start();
  stderr_of(load_saved_game);
  game_in_progress = 1;
  save_game();
  EXPECT_EQ(fs::file_size(d.file), SAVE_RECORDS_AT);
  EXPECT_EQ(fs::file_size(d.file + ".bad"), SAVE_RECORDS_AT + 10);
}

// ---- Failing writes ----

TEST(SaveFailing, DiskFullKeepsThePreviousSave) {
  SaveDir d;
  play_three_rooms();
  save_game();
  std::vector<uint8_t> previous = read_file(d.file);
  set_zap_count(1);  // something to save that differs
  rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit lim = old;
  lim.rlim_cur = STATE_RECORD_SIZE + 10;  // the new file fails inside the checkpoint
  setrlimit(RLIMIT_FSIZE, &lim);
  std::string err = stderr_of(save_game);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(lines_in(err), 1) << err;
  EXPECT_NE(err.find(d.file), std::string::npos) << err;
  EXPECT_NE(err.find("previous save is kept"), std::string::npos) << err;
  EXPECT_EQ(read_file(d.file), previous);
  EXPECT_EQ(d.names(), std::vector<std::string>{"save.dat"});
}

TEST(SaveFailing, DirectoryInPlaceOfTheFile) {
  SaveDir d;
  fs::create_directories(d.file + "/inside");
  fresh_start();
  game_in_progress = 1;
  std::string err = stderr_of(save_game);
  EXPECT_EQ(lines_in(err), 1) << err;
  EXPECT_TRUE(fs::is_directory(d.file + "/inside"));
  EXPECT_EQ(d.names(), std::vector<std::string>{"save.dat"});
}

TEST(SaveFailing, DataDirectoryIsAFile) {
  SaveDir d;
  fs::remove_all(d.dir);
  write_file(d.dir, {1, 2, 3});  // "Zandroke2" is a plain file: nothing can be made inside it
  fresh_start();
  game_in_progress = 1;
  std::string err = stderr_of(save_game);
  EXPECT_EQ(lines_in(err), 1) << err;
  EXPECT_EQ(read_file(d.dir), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(fs::directory_iterator(d.root)->path().filename(), "Zandroke2");
}
