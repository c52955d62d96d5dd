// Damaged saves made from real ones, each loaded, played, saved and loaded again. Whatever the
// damage, the game must load what is sound, never let a record reach the world that the rules
// could not have made, and only ever write files that load again whole.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "game/screens.h"
#include "game/shell.h"
#include "save/checks.h"
#include "save/save.h"
#include "save_fixture.h"
#include "world/actions.h"
#include "world/beams.h"
#include "world/history.h"
#include "world/movement.h"
#include "world/life_cycle.h"
#include "world/shell_state.h"
#include "world/timed.h"
#include "world/world.h"

namespace {

// The process as at start: new world, no history, no checkpoint, timers at their start values.
void process_start() {
  reset_game_globals();
  new_game();
  screen_state = SCREEN_MENU;
  menu_selection = MENU_CONTINUE;
}

// The live world as a state record, without touching the live progress block.
state_record live_state() {
  state_record r;
  memcpy(r.bytes + STATE_TERRAIN, terrain, sizeof terrain);
  memcpy(r.bytes + STATE_OBJECTS, objects, sizeof objects);
  memcpy(r.bytes + STATE_PROGRESS, progress, PROGRESS_SIZE);
  r.bytes[STATE_PROGRESS + PROGRESS_SAVED_X] = uint8_t(player_x);
  r.bytes[STATE_PROGRESS + PROGRESS_SAVED_Y] = uint8_t(player_y);
  r.bytes[STATE_PROGRESS + PROGRESS_SAVED_PLANE] = uint8_t(player_plane);
  return r;
}

// Everything the world holds passes the rules' checks: the live state, the checkpoint (unless it is
// none) and every undo record. Returns the first failure, empty when none.
std::string world_breaks_rules() {
  state_record now = live_state();
  if (const char *why = check_state_rules(now.bytes)) return std::string("live state: ") + why;
  if (wand_checkpoint_usable())
    if (const char *why = check_state_rules(wand_checkpoint.bytes))
      return std::string("checkpoint: ") + why;
  int i = 0;
  for (const undo_record *r = undo_stack; r; r = undo_next(r), i++)
    if (const char *why = check_undo_rules(r->bytes))
      return "undo record " + std::to_string(i + 1) + ": " + why;
  return {};
}

std::string stderr_of_load() {
  testing::internal::CaptureStderr();
  load_saved_game();
  return testing::internal::GetCapturedStderr();
}

// One key of play, or of the menu while it shows; "SAVE AND QUIT" saves without ending the test.
// Returns false when the game would end (the ending ran out).
bool press(int key) {
  if (screen_state == SCREEN_PLAYING) {
    pending_key = key;
    update_world(100);
    return !game_over();
  }
  if ((key == 13) && menu_selection == MENU_SAVE_QUIT) {
    EXPECT_TRUE(try_save_game(nullptr));
    return true;
  }
  pending_key = key;
  screen_update(0.1f);
  return true;
}

int random_key(std::mt19937 &rng) {
  static const int play_keys[] = {'a', 'd', 'w', 's', 'a', 'd', 'w', 's', 'x', 'c', 'z', 8, 27};
  static const int menu_keys[] = {13, 'w', 's', 's'};
  if (screen_state == SCREEN_PLAYING) return play_keys[rng() % std::size(play_keys)];
  return menu_keys[rng() % std::size(menu_keys)];
}

// Play without the menu and without Backspace, so that the history grows.
void play(std::mt19937 &rng, int keys) {
  static const int walk_keys[] = {'a', 'd', 'w', 's', 'x', 'z'};
  screen_state = SCREEN_PLAYING;
  for (int i = 0; i < keys; i++)
    if (!press(walk_keys[rng() % std::size(walk_keys)])) return;
}

// Real saves: random play from a new game; the same with the wand taken by the rules (the player
// put beside it) and played on; and a late game whose crawler is one meal from the goal.
std::vector<std::vector<uint8_t>> real_saves() {
  std::vector<std::vector<uint8_t>> saves;
  std::mt19937 rng(11);
  process_start();
  game_in_progress = 1;
  play(rng, 700);
  saves.push_back(saved_game_bytes());

  player_x = 21;
  player_y = 22;
  player_plane = 1;
  update_room();
  update_room_power();
  trace_beams();
  move_player(-1, 0);  // onto the wand: the rules take it and the checkpoint
  EXPECT_TRUE(has_wand());
  EXPECT_TRUE(wand_checkpoint_usable());
  play(rng, 500);
  saves.push_back(saved_game_bytes());

  set_fed_count(29);
  objects[0][19][15] = obj_with_dir(obj_with_kind(objects[0][19][15], OBJ_BLOCK), 1);
  player_x = 16;
  player_y = 20;
  player_plane = 0;
  update_room();
  update_room_power();
  play(rng, 60);
  saves.push_back(saved_game_bytes());
  for (const auto &s : saves) {
    EXPECT_TRUE(judge_save_bytes(s.data(), s.size()).why.empty());
    EXPECT_GT(s.size(), save_record_at(6)) << "a history to damage";
  }
  return saves;
}

// Damaged copies of one save: bit flips, zero and 0xFF runs, out-of-range fields, cuts at every
// record boundary and inside records, garbage appended.
std::vector<std::vector<uint8_t>> damaged(const std::vector<uint8_t> &f, std::mt19937 &rng) {
  std::vector<std::vector<uint8_t>> out;
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  for (int i = 0; i < 40; i++) {
    std::vector<uint8_t> g = f;
    int flips = 1 + int(pick(3));
    for (int k = 0; k < flips; k++) g[pick(g.size())] ^= uint8_t(1 << pick(8));
    out.push_back(g);
  }
  for (int i = 0; i < 24; i++) {
    std::vector<uint8_t> g = f;
    size_t at = pick(g.size()), n = 1 + pick(i % 2 ? 40 : 400);
    std::fill(g.begin() + long(at), g.begin() + long(std::min(g.size(), at + n)),
              i % 3 == 2 ? 0xFF : 0);
    out.push_back(g);
  }
  // Whole records zeroed: the checkpoint and each undo record in turn.
  for (size_t at = STATE_RECORD_SIZE; at < f.size();
       at += at < SAVE_RECORDS_AT ? STATE_RECORD_SIZE : UNDO_RECORD_SIZE) {
    std::vector<uint8_t> g = f;
    size_t n = at < SAVE_RECORDS_AT ? STATE_RECORD_SIZE : UNDO_RECORD_SIZE;
    std::fill(g.begin() + long(at), g.begin() + long(at + n), 0);
    out.push_back(g);
  }
  // Out-of-range and impossible fields in every kind of record.
  const size_t progress_at[] = {SAVE_STATE_AT + STATE_PROGRESS, SAVE_CHECKPOINT_AT + STATE_PROGRESS,
                                save_record_at(1) + UNDO_PROGRESS};
  const struct {
    size_t offset;
    uint8_t value;
  } fields[] = {
      {PROGRESS_SAVED_X, 24},      {PROGRESS_SAVED_Y, 255},         {PROGRESS_SAVED_PLANE, 2},
      {PROGRESS_HAS_WAND, 2},      {PROGRESS_ABILITIES_USED, 0x04}, {PROGRESS_MIRRORS_CARRIED, 1},
      {PROGRESS_WIN_TIMER + 1, 1}, {PROGRESS_WIN_TIMER + 1, 0x80},  {PROGRESS_FED_COUNT, 31},
      {PROGRESS_FED_COUNT, 32},    {PROGRESS_FED_COUNT + 1, 0x40},  {PROGRESS_FED_COUNT, 0xFE},
  };
  for (size_t base : progress_at)
    for (const auto &fl : fields) {
      if (base + fl.offset >= f.size()) continue;
      std::vector<uint8_t> g = f;
      g[base + fl.offset] = fl.value;
      out.push_back(g);
    }
  const struct {
    size_t offset;
    uint8_t value;
  } raw[] = {{STATE_TERRAIN + 100, 20},
             {STATE_TERRAIN + 300, TERRAIN_DOOR},
             {STATE_OBJECTS + 500, 7},
             {STATE_OBJECTS + 21 * 24 + 14, 0},  // the crawler's start cell
             {save_record_at(1) + UNDO_ROOM_X, 4},
             {save_record_at(1) + UNDO_PLANE, 1},
             {save_record_at(1) + UNDO_DOORS, 0x3F},
             {save_record_at(1) + UNDO_ROW_BAND + 3, OBJ_EMITTER}};
  for (const auto &r : raw) {
    if (r.offset >= f.size()) continue;
    std::vector<uint8_t> g = f;
    g[r.offset] = r.value;
    out.push_back(g);
  }
  // Cuts at every record boundary and inside each record.
  std::vector<size_t> cuts = {0,
                              1,
                              STATE_RECORD_SIZE - 1,
                              STATE_RECORD_SIZE,
                              STATE_RECORD_SIZE + 1,
                              SAVE_RECORDS_AT - 1,
                              SAVE_RECORDS_AT};
  for (size_t at = SAVE_RECORDS_AT; at + UNDO_RECORD_SIZE <= f.size(); at += UNDO_RECORD_SIZE) {
    cuts.push_back(at + 1 + pick(UNDO_RECORD_SIZE - 1));
    cuts.push_back(at + UNDO_RECORD_SIZE);
  }
  for (size_t cut : cuts)
    if (cut < f.size()) out.emplace_back(f.begin(), f.begin() + long(cut));
  for (int i = 0; i < 4; i++) {
    std::vector<uint8_t> g = f;
    size_t n = 1 + pick(i % 2 ? UNDO_RECORD_SIZE : 3 * UNDO_RECORD_SIZE);
    for (size_t k = 0; k < n; k++) g.push_back(uint8_t(rng()));
    out.push_back(g);
  }
  return out;
}

}  // namespace

