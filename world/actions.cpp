/*
 * Carries out the player's key actions by editing the object grid and the carried counts, noting
 * each happening along the way. play_key picks one action per key. A block press refreshes room
 * power and beams at once, because blocks on sockets power the rooms, while a mirror press leaves
 * both as they were. fire works backwards from the player's cell to the emitters whose beams
 * arrive there.
 */
#include "world/actions.h"

#include "world/beams.h"
#include "world/happenings.h"
#include "world/history.h"
#include "world/keys.h"
#include "world/movement.h"
#include "world/shell_state.h"
#include "world/world.h"

int32_t fire_timer = 0;
int32_t fire_x = 0, fire_y = 0;

namespace {

constexpr int32_t FIRE_FLASH_MS = 50;
constexpr int32_t ZAP_FLASH_MS = 150;

}  // namespace

void play_key(int key) {
  switch (key) {
    case KEY_BACKSPACE: undo_room(); break;
    case KEY_ESCAPE:
      screen_state = SCREEN_MENU;
      menu_selection = 0;
      break;
    case KEY_GO_LEFT: move_player(-1, 0); break;
    case KEY_GO_RIGHT: move_player(1, 0); break;
    case KEY_GO_UP: move_player(0, -1); break;
    case KEY_GO_DOWN: move_player(0, 1); break;
    case KEY_BLOCK: get_put_block(); break;
    case KEY_MIRROR: mirror_key(); break;
    case KEY_FIRE: fire(); break;
    default: break;
  }
}

// The socket is terrain and the block an object, so taking a block leaves the socket in place.
void get_put_block() {
  uint8_t &cell = objects[player_plane][player_y][player_x];
  if (obj_kind(cell) == OBJ_BLOCK) {
    cell = obj_with_kind(cell, OBJ_NONE);
    set_blocks_carried(blocks_carried() + 1);
    note_happening(HAPPEN_TAKE);
  } else if (blocks_carried() > 0 && obj_kind(cell) == OBJ_NONE &&
             terrain[player_plane][player_y][player_x] == TERRAIN_SOCKET) {
    set_blocks_carried(blocks_carried() - 1);
    // Direction 1 marks a block put down by the player.
    cell = obj_with_dir(obj_with_kind(cell, OBJ_BLOCK), 1);
    note_happening(HAPPEN_PUT);
  }
  // update_room_power rebuilds room_active from zero, so the old flags are kept to tell a room
  // going from 0 to 1 from one already on.
  uint8_t was_active[ROOM_COUNT];
  for (int r = 0; r < ROOM_COUNT; r++) was_active[r] = room_active[r];
  update_room_power();
  for (int r = 0; r < ROOM_COUNT; r++) {
    if (room_active[r] && !was_active[r]) {
      note_happening(HAPPEN_POWER);
      break;
    }
  }
  trace_beams();
}

// Three presses on one cell put a mirror down with direction 0, turn it to 1, then take it back.
void mirror_key() {
  uint8_t &cell = objects[player_plane][player_y][player_x];
  if (obj_kind(cell) == OBJ_MIRROR) {
    if (obj_dir(cell) != 0) {
      cell = obj_with_kind(cell, OBJ_NONE);
      set_mirrors_carried(mirrors_carried() + 1);
      note_happening(HAPPEN_TAKE);
    } else {
      cell = obj_with_dir(cell, 1);
      note_happening(HAPPEN_TURN);
    }
  } else if (mirrors_carried() > 0 && obj_kind(cell) == OBJ_NONE) {
    set_mirrors_carried(mirrors_carried() - 1);
    cell = obj_with_kind(obj_with_dir(cell, 0), OBJ_MIRROR);
    note_happening(HAPPEN_PUT);
  }
}

void fire() {
  if (has_wand() == 0) return;
  fire_x = player_x;
  fire_y = player_y;
  fire_timer = FIRE_FLASH_MS;
  note_happening(HAPPEN_FIRE);
  static emitter_pos list[EMITTER_LIST_MAX];  // too large to put on the stack comfortably
  // The list is finished before any emitter turns, so no turn can alter a beam still being traced.
  // An emitter listed twice already matches player_facing the second time.
  const int n = trace_beams_to_player(list);
  bool changed = false;
  for (int i = 0; i < n; i++) {
    uint8_t &em = objects[player_plane][list[i].y][list[i].x];
    if (obj_dir(em) != player_facing) {
      em = obj_with_dir(em, player_facing);
      changed = true;
    }
  }
  if (changed) {
    set_zap_count(zap_count() + 1);
    fire_timer = ZAP_FLASH_MS;
    note_happening(HAPPEN_TURN);
  }
}
