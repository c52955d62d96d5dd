// save_fixture: a save made by the rules for the end-to-end save tests, and the file's layout.
//   save_fixture history FILE   three room changes walked from the start, as the keys would
//   save_fixture layout         the file's layout as shell assignments, for scripts that patch
//                               saves: eval "$(save_fixture layout)"
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "save/save.h"
#include "world/history.h"
#include "world/life_cycle.h"
#include "world/shell_state.h"
#include "world/timed.h"
#include "world/world.h"

namespace {

void keys(const char *k) {
  for (; *k; k++) {
    pending_key = *k;
    update_world(100);
  }
}

bool write_bytes(const char *path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

// Offsets by name, as the game's own headers give them.
struct layout_entry {
  const char *name;
  size_t value;
};
const layout_entry layout[] = {
    {"save_state_at", SAVE_STATE_AT},
    {"save_checkpoint_at", SAVE_CHECKPOINT_AT},
    {"save_records_at", SAVE_RECORDS_AT},
    {"save_record_size", SAVE_RECORD_SIZE},
    {"state_terrain", STATE_TERRAIN},
    {"state_objects", STATE_OBJECTS},
    {"state_progress", STATE_PROGRESS},
    {"undo_progress", UNDO_PROGRESS},
    {"undo_room_x", UNDO_ROOM_X},
    {"undo_room_y", UNDO_ROOM_Y},
    {"undo_plane", UNDO_PLANE},
    {"progress_saved_x", PROGRESS_SAVED_X},
    {"progress_has_wand", PROGRESS_HAS_WAND},
    {"progress_win_timer", PROGRESS_WIN_TIMER},
    {"progress_fed_count", PROGRESS_FED_COUNT},
};

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "layout") == 0) {
    for (const layout_entry &e : layout) printf("%s=%zu\n", e.name, e.value);
    return 0;
  }
  if (argc != 3) {
    fprintf(stderr, "usage: save_fixture history FILE | layout\n");
    return 2;
  }
  const std::string what = argv[1];
  new_game();
  game_in_progress = 1;
  if (what == "history") {
    // From the start (12, 20) of plane 0: right, down twice onto the arrow row, right five times
    // into room (3, 3), left back into (2, 3), right again: three room changes.
    keys("dssdddddad");
  } else {
    fprintf(stderr, "save_fixture: unknown \"%s\"\n", what.c_str());
    return 2;
  }
  if (!write_bytes(argv[2], saved_game_bytes())) {
    fprintf(stderr, "save_fixture: cannot write %s\n", argv[2]);
    return 1;
  }
  printf("%d %d %d records %d wand %d\n", player_x, player_y, player_plane, undo_depth(),
         has_wand());
  return 0;
}
