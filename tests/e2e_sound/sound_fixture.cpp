// sound_fixture: the save the sound test starts from, and a look at what the game played.
//   sound_fixture save FILE        the player on plane 1 standing on the block at (23, 3), a short
//                                  walk from a door in a red beam; prints the keys that take the
//                                  block and open the door, after checking with the rules that they
//                                  do, as "x aasa"
//   sound_fixture peak FILE A B    the largest absolute sample (16-bit, as the mixer wrote it) in
//                                  bytes A to B of a raw recording; B past the end means the end
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "save/save.h"
#include "world/beams.h"
#include "world/happenings.h"
#include "world/history.h"
#include "world/life_cycle.h"
#include "world/shell_state.h"
#include "world/timed.h"
#include "world/world.h"

namespace {

constexpr int kPlane = 1, kX = 23, kY = 3;
const char kTake[] = "x";
const char kToTheDoor[] = "aasa";  // the last step meets the door, lit red: it opens

void place_player() {
  new_game();
  player_x = kX;
  player_y = kY;
  player_plane = kPlane;
  update_room();
  update_room_power();
  trace_beams();
}

// Runs the keys through the rules as the game would, and tells whether `want` happened.
bool keys_make(const char *keys, happening want) {
  bool seen = false;
  for (const char *k = keys; *k; ++k) {
    clear_happenings();
    pending_key = *k;
    for (int i = 0; i < 20 && pending_key != 0; ++i) update_world(100);
    trace_beams();
    for (int i = 0; i < happened_count; ++i) seen = seen || happened[i] == want;
  }
  return seen;
}

int peak(const char *path, long from, long to) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fprintf(stderr, "sound_fixture: cannot open %s\n", path);
    return 2;
  }
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), {});
  if (to > static_cast<long>(b.size())) to = static_cast<long>(b.size());
  int largest = 0;
  for (long i = from & ~1L; i + 1 < to; i += 2) {
    int v = static_cast<int16_t>(b[i] | b[i + 1] << 8);
    if (v < 0) v = -v;
    if (v > largest) largest = v;
  }
  printf("%d\n", largest);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 5 && std::string(argv[1]) == "peak") {
    return peak(argv[2], atol(argv[3]), atol(argv[4]));
  }
  if (argc != 3 || std::string(argv[1]) != "save") {
    fprintf(stderr, "usage: sound_fixture save FILE | peak FILE FROM TO\n");
    return 2;
  }
  place_player();
  if (!keys_make(kTake, HAPPEN_TAKE) || !keys_make(kToTheDoor, HAPPEN_DOOR)) {
    fprintf(stderr, "sound_fixture: the keys no longer take a block and open a door\n");
    return 1;
  }
  place_player();
  clear_undo();
  game_in_progress = 1;
  std::vector<uint8_t> bytes = saved_game_bytes();
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    fprintf(stderr, "sound_fixture: cannot write %s\n", argv[2]);
    return 1;
  }
  printf("%s %s\n", kTake, kToTheDoor);
  return 0;
}