// Hundreds of saves are flushed to disk here; in memory (where the system has such a directory)
// that costs nothing, and the files behave the same.
struct InMemoryTmp {
  std::string old;
  bool had;
  InMemoryTmp() {
    const char *o = getenv("TMPDIR");
    had = o != nullptr;
    if (had) old = o;
    if (std::filesystem::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
  }
  ~InMemoryTmp() {
    if (had)
      setenv("TMPDIR", old.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
};

TEST(SaveProperty, DamagedSavesLoadSoundlyAndSaveWhatLoadsAgain) {
  InMemoryTmp in_memory;
  SaveDir d;
  std::vector<std::vector<uint8_t>> bases = real_saves();
  std::mt19937 rng(2024);
  int files = 0, salvaged = 0, refused = 0;
  for (const auto &base : bases) {
    for (const std::vector<uint8_t> &g : damaged(base, rng)) {
      SCOPED_TRACE("file " + std::to_string(files) + " of " + std::to_string(g.size()) + " bytes");
      files++;
      std::filesystem::remove_all(d.dir);
      std::filesystem::create_directories(d.dir);
      write_file(d.file, g);
      process_start();
      std::string err = stderr_of_load();
      save_verdict v = judge_save_bytes(g.data(), g.size());
      if (!v.state_ok && !g.empty()) refused++;
      if (v.state_ok && !v.why.empty()) salvaged++;
      EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1) << err;
      // What was loaded is what the rules allow, and the game in memory is a whole save already.
      ASSERT_EQ(world_breaks_rules(), "") << err;
      std::vector<uint8_t> now = saved_game_bytes();
      ASSERT_EQ(judge_save_bytes(now.data(), now.size()).why, "");
      if (v.state_ok) {
        // Nothing sound is lost: the newer records and the state all came in.
        EXPECT_EQ(undo_depth(), v.records_kept);
        EXPECT_EQ(memcmp(now.data(), g.data(), STATE_RECORD_SIZE), 0);
      }

      screen_state = SCREEN_MENU;
      menu_selection = game_in_progress ? MENU_CONTINUE : MENU_NEW_GAME;
      for (int i = 0; i < 250; i++) {
        if (!press(random_key(rng))) break;
        if (i % 25 == 0) {
          ASSERT_EQ(world_breaks_rules(), "") << "after " << i << " keys";
        }
      }
      ASSERT_EQ(world_breaks_rules(), "");
      game_in_progress = 1;
      ASSERT_TRUE(try_save_game(nullptr));
      std::vector<uint8_t> saved = read_file(d.file);
      process_start();
      err = stderr_of_load();
      ASSERT_EQ(err, "") << "the game's own save was not taken whole";
      ASSERT_EQ(game_in_progress, 1);
      ASSERT_TRUE(saved_game_bytes() == saved);
    }
  }
  printf("%d damaged files: %d salvaged in part, %d refused\n", files, salvaged, refused);
  EXPECT_GT(files, 300);
  EXPECT_GT(salvaged, 30);
  EXPECT_GT(refused, 30);
}
