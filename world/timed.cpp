/*
 * Advances the world by one frame's milliseconds. update_world runs the timers, steps the
 * crawlers, plays the queued key once the locks have run out, and last moves the win timer. In a
 * step, a room's crawlers first claim their target cells and then move, choosing a direction both
 * times. A meal starts meal_timer, whose end makes the next step a turn-back step.
 */
#include "world/timed.h"

#include "world/actions.h"
#include "world/happenings.h"
#include "world/movement.h"
#include "world/shell_state.h"

int32_t crawler_timer = 0;
int32_t fed_timer = 0;
int32_t meal_timer = -1;

namespace {

constexpr int32_t FED_MESSAGE_MS = 1200;
constexpr int32_t MEAL_MS = 1100;

// After the last meal the crawlers go on only while meal_timer runs, so no turn-back step follows
// it.
bool crawlers_may_step() { return fed_count() < FED_GOAL || meal_timer > 0; }

bool inside_room(int x, int y, int x0, int y0) {
  return x >= x0 && x < x0 + ROOM_SIZE && y >= y0 && y < y0 + ROOM_SIZE;
}

}  // namespace

bool crawler_can_enter(int x, int y, int x0, int y0) {
  if (!inside_room(x, y, x0, y0)) return false;
  const uint8_t t = terrain[player_plane][y][x];
  if (t == TERRAIN_WALL || t == TERRAIN_DOOR) return false;
  const int kind = obj_kind(objects[player_plane][y][x]);
  // A block counts as free because the crawler eats it; other objects, another crawler included,
  // bar the way.
  return kind == OBJ_BLOCK || kind == OBJ_NONE;
}

int crawler_choose_dir(const uint8_t claim_grid[ROOM_SIZE][ROOM_SIZE], int lx, int ly, int x0,
                       int y0) {
  const int x = x0 + lx, y = y0 + ly;
  int d = obj_dir(objects[player_plane][y][x]);
  if (meal_timer == 0) return d;  // the turn-back step: straight on, nothing consulted
  const uint8_t t = terrain[player_plane][y][x];
  if (is_arrow(t)) d = t - TERRAIN_ARROW_RIGHT;
  // More than one claim on the crawler's own cell fails both tests, so it stays. Otherwise a
  // blocked way turns it round, as 3 becomes (3 + 2) % 4 = 1.
  if (!crawler_can_enter(x + step_dx[d], y + step_dy[d], x0, y0) || claim_grid[ly][lx] > 1)
    d = (d + 2) % 4;
  if (crawler_can_enter(x + step_dx[d], y + step_dy[d], x0, y0) && claim_grid[ly][lx] <= 1)
    return d;
  return -1;
}

void step_crawlers(int rx, int ry) {
  const int p = player_plane;
  const int x0 = rx * ROOM_SIZE, y0 = ry * ROOM_SIZE;
  uint8_t claim_grid[ROOM_SIZE][ROOM_SIZE] = {};
  int list_x[ROOM_SIZE * ROOM_SIZE], list_y[ROOM_SIZE * ROOM_SIZE];  // list_x -1 = done
  int n = 0;

  for (int ly = 0; ly < ROOM_SIZE; ly++) {
    for (int lx = 0; lx < ROOM_SIZE; lx++) {
      if (obj_kind(objects[p][y0 + ly][x0 + lx]) != OBJ_CRAWLER) continue;
      const int d = crawler_choose_dir(claim_grid, lx, ly, x0, y0);
      if (d < 0) {
        claim_grid[ly][lx]++;
      } else {
        const int tx = lx + step_dx[d], ty = ly + step_dy[d];
        if (tx >= 0 && tx < ROOM_SIZE && ty >= 0 && ty < ROOM_SIZE) claim_grid[ty][tx]++;
      }
      list_x[n] = lx;
      list_y[n] = ly;
      n++;
    }
  }

  if (meal_timer == 0 && n > 0) {
    // Only the first crawler in row order turns round. This must precede the moves, since
    // crawler_choose_dir returns the stored direction while meal_timer is 0.
    uint8_t &first = objects[p][y0 + list_y[0]][x0 + list_x[0]];
    first = obj_with_dir(first, (obj_dir(first) + 2) % 4);
  }

  // Passes repeat so a waiting crawler can follow once the one ahead has left. A pass that
  // finishes none ends the loop, so two face to face stay put.
  for (bool any_done = true; any_done;) {
    any_done = false;
    for (int i = 0; i < n; i++) {
      if (list_x[i] < 0) continue;
      const int x = x0 + list_x[i], y = y0 + list_y[i];
      const int d = crawler_choose_dir(claim_grid, list_x[i], list_y[i], x0, y0);
      const int tx = x + (d < 0 ? 0 : step_dx[d]), ty = y + (d < 0 ? 0 : step_dy[d]);
      // Only the turn-back step can aim outside the room; such a crawler stays put.
      if (d < 0 || !inside_room(tx, ty, x0, y0)) {
        list_x[i] = -1;
        any_done = true;
        continue;
      }
      uint8_t &target = objects[p][ty][tx];
      if (obj_kind(target) == OBJ_CRAWLER) continue;  // wait for the one in the way
      if (obj_kind(target) == OBJ_BLOCK) {
        set_fed_count(fed_count() + 1);
        note_happening(fed_count() == FED_GOAL ? HAPPEN_EAT_LAST : HAPPEN_EAT);
        fed_timer = FED_MESSAGE_MS;
        meal_timer = MEAL_MS;
      }
      objects[p][y][x] = obj_with_kind(objects[p][y][x], OBJ_NONE);
      target = obj_with_dir(obj_with_kind(target, OBJ_CRAWLER), d);
      list_x[i] = -1;
      any_done = true;
    }
  }

  // A meal during this step has set meal_timer above 0, and that countdown must survive.
  if (meal_timer == 0 && n > 0) meal_timer = -1;
}

void update_world(int ms) {
  if (has_wand() == 1 && fed_count() < 0) set_fed_count(0);
  if (fire_timer > 0) fire_timer -= ms;
  if (fed_timer > 0) fed_timer -= ms;
  if (meal_timer > 0) {
    meal_timer -= ms;
    // Stops at exactly 0, which asks for the turn-back step; 5 less 16 would give -11 and skip it.
    if (meal_timer < 0) meal_timer = 0;
  }
  if (crawler_timer >= 0 && crawlers_may_step()) {
    crawler_timer -= ms;
    while (crawler_timer < 0 && crawlers_may_step()) {
      // Adding keeps the overshoot: 100 less 250 is -150, and 630 more leaves 480 to the next
      // step.
      crawler_timer += CRAWLER_STEP_MS;
      for (int ry = 0; ry < ROOMS_PER_SIDE; ry++)
        for (int rx = 0; rx < ROOMS_PER_SIDE; rx++) step_crawlers(rx, ry);
    }
  }
  if (move_lock > 0) move_lock -= ms;
  if (checkpoint_timer > 0) checkpoint_timer -= ms;
  if (move_lock <= 0 && fire_timer <= 0 && pending_key != 0) {
    play_key(pending_key);
    pending_key = 0;
  }
  if (fed_count() >= FED_GOAL) {
    const int before = win_timer();
    set_win_timer(win_timer() + ms);
    // Comparing the values before and after notes the win once, whatever the frame length.
    if (before < WIN_FANFARE_MS && win_timer() >= WIN_FANFARE_MS) note_happening(HAPPEN_WIN);
  }
}
