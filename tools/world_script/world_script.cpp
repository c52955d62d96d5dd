// world_script: drives the world's rules headless from a command script and prints the state.
//
//   world_script [FILE]      (standard input without FILE)
//
// One command per line, "#" starts a comment, tokens separated by spaces:
//   new | key K | tick MS | press K | frame MS | play K | restore_wand | terrain P X Y CODE
//   | object P X Y BYTE | player X Y P | progress OFF BYTE | recompute | dump
// K is one character, or esc, bksp, enter, space, or #N for the decimal code N. A bad line prints
// "error: line N: <what>" on standard error and exits with status 2.
//
// tick and press run the rules alone: update_world(MS), and "press K" = "key K" then "tick 16" until
// the key is taken (at most 100 times). frame and play run the world the way a drawn play frame does:
// "frame MS" = update_world(MS), then, while the play screen still shows (screen_state 3),
// trace_beams(), the very function the game's frame calls; "play K" = "key K" then "frame 16" until
// the key is taken (at most 100 frames). After a door opens, a breakable breaks, an emitter turns or
// a crawler steps, press moves on the beams traced before the change and play on the re-traced ones,
// as the player sees them.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crc32.h"
#include "world/actions.h"
#include "world/beams.h"
#include "world/history.h"
#include "world/life_cycle.h"
#include "world/movement.h"
#include "world/shell_state.h"
#include "world/timed.h"
#include "world/world.h"

namespace {

constexpr int PRESS_MAX_TICKS = 100;
constexpr int PRESS_TICK_MS = 16;
constexpr long TICK_MAX_MS = 1000000;  // keeps the timers far from overflow

struct named_key {
  const char *name;
  int code;
};
constexpr named_key key_names[] = {{"esc", 27}, {"bksp", 8}, {"enter", 13}, {"space", 32}};

[[noreturn]] void fail(int line, const std::string &what) {
  std::fprintf(stderr, "error: line %d: %s\n", line, what.c_str());
  std::exit(2);
}

// A decimal number in [lo, hi], or false.
bool parse_int(const std::string &s, long lo, long hi, long *out) {
  if (s.empty() || s.size() > 9) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  for (size_t k = i; k < s.size(); k++)
    if (s[k] < '0' || s[k] > '9') return false;
  const long v = std::strtol(s.c_str(), nullptr, 10);
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool parse_key(const std::string &s, int *out) {
  for (const named_key &k : key_names) {
    if (s == k.name) {
      *out = k.code;
      return true;
    }
  }
  if (s.size() > 1 && s[0] == '#') {
    long v;
    if (!parse_int(s.substr(1), 0, 0x7fffffff, &v)) return false;
    *out = int(v);
    return true;
  }
  if (s.size() == 1) {
    *out = static_cast<unsigned char>(s[0]);
    return true;
  }
  return false;
}

void print_hex(const uint8_t *b, int n) {
  for (int i = 0; i < n; i++) std::printf("%02x", b[i]);
}

uint32_t undo_crc() {
  uint32_t crc = 0;
  for (const undo_record *r = undo_stack; r != nullptr; r = undo_next(r))
    crc = crc32_update(crc, r->bytes + UNDO_PROGRESS, UNDO_FILLER - UNDO_PROGRESS);
  return crc;
}

void dump() {
  std::printf("player x=%d y=%d plane=%d facing=%d room=%d,%d\n", int(player_x), int(player_y),
              int(player_plane), int(player_facing), int(room_x), int(room_y));
  std::printf("progress ");
  print_hex(progress, PROGRESS_SIZE);
  std::printf("\n");
  std::printf(
      "timers move_lock=%d fire_timer=%d checkpoint_timer=%d crawler_timer=%d fed_timer=%d "
      "meal_timer=%d\n",
      int(move_lock), int(fire_timer), int(checkpoint_timer), int(crawler_timer), int(fed_timer),
      int(meal_timer));
  std::printf("shell screen=%d menu=%d pending=%d fire=%d,%d\n", screen_state, menu_selection,
              pending_key, int(fire_x), int(fire_y));
  std::printf("undo depth=%d crc=%08x\n", undo_depth(), unsigned(undo_crc()));
  std::printf("wand crc=%08x\n",
              unsigned(crc32_update(0, wand_checkpoint.bytes, STATE_RECORD_SIZE)));
  std::printf("room_active ");
  for (int r = 0; r < ROOM_COUNT; r++) std::printf("%d", room_active[r] ? 1 : 0);
  std::printf("\n");
  for (int p = 0; p < PLANE_COUNT; p++) {
    for (int y = 0; y < MAP_SIZE; y++) {
      std::printf("terrain %d %d ", p, y);
      print_hex(terrain[p][y], MAP_SIZE);
      std::printf("\n");
    }
  }
  for (int p = 0; p < PLANE_COUNT; p++) {
    for (int y = 0; y < MAP_SIZE; y++) {
      std::printf("objects %d %d ", p, y);
      print_hex(objects[p][y], MAP_SIZE);
      std::printf("\n");
    }
  }
  for (int y = 0; y < MAP_SIZE; y++) {
    std::printf("beams %d ", y);
    for (int x = 0; x < MAP_SIZE; x++)
      for (int d = 0; d < 4; d++) std::printf("%02x", unsigned(uint8_t(beams[y][x][d])));
    std::printf("\n");
  }
  for (int y = 0; y < MAP_SIZE; y++) {
    std::printf("beam_lit %d ", y);
    for (int x = 0; x < MAP_SIZE; x++) std::printf("%d", beam_lit[y][x] ? 1 : 0);
    std::printf("\n");
  }
  std::printf("end\n");
}

std::vector<std::string> split(const std::string &line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) i++;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') j++;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// The arguments of a command as numbers in the given ranges.
struct arg_range {
  const char *name;
  long lo, hi;
};

void parse_args(int line, const std::vector<std::string> &tok, const arg_range *ranges, int n,
                long *out) {
  if (int(tok.size()) != n + 1)
    fail(line, tok[0] + ": expected " + std::to_string(n) + " argument" + (n == 1 ? "" : "s"));
  for (int i = 0; i < n; i++) {
    if (!parse_int(tok[i + 1], ranges[i].lo, ranges[i].hi, &out[i]))
      fail(line, tok[0] + ": bad " + ranges[i].name + " '" + tok[i + 1] + "' (want " +
                     std::to_string(ranges[i].lo) + "-" + std::to_string(ranges[i].hi) + ")");
  }
}

int key_arg(int line, const std::vector<std::string> &tok) {
  if (tok.size() != 2) fail(line, tok[0] + ": expected 1 argument");
  int k;
  if (!parse_key(tok[1], &k)) fail(line, tok[0] + ": bad key '" + tok[1] + "'");
  return k;
}

void run_line(int line, const std::vector<std::string> &tok) {
  const std::string &cmd = tok[0];
  long a[4];
  auto no_args = [&] {
    if (tok.size() != 1) fail(line, cmd + ": expected no arguments");
  };
  if (cmd == "new") {
    no_args();
    new_game();
    clear_undo();
  } else if (cmd == "key") {
    pending_key = key_arg(line, tok);
  } else if (cmd == "tick") {
    static constexpr arg_range r[] = {{"milliseconds", 0, TICK_MAX_MS}};
    parse_args(line, tok, r, 1, a);
    update_world(int(a[0]));
  } else if (cmd == "press") {
    pending_key = key_arg(line, tok);
    for (int i = 0; i < PRESS_MAX_TICKS && pending_key != 0; i++) update_world(PRESS_TICK_MS);
  } else if (cmd == "frame") {
    static constexpr arg_range r[] = {{"milliseconds", 0, TICK_MAX_MS}};
    parse_args(line, tok, r, 1, a);
    play_frame(int(a[0]));
  } else if (cmd == "play") {
    pending_key = key_arg(line, tok);
    for (int i = 0; i < PRESS_MAX_TICKS && pending_key != 0; i++) play_frame(PRESS_TICK_MS);
  } else if (cmd == "restore_wand") {
    no_args();
    load_state(wand_checkpoint);
    clear_undo();
  } else if (cmd == "terrain" || cmd == "object") {
    static constexpr arg_range r[] = {
        {"plane", 0, 1}, {"x", 0, 23}, {"y", 0, 23}, {"value", 0, 255}};
    parse_args(line, tok, r, 4, a);
    (cmd == "terrain" ? terrain : objects)[a[0]][a[2]][a[1]] = uint8_t(a[3]);
  } else if (cmd == "player") {
    static constexpr arg_range r[] = {{"x", 0, 23}, {"y", 0, 23}, {"plane", 0, 1}};
    parse_args(line, tok, r, 3, a);
    player_x = int32_t(a[0]);
    player_y = int32_t(a[1]);
    player_plane = int32_t(a[2]);
  } else if (cmd == "progress") {
    static constexpr arg_range r[] = {{"offset", 0, PROGRESS_SIZE - 1}, {"value", 0, 255}};
    parse_args(line, tok, r, 2, a);
    progress[a[0]] = uint8_t(a[1]);
  } else if (cmd == "recompute") {
    no_args();
    recompute_derived();
  } else if (cmd == "dump") {
    no_args();
    dump();
  } else {
    fail(line, "unknown command '" + cmd + "'");
  }
}

}  // namespace

int main(int argc, char **argv) {
  FILE *in = stdin;
  if (argc > 2) {
    std::fprintf(stderr, "usage: world_script [FILE]\n");
    return 2;
  }
  if (argc == 2) {
    in = std::fopen(argv[1], "r");
    if (in == nullptr) {
      std::fprintf(stderr, "world_script: cannot open %s: %s\n", argv[1], std::strerror(errno));
      return 2;
    }
  }

  // The world as the game has it before its first frame, on the play screen.
  reset_world_globals();
  new_game();
  screen_state = SCREEN_PLAYING;

  std::string text;
  int line_no = 0;
  for (int c = 0;;) {
    text.clear();
    while ((c = std::fgetc(in)) != EOF && c != '\n') text.push_back(char(c));
    if (c == EOF && text.empty()) break;
    line_no++;
    std::vector<std::string> tok = split(text);
    // "#" starts a comment anywhere, except as the "#N" key code right after key or press.
    for (size_t i = 0; i < tok.size(); i++) {
      const bool key_code = i == 1 && (tok[0] == "key" || tok[0] == "press" || tok[0] == "play") &&
                            tok[i].size() > 1 && tok[i][0] == '#' && tok[i][1] >= '0' &&
                            tok[i][1] <= '9';
      const size_t h = tok[i].find('#', key_code ? 1 : 0);
      if (h == std::string::npos) continue;
      tok[i].resize(h);
      tok.resize(tok[i].empty() ? i : i + 1);
      break;
    }
    if (!tok.empty()) run_line(line_no, tok);
    std::fflush(stdout);
    if (c == EOF) break;
  }
  return 0;
}
